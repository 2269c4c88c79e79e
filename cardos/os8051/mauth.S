; The multi-application card (image M): AUTHENTICATE FILE (C0 B4) and SECURE TRANSPORT (C0 BA),
; the AES cipher, OMAC and EAX under them, and the rules Signed, SecTrans and Flag.
; - AES (keys of 16, 24 and 32 bytes) enciphers one block; the key schedule is made on the fly.
;   Its work bytes lie in the internal RAM from CARDOS_M_WINDOW_LOW up: these commands (C0 18,
;   C0 A0 and up) forget the saved windows of the applications, so no application owns that RAM.
; - AUTHENTICATE FILE checks the OMAC of the data of a file with a key; an authenticated file
;   keeps the number of the key in its record (byte 17), until its data is written again.
;   Signed(K) holds while the running application is a file authenticated with K.
; - SECURE TRANSPORT starts EAX with a key and a nonce inside a load sequence: every key value
;   (C0 A2, C0 AA) and every content written into a file (C0 18 PUT) is then a sealed item
;   (the content: its sealed length, the enciphered bytes, the tag; a key value: the enciphered
;   bytes and the tag), deciphered on the card only when its tag is right; the tag becomes the
;   nonce of the next item. SecTrans(K) holds while the transport with K runs.
; - Flag(F) holds while the flag F is permanent and set.
#include "cardos/CardOsLayout.h"

        .module mauth
        .globl  _sv_p1, _sv_p2, _sv_lc, _cmd_flags, _stage, _resp_len, _t_ee_write
        .globl  m_status, m_wrong_length, m_find_id, m_find_here, m_fetch_stage, m_fs_error
        .globl  m_open_file, m_put, m_copy_to_card, m_locate, m_field_at, m_past_counted
        .globl  m_authenticate_file, m_secure_transport, m_sequence_phase, m_forget_signatures
        .globl  m_unseal_create
        .globl  m_unseal_write, m_sealed_put, m_state_holds

        .area   MAPP    (CODE)

#define BUFFER          (CARDOS_OS_APDU_BUFFER + 5)

; The internal RAM of the cipher (reached through R0 and R1 only).
#define A_S             (CARDOS_M_WINDOW_LOW)           /* the block */
#define A_W             (CARDOS_M_WINDOW_LOW + 16)      /* the last Nk words of the key schedule */
#define A_K1            (CARDOS_M_WINDOW_LOW + 48)      /* the subkey of OMAC */
#define A_X             (CARDOS_M_WINDOW_LOW + 64)      /* the counter of EAX */
#define A_T             (CARDOS_M_WINDOW_LOW + 80)      /* the tag being made */
#define P_N             (CARDOS_M_WINDOW_LOW + 80)      /* C0 18 PUT: the length of the item */
#define P_GOT           (CARDOS_M_WINDOW_LOW + 82)      /* the bytes of its tag held */
#define P_OFF           (CARDOS_M_WINDOW_LOW + 83)      /* where its enciphered bytes start */
#define P_CNT           (CARDOS_M_WINDOW_LOW + 84)      /* how many of them */
#define P_TAGN          (CARDOS_M_WINDOW_LOW + 85)      /* how many bytes of the tag */
#define P_LC            (CARDOS_M_WINDOW_LOW + 86)      /* Lc of the command */
#define A_TAGAT         (CARDOS_M_WINDOW_LOW + 96)      /* where the tag received lies (2) */
#define P_R5            (CARDOS_M_WINDOW_LOW + 98)      /* C0 A2: R5 and R7 of the caller */
#define P_R7            (CARDOS_M_WINDOW_LOW + 99)
#if CARDOS_M_WINDOW_LOW + 100 > CARDOS_M_RUNNING_APPLICATION
#error the work bytes of the cipher overlap the running-application word
#endif

; The open file of m_locate (the stage buffer, as mfs.S keeps it while a file is written).
#define S_REC           (_stage + 0)
#define S_BL            (_stage + 10)
; Work bytes reached directly: those of the DES routine, which none of these commands runs.
#define V_RAM           CARDOS_OS_DES_LR
#define U_N             (V_RAM + 0)     /* the length of the source */
#define U_I             (V_RAM + 2)     /* the byte of the source */
#define U_BASE          (V_RAM + 4)     /* where a source in one piece starts */
#define U_KEY           (V_RAM + 6)     /* the value of the key */
#define M_FILL          (V_RAM + 8)     /* the bytes of the OMAC block */
#define U_KIND          (V_RAM + 9)     /* the source: 0 in one piece, 1 the open file */
#define U_J             (V_RAM + 10)
#define U_T             (V_RAM + 11)
#define A_I             (V_RAM + 12)    /* the word of the key schedule */
#define A_SLOT          (V_RAM + 13)    /* its place among the last Nk */
#define A_RC            (V_RAM + 14)    /* the round constant */
#define A_NK            (V_RAM + 15)    /* Nk: 4, 6 or 8 */
#define A_ROUND         (V_RAM + 16)
#if V_RAM + 17 > CARDOS_OS_PCODE_WORK
#error the work bytes of the cipher reach the work bytes of the random generator
#endif

; The state of the transport (EEPROM): the key (0 or erased: none), Nk, the length of the item
; being received (erased: none), the bytes of its tag received, the nonce, the tag.
#define T_BASE          CARDOS_M_TRANSPORT
#define T_NK            (CARDOS_M_TRANSPORT + 2)
#define T_LEN           (CARDOS_M_TRANSPORT + 3)
#define T_GOT           (CARDOS_M_TRANSPORT + 5)
#define T_NONCE         (CARDOS_M_TRANSPORT + 6)
#define T_TAG           (CARDOS_M_TRANSPORT + 22)
; The files that AUTHENTICATE FILE marked while the load sequence runs (their records, at most
; SIGNED_MAX): an abort takes the marks back (it may write back their old contents).
#define T_SIGNED_N      (CARDOS_M_TRANSPORT + 38)
#define T_SIGNED        (CARDOS_M_TRANSPORT + 39)
#define SIGNED_MAX      8

#define SW_BAD_SIGNATURE        0x66C6
#define SW_BAD_TAG              0x69DC
#define SW_TRANSPORT_ACTIVE     0x69DD
#define SW_TRANSPORT_INACTIVE   0x69DE

; ---- C0 B4 --------------------------------------------------------------------------------------
; C0 B4 P1 P2 Lc algorithm, name length, name, signature, no Le: the signature of the data file of
; that name in the current directory, made with the key P1 P2, is checked: algorithms 0x81, 0x82
; and 0x83, the OMAC with AES of 16, 24 and 32 bytes (the checks of key_for; the signatures on
; curves are not built here: 6615). An unknown name 69C1, a directory 69C8; a key whose number
; does not fit the byte that marks the file (ids above 0x70FF) 69C6; a signature other than the
; OMAC of the data 66C6. A right one marks the file as authenticated with the key.
af_length:
        ljmp    m_wrong_length
af_status:
        ljmp    m_status
m_authenticate_file:
        mov     a,_cmd_flags
        jb      acc.0,af_length         ; (Le)
        mov     dptr,#(BUFFER + 1)
        movx    a,@dptr
        mov     r7,a                    ; the name length
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        jc      af_length
        subb    a,r7
        jc      af_length
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     dptr,#omac_algorithms
        lcall   key_for
        jnc     4$
        ljmp    m_status
4$:
        mov     dptr,#(BUFFER + 1)
        movx    a,@dptr
        mov     r7,a
        jz      1$
        cjne    a,#(CARDOS_M_NAME_MAX + 1),2$
2$:     jc      3$
1$:     mov     dptr,#CARDOS_M_SW_NOT_FOUND
        sjmp    af_status
3$:     inc     dptr
        lcall   m_fetch_stage
        mov     r6,#CARDOS_M_TYPE_FILE
        lcall   m_find_here
        jc      1$
        mov     a,#CARDOS_M_RECORD_FLAGS
        lcall   rec_byte
        mov     dptr,#CARDOS_M_SW_BAD_TYPE
        jb      acc.7,af_status         ; (a directory)
        mov     a,_sv_p1
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        cjne    a,#0x70,af_status
        mov     S_REC,r4                ; the file is the source
        mov     (S_REC + 1),r5
        mov     a,#CARDOS_M_FILE_LENGTH
        lcall   file_source
        mov     dptr,#(BUFFER + 1)      ; the signature: the 16 bytes of an OMAC
        movx    a,@dptr
        mov     r7,a
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        subb    a,r7
        mov     dptr,#SW_BAD_SIGNATURE
        cjne    a,#16,af_status
        lcall   mac_start
        lcall   mac_source
        lcall   mac_finish
        mov     dptr,#(BUFFER + 1)
        movx    a,@dptr
        add     a,#<(BUFFER + 2)
        mov     dpl,a
        clr     a
        addc    a,#>(BUFFER + 2)
        mov     dph,a
        mov     r0,#A_S
        lcall   compare16
        mov     dptr,#SW_BAD_SIGNATURE
        jnc     5$
        ljmp    m_status
5$:     lcall   signed_count            ; inside a load sequence the file is listed first
        jc      7$
        cjne    a,#SIGNED_MAX,6$
        mov     dptr,#CARDOS_M_SW_OUT_OF_MEMORY
        ljmp    m_status
6$:     mov     r7,a
        rl      a
        add     a,#<T_SIGNED
        mov     dpl,a
        clr     a
        addc    a,#>T_SIGNED
        mov     dph,a
        mov     r0,#S_REC
        mov     r2,#2
        lcall   _t_ee_write
        inc     r7
        mov     U_T,r7
        mov     dptr,#T_SIGNED_N
        mov     r0,#U_T
        mov     r2,#1
        lcall   _t_ee_write
7$:     mov     r0,#A_S                 ; the mark: the number of the key
        mov     @r0,_sv_p2
        mov     r4,S_REC
        mov     r5,(S_REC + 1)
        mov     a,#(CARDOS_M_RECORD_CREATION - 1)
        lcall   rec_byte
        mov     r2,#1
        lcall   _t_ee_write
        mov     dptr,#0x9000
        ljmp    m_status

; A := the files marked in the running load sequence (an erased count is none); C set when no
; load sequence runs.
signed_count:
        lcall   load_running
        jc      2$
        mov     dptr,#T_SIGNED_N
        movx    a,@dptr
        cjne    a,#(SIGNED_MAX + 1),1$
1$:     jc      3$
        clr     a
3$:     clr     c
2$:     ret

; An aborted load sequence: the files that AUTHENTICATE FILE marked in it lose the mark.
m_forget_signatures:
        lcall   signed_count
        jc      2$
        mov     r7,a
        mov     U_T,#0
1$:     mov     a,r7
        jz      3$
        dec     r7
        mov     a,r7
        rl      a
        add     a,#<T_SIGNED
        mov     dpl,a
        clr     a
        addc    a,#>T_SIGNED
        mov     dph,a
        movx    a,@dptr
        mov     r4,a
        inc     dptr
        movx    a,@dptr
        mov     r5,a
        mov     a,#(CARDOS_M_RECORD_CREATION - 1)
        lcall   rec_byte
        mov     r0,#U_T
        mov     r2,#1
        lcall   _t_ee_write
        sjmp    1$
2$:     ret
3$:     mov     dptr,#T_SIGNED_N        ; none listed
        mov     r0,#U_T
        mov     r2,#1
        ljmp    _t_ee_write

; The file S_REC is the source: U_KIND 1, S_BL its block length, U_N the word A of its record
; (its length).
file_source:
        mov     r4,S_REC
        mov     r5,(S_REC + 1)
        lcall   rec_byte
        mov     U_N,a
        inc     dptr
        movx    a,@dptr
        mov     (U_N + 1),a
        mov     a,#CARDOS_M_FILE_BLOCK_LENGTH
        lcall   rec_byte
        mov     S_BL,a
        inc     dptr
        movx    a,@dptr
        mov     (S_BL + 1),a
        mov     U_KIND,#1
        ret

; ---- C0 BA --------------------------------------------------------------------------------------
; C0 BA P1 P2 Lc algorithm nonce, no Le: the transport with the key P1 P2 starts, EAX with AES of
; 16, 24 or 32 key bytes (0x41, 0x42, 0x43; AlgEaxAes128, 192, 256, the checks of key_for) and the
; 16-byte nonce; only inside a load sequence (69D8) and not while one runs (69DD). C0 BA 00 00,
; no data: it ends (69DE when none runs). The end and the abort of the load sequence end it too.
st_length:
        ljmp    m_wrong_length
st_status:
        ljmp    m_status
m_secure_transport:
        mov     a,_cmd_flags
        jb      acc.0,st_length         ; (Le)
        mov     a,_sv_p1
        orl     a,_sv_p2
        jnz     1$
        mov     a,_sv_lc
        jnz     st_length
        lcall   transport_active
        mov     dptr,#SW_TRANSPORT_INACTIVE
        jc      st_status
        lcall   m_transport_end
        mov     dptr,#0x9000
        sjmp    st_status
1$:     mov     a,_sv_lc
        cjne    a,#17,st_length
        lcall   load_running
        mov     dptr,#CARDOS_M_SW_SEQUENCE_INACTIVE
        jc      st_status
        lcall   transport_active
        mov     dptr,#SW_TRANSPORT_ACTIVE
        jnc     st_status
        mov     r6,_sv_p1
        mov     r7,_sv_p2
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     dptr,#eax_algorithms
        lcall   key_for
        jc      st_status
        mov     dptr,#(BUFFER + 1)      ; the nonce, Nk, no item, then the key: it runs
        mov     r1,#A_X
        lcall   fetch16
        mov     dptr,#T_NONCE
        mov     r0,#A_X
        mov     r2,#16
        lcall   _t_ee_write
        mov     r0,#A_S
        mov     @r0,A_NK
        inc     r0
        mov     @r0,#0xFF
        inc     r0
        mov     @r0,#0xFF
        inc     r0
        mov     @r0,#0
        mov     dptr,#T_NK
        mov     r0,#A_S
        mov     r2,#4
        lcall   _t_ee_write
        mov     r0,#A_S
        mov     @r0,_sv_p1
        inc     r0
        mov     @r0,_sv_p2
        mov     dptr,#T_BASE
        mov     r0,#A_S
        mov     r2,#2
        lcall   _t_ee_write
        mov     dptr,#0x9000
        ljmp    m_status

; C set unless a load sequence runs.
load_running:
        mov     dptr,#CARDOS_M_LOAD_PHASE
        movx    a,@dptr
        cjne    a,#CARDOS_M_PHASE_RUNNING,1$
        clr     c
        ret
1$:     setb    c
        ret

; C set unless the transport runs (a key and a load sequence); R6 R7 its key.
transport_active:
        lcall   load_running
        jc      2$
        mov     dptr,#T_BASE
        movx    a,@dptr
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        mov     r7,a
        orl     a,r6
        jz      1$
        mov     a,r6
        anl     a,r7
        cpl     a
        jz      1$
        clr     c
        ret
1$:     setb    c
2$:     ret

; At every phase of the load sequence (C0 B8: it starts, ends or is aborted): no file is listed
; as marked in it, and the transport ends. Keeps A.
m_sequence_phase:
        push    acc
        mov     dptr,#T_SIGNED_N
        movx    a,@dptr
        jz      1$
        clr     a
        mov     U_T,a
        mov     r0,#U_T
        mov     r2,#1
        lcall   _t_ee_write
1$:     pop     acc
; The transport ends (at C0 BA 00 00, and with the phases of the load sequence). Keeps A.
m_transport_end:
        push    acc
        mov     dptr,#T_BASE
        movx    a,@dptr
        jnz     1$
        inc     dptr
        movx    a,@dptr
        jz      2$
1$:     clr     a
        mov     U_N,a
        mov     (U_N + 1),a
        mov     dptr,#T_BASE
        mov     r0,#U_N
        mov     r2,#2
        lcall   _t_ee_write
2$:     pop     acc
        ret

; U_KEY and A_NK of the transport; C set when its key is gone.
transport_key:
        mov     dptr,#T_NK
        movx    a,@dptr
        mov     A_NK,a
        lcall   transport_active
        jc      1$
        lcall   key_value
1$:     ret

; ---- Sealed items ---------------------------------------------------------------------------------
; The item of U_N bytes of the source (U_KIND, U_BASE or the file S_REC), its tag at DPTR: C set
; unless the tag is the EAX tag of those bytes under the key and nonce of the transport. When it
; is, the bytes are deciphered in place and the tag becomes the nonce.
unseal:
        mov     r0,#A_TAGAT
        mov     @r0,dph
        inc     r0
        mov     @r0,dpl
        lcall   transport_key
        jnc     11$
        ret
11$:
        mov     dptr,#T_NONCE
        mov     r1,#A_X
        lcall   fetch16
        lcall   tag_again               ; the tag received, in A_T until compared
        clr     a                       ; N: the OMAC of the nonce, the first counter
        lcall   mac_start_t
        mov     U_J,#A_X
2$:     mov     r0,U_J
        mov     a,@r0
        lcall   mac_byte
        inc     U_J
        mov     a,U_J
        cjne    a,#(A_X + 16),2$
        lcall   mac_finish
        mov     r0,#A_S
        mov     r1,#A_X
        lcall   copy16
        mov     r0,#A_S                 ; the received tag less N
        mov     r1,#A_T
        lcall   xor16
        mov     a,#1                    ; less the OMAC of the (empty) header
        lcall   mac_start_t
        lcall   mac_finish
        mov     r0,#A_S
        mov     r1,#A_T
        lcall   xor16
        mov     a,#2                    ; less the OMAC of the enciphered bytes: all zero?
        lcall   mac_start_t
        lcall   mac_source
        lcall   mac_finish
        mov     r0,#A_S
        mov     r1,#A_T
        lcall   xor16
        mov     r0,#A_T
        mov     r2,#16
3$:     mov     a,@r0
        jnz     u_bad
        inc     r0
        djnz    r2,3$
        clr     a                       ; deciphered: each byte less its counter block
        mov     U_I,a
        mov     (U_I + 1),a
4$:     mov     r0,#A_X
        mov     r1,#A_S
        lcall   copy16
        lcall   aes_encrypt
        mov     r0,#(A_X + 15)
        mov     r2,#16
5$:     inc     @r0
        mov     a,@r0
        jnz     6$
        dec     r0
        djnz    r2,5$
6$:     mov     U_J,#0
7$:     mov     a,U_I
        cjne    a,U_N,8$
        mov     a,(U_I + 1)
        cjne    a,(U_N + 1),8$
        sjmp    9$
8$:     mov     r6,U_I
        mov     r7,(U_I + 1)
        lcall   src_at
        mov     a,U_J
        add     a,#A_S
        mov     r0,a
        movx    a,@dptr
        xrl     a,@r0
        mov     @r0,a
        mov     r2,#1
        lcall   _t_ee_write
        inc     (U_I + 1)
        mov     a,(U_I + 1)
        jnz     10$
        inc     U_I
10$:    inc     U_J
        mov     a,U_J
        cjne    a,#16,7$
        sjmp    4$
9$:     lcall   tag_again
        mov     dptr,#T_NONCE
        mov     r0,#A_T
        mov     r2,#16
        lcall   _t_ee_write
        clr     c
        ret
u_bad:
        setb    c
        ret

; A_T := the 16 bytes of the tag received (at the address kept in A_TAGAT).
tag_again:
        mov     r0,#A_TAGAT
        mov     a,@r0
        mov     dph,a
        inc     r0
        mov     a,@r0
        mov     dpl,a
        mov     r1,#A_T
        ljmp    fetch16

; C0 A2 of a key with a value while the transport runs: the value (the data behind the name and
; the attributes) is a sealed item, deciphered in place before the creation, Lc less its tag. C
; set and DPTR 69DC when the tag is not right. Keeps R5 (the attribute count) and R7 (the name
; length), which the caller has checked against Lc.
m_unseal_create:
        mov     a,_sv_p1
        cjne    a,#0x70,uc_keep
        mov     r0,#P_R5
        mov     @r0,0x05
        inc     r0
        mov     @r0,0x07
        lcall   transport_active
        jc      uc_restore
        lcall   uc_registers
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        subb    a,r7
        subb    a,r5
        jz      uc_restore              ; (no value)
        clr     c
        subb    a,#16
        jc      uc_bad
        mov     (U_N + 1),a
        mov     U_N,#0
        mov     a,r7
        add     a,r5
        add     a,#<(BUFFER + 2)
        mov     (U_BASE + 1),a
        clr     a
        addc    a,#>(BUFFER + 2)
        mov     U_BASE,a
        lcall   unseal_base
        jc      uc_bad
uc_restore:
        lcall   uc_registers
uc_keep:
        clr     c
        ret
uc_bad:
        lcall   uc_registers
        mov     dptr,#SW_BAD_TAG
        setb    c
        ret
uc_registers:
        mov     r0,#P_R5
        mov     a,@r0
        mov     r5,a
        inc     r0
        mov     a,@r0
        mov     r7,a
        ret

; The item of U_N bytes from U_BASE, its tag behind it: deciphered (unseal) and Lc less the tag.
unseal_base:
        mov     U_KIND,#0
        mov     a,(U_BASE + 1)
        add     a,(U_N + 1)
        mov     dpl,a
        mov     a,U_BASE
        addc    a,U_N
        mov     dph,a
        lcall   unseal
        jc      1$
        mov     a,_sv_lc
        clr     c
        subb    a,#16
        mov     _sv_lc,a
1$:     ret

; C0 AA of a key while the transport runs: the value is a sealed item, deciphered in place, Lc
; less its tag. C set and DPTR 69DC when its tag is not right.
m_unseal_write:
        mov     a,_cmd_flags
        jb      acc.0,uw_keep           ; (Le: WRITE COMPONENT DATA refuses it)
        mov     a,_sv_p1
        anl     a,#0xF0
        cjne    a,#0x70,uw_keep
        lcall   transport_active
        jc      uw_keep
        mov     a,_sv_lc
        clr     c
        subb    a,#16
        jc      uw_bad
        mov     (U_N + 1),a
        mov     U_N,#0
        mov     U_BASE,#>BUFFER
        mov     (U_BASE + 1),#<BUFFER
        lcall   unseal_base
        jc      uw_bad
uw_keep:
        clr     c
        ret
uw_bad:
        mov     dptr,#SW_BAD_TAG
        setb    c
        ret

; ---- C0 18 PUT ----------------------------------------------------------------------------------
; C0 18 93 of the open file (whose rule grants writing): written as m_put writes it; a file
; written is no longer authenticated. While the transport runs, its contents are a sealed item:
; written from the start of the file, the sealed length first (two bytes, the length of the
; enciphered bytes and the tag), then the enciphered bytes, which go into the file, then the tag,
; which the card keeps; once the tag is whole the bytes of the file are deciphered in place when
; it is right, else 69DC (a sealed length below 16, a write elsewhere than where the item goes on,
; or more than the tag, 69DC before anything is written).
m_sealed_put:
        lcall   transport_active
        jnc     sp_sealed
        lcall   m_put
sp_unmark:
        mov     a,_stage                ; (the file error answered: 0 written)
        jnz     sp_ret
        lcall   m_open_file
        jc      sp_ret
        mov     a,#(CARDOS_M_RECORD_CREATION - 1)
        lcall   rec_byte
        jz      sp_ret
        mov     r0,#A_S
        mov     @r0,#0
        mov     r2,#1
        lcall   _t_ee_write
sp_ret:
        mov     dpl,#1
        ret
sp_bad:
        clr     a
        mov     _resp_len,a
        mov     (_resp_len + 1),a
        mov     dptr,#SW_BAD_TAG
        ljmp    m_status
sp_sealed:
        lcall   m_open_file             ; R4 R5 the file, R6 R7 the position
        jnc     1$
        ljmp    m_put                   ; (it answers that no file is open)
1$:     mov     r0,#P_LC
        mov     @r0,_sv_lc
        mov     r0,#P_OFF
        mov     @r0,#0
        mov     dptr,#T_LEN
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        mov     r3,a
        inc     dptr
        movx    a,@dptr
        mov     r0,#P_GOT
        mov     @r0,a
        mov     a,r2
        anl     a,r3
        cpl     a
        jnz     3$                      ; an item is being received
        mov     a,r6                    ; a new one: at the start of the file, its sealed length
        orl     a,r7
        jnz     sp_bad
        mov     a,_sv_lc
        clr     c
        subb    a,#2
        jc      sp_bad
        mov     dptr,#BUFFER
        movx    a,@dptr
        mov     r2,a
        inc     dptr
        movx    a,@dptr
        clr     c
        subb    a,#16
        mov     r3,a
        mov     a,r2
        subb    a,#0
        mov     r2,a
        jc      sp_bad
        mov     r0,#P_OFF
        mov     @r0,#2
        mov     r0,#P_GOT
        mov     @r0,#0
3$:     mov     r0,#P_N
        mov     a,r2
        mov     @r0,a
        inc     r0
        mov     a,r3
        mov     @r0,a
        clr     c                       ; R2 R3 := the enciphered bytes still due
        mov     a,r3
        subb    a,r7
        mov     r3,a
        mov     a,r2
        subb    a,r6
        mov     r2,a
        jc      sp_bad
        mov     r0,#P_OFF
        mov     a,_sv_lc
        clr     c
        subb    a,@r0
        mov     r5,a                    ; the bytes of the command behind the sealed length
        mov     a,r2
        jnz     4$
        mov     a,r3
        clr     c
        subb    a,r5
        jnc     4$
        mov     a,r3
        sjmp    5$
4$:     mov     a,r5
5$:     mov     r0,#P_CNT
        mov     @r0,a
        xch     a,r5
        clr     c
        subb    a,r5
        mov     r0,#P_TAGN
        mov     @r0,a
        mov     r0,#P_GOT
        add     a,@r0
        cjne    a,#17,6$
6$:     jc      61$
        ljmp    sp_bad                  ; more than the 16 bytes of the tag
61$:
        mov     r0,#P_CNT               ; the enciphered bytes into the file, from the start
        mov     a,@r0                   ; of the buffer
        jz      8$
        mov     _sv_lc,a
        mov     r0,#P_OFF
        mov     a,@r0
        jz      7$
        add     a,#<BUFFER
        mov     r5,a
        clr     a
        addc    a,#>BUFFER
        mov     r4,a
        mov     r6,#>BUFFER
        mov     r7,#<BUFFER
        mov     b,_sv_lc
        lcall   m_copy_to_card
7$:     lcall   m_put
        mov     r0,#P_LC
        mov     a,@r0
        mov     _sv_lc,a
        mov     a,_stage
        jz      8$
        ljmp    sp_ret                  ; (refused: its file error is the answer)
8$:     mov     r0,#P_TAGN              ; the bytes of the tag into the state of the transport
        mov     a,@r0
        jz      9$
        mov     b,a
        mov     r0,#P_OFF
        mov     a,@r0
        mov     r0,#P_CNT
        add     a,@r0
        add     a,#<BUFFER
        mov     r5,a
        clr     a
        addc    a,#>BUFFER
        mov     r4,a
        mov     r0,#P_GOT
        mov     a,@r0
        add     a,#<T_TAG
        mov     r7,a
        clr     a
        addc    a,#>T_TAG
        mov     r6,a
        lcall   m_copy_to_card
9$:     mov     r0,#P_TAGN              ; the length of the item and the bytes of its tag
        mov     a,@r0
        mov     r0,#P_GOT
        add     a,@r0
        mov     @r0,a
        mov     dptr,#T_LEN
        mov     r0,#P_N
        mov     r2,#3
        lcall   _t_ee_write
        mov     r0,#P_GOT
        mov     a,@r0
        cjne    a,#16,sp_answer
        lcall   m_open_file             ; the item is whole: the file deciphered in place
        mov     S_REC,r4
        mov     (S_REC + 1),r5
        mov     a,#CARDOS_M_FILE_LENGTH
        lcall   file_source
        mov     r0,#P_N
        mov     a,@r0
        mov     U_N,a
        inc     r0
        mov     a,@r0
        mov     (U_N + 1),a
        mov     dptr,#T_TAG
        lcall   unseal
        clr     a
        rlc     a
        mov     U_J,a                   ; 1: the tag was not right
        mov     r0,#A_S                 ; the item ends either way
        mov     @r0,#0xFF
        inc     r0
        mov     @r0,#0xFF
        mov     dptr,#T_LEN
        mov     r0,#A_S
        mov     r2,#2
        lcall   _t_ee_write
        mov     a,U_J
        jz      sp_answer
        ljmp    sp_bad
sp_answer:
        mov     r7,#0
        lcall   m_fs_error
        ljmp    sp_unmark

; ---- Rules ----------------------------------------------------------------------------------------
; The rule of type A on the state of the card, R6 R7 the component it names: C set unless it
; holds (Signed 128, SecTrans 160, Flag 112; any other type does not hold).
m_state_holds:
        cjne    a,#128,1$
        sjmp    m_signed_holds
1$:     cjne    a,#160,2$
        sjmp    m_transport_holds
2$:     cjne    a,#112,3$
        sjmp    m_flag_holds
3$:     setb    c
        ret

; Signed(K), K in R6 R7: C set unless the running application is a file authenticated with K.
m_signed_holds:
        mov     a,r6
        cjne    a,#0x70,1$
        mov     r0,#CARDOS_M_RUNNING_APPLICATION
        mov     a,@r0
        inc     r0
        orl     a,@r0
        jz      1$
        mov     a,@r0
        add     a,#(CARDOS_M_RECORD_CREATION - 1)
        mov     dpl,a
        dec     r0
        mov     a,@r0
        xrl     a,#0x80
        addc    a,#0
        mov     dph,a
        movx    a,@dptr
        xrl     a,r7
        jnz     1$
        clr     c
        ret
1$:     setb    c
        ret

; SecTrans(K), K in R6 R7: C set unless the transport runs with K.
m_transport_holds:
        lcall   load_running
        jc      1$
        mov     dptr,#T_BASE
        movx    a,@dptr
        xrl     a,r6
        jnz     1$
        inc     dptr
        movx    a,@dptr
        xrl     a,r7
        jnz     1$
        clr     c
        ret
1$:     setb    c
        ret

; Flag(F), F in R6 R7: C set unless the flag is permanent (attribute bit 1) and set (bit 0); a
; flag that is not permanent keeps no state on this card.
m_flag_holds:
        lcall   m_find_id
        jc      1$
        mov     a,#CARDOS_M_RECORD_FLAGS
        lcall   rec_byte
        anl     a,#0x03
        cjne    a,#0x03,2$
        clr     c
        ret
2$:     setb    c
1$:     ret

; ---- Blocks of 16 bytes in the internal RAM ---------------------------------------------------------
; @R0 := 0.
zero16:
        mov     r2,#16
1$:     mov     @r0,#0
        inc     r0
        djnz    r2,1$
        ret
; @R1 := @R0.
copy16:
        mov     r2,#16
1$:     mov     a,@r0
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
        ret
; @R1 := @R1 xor @R0.
xor16:
        mov     r2,#16
1$:     mov     a,@r0
        xrl     a,@r1
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,1$
        ret
; @R1 := the 16 bytes at DPTR (a card address).
fetch16:
        mov     r2,#16
1$:     movx    a,@dptr
        mov     @r1,a
        inc     dptr
        inc     r1
        djnz    r2,1$
        ret
; C set unless the 16 bytes at DPTR (a card address) are those at R0.
compare16:
        mov     r2,#16
1$:     movx    a,@dptr
        xrl     a,@r0
        jnz     2$
        inc     dptr
        inc     r0
        djnz    r2,1$
        clr     c
        ret
2$:     setb    c
        ret
; @R0 doubled in the field of OMAC (shifted left; 0x87 into the last byte when a bit leaves).
dbl16:
        mov     a,r0
        add     a,#15
        mov     r0,a
        mov     r2,#16
        clr     c
1$:     mov     a,@r0
        rlc     a
        mov     @r0,a
        dec     r0
        djnz    r2,1$
        jnc     2$
        mov     a,r0
        add     a,#16
        mov     r0,a
        mov     a,@r0
        xrl     a,#0x87
        mov     @r0,a
2$:     ret

; ---- OMAC -------------------------------------------------------------------------------------------
; An OMAC starts: the subkey (L, the zero block enciphered, doubled) into A_K1, A_S zero, no byte.
mac_start:
        mov     r0,#A_S
        lcall   zero16
        lcall   aes_encrypt
        mov     r0,#A_S
        mov     r1,#A_K1
        lcall   copy16
        mov     r0,#A_K1
        lcall   dbl16
        mov     r0,#A_S
        lcall   zero16
        mov     M_FILL,#0
        ret
; The OMAC of EAX with the tag A: its first block is 15 zero bytes and A.
mac_start_t:
        mov     U_J,a
        lcall   mac_start
        mov     M_FILL,#15
        mov     a,U_J
; One byte A more: a full block is enciphered first (the last block is left for mac_finish).
mac_byte:
        mov     U_T,a
        mov     a,M_FILL
        cjne    a,#16,1$
        lcall   aes_encrypt
        mov     M_FILL,#0
1$:     mov     a,M_FILL
        add     a,#A_S
        mov     r0,a
        mov     a,U_T
        xrl     a,@r0
        mov     @r0,a
        inc     M_FILL
        ret
; The OMAC into A_S: a full last block takes the subkey, a short one the byte 0x80 and the
; subkey doubled.
mac_finish:
        mov     a,M_FILL
        cjne    a,#16,1$
        sjmp    2$
1$:     add     a,#A_S
        mov     r0,a
        mov     a,@r0
        xrl     a,#0x80
        mov     @r0,a
        mov     r0,#A_K1
        lcall   dbl16
2$:     mov     r0,#A_K1
        mov     r1,#A_S
        lcall   xor16
        ljmp    aes_encrypt

; DPTR := where byte R6 R7 of the source lies: U_BASE + R6 R7, or that byte of the open file.
src_at:
        mov     a,U_KIND
        jnz     1$
        mov     a,(U_BASE + 1)
        add     a,r7
        mov     dpl,a
        mov     a,U_BASE
        addc    a,r6
        mov     dph,a
        ret
1$:     ljmp    m_locate

; The U_N bytes of the source into the OMAC.
mac_source:
        clr     a
        mov     U_I,a
        mov     (U_I + 1),a
1$:     mov     a,U_I
        cjne    a,U_N,2$
        mov     a,(U_I + 1)
        cjne    a,(U_N + 1),2$
        ret
2$:     mov     r6,U_I
        mov     r7,(U_I + 1)
        lcall   src_at
        movx    a,@dptr
        lcall   mac_byte
        inc     (U_I + 1)
        mov     a,(U_I + 1)
        jnz     1$
        inc     U_I
        sjmp    1$

; ---- Keys -------------------------------------------------------------------------------------------
; A := the byte A of the record at R4 R5 (a card address), DPTR at it.
rec_byte:
        lcall   m_field_at
        movx    a,@dptr
        ret

; Of the key R6 R7: R4 R5 its record, U_KEY its value (behind the name and the attributes of its
; creation), R3 the length of the value; C set when there is no such key.
key_value:
        mov     a,r6
        anl     a,#0xF0
        xrl     a,#0x70
        jnz     1$
        lcall   m_find_id
        jc      2$
        mov     a,#(CARDOS_M_RECORD_CREATION - 1)
        lcall   rec_byte
        mov     r3,a
        inc     dptr
        lcall   m_past_counted
        lcall   m_past_counted
        mov     U_KEY,dph
        mov     (U_KEY + 1),dpl
        clr     c
        ret
1$:     setb    c
2$:     ret

; The key R6 R7 for the algorithm A by the table at DPTR (entries: the code, its bit among the
; algorithms of a key, high and low byte, and Nk; 0 ends): U_KEY its value, A_NK. C set and DPTR
; the status word when they do not serve: no such key 6611; an algorithm not in the table 6615;
; one that the algorithms of the key do not name 69CE; a key shorter than 4 Nk bytes 6613.
kf_no:
        setb    c
        ret
key_for:
        mov     U_J,a
        push    dpl
        push    dph
        lcall   key_value
        pop     dph
        pop     dpl
        jnc     1$
        mov     dptr,#0x6611
        sjmp    kf_no
1$:     clr     a
        movc    a,@a+dptr
        jnz     2$
        mov     dptr,#0x6615
        sjmp    kf_no
2$:     cjne    a,U_J,3$
        sjmp    4$
3$:     inc     dptr
        inc     dptr
        inc     dptr
        inc     dptr
        sjmp    1$
4$:     mov     a,#3
        movc    a,@a+dptr
        mov     A_NK,a
        mov     a,#1
        movc    a,@a+dptr
        mov     r6,a
        mov     a,#2
        movc    a,@a+dptr
        mov     r7,a
        mov     a,#12                   ; the algorithms of the key
        lcall   rec_byte
        anl     a,r6
        mov     r6,a
        inc     dptr
        movx    a,@dptr
        anl     a,r7
        orl     a,r6
        jnz     5$
        mov     dptr,#0x69CE
        sjmp    kf_no
5$:     mov     a,A_NK
        rl      a
        rl      a
        mov     r6,a
        mov     a,r3
        clr     c
        subb    a,r6
        mov     dptr,#0x6613
        jc      kf_no
        ret

; OMAC with AES of 16, 24 and 32 key bytes (AlgOmacAes128, 192, 256).
omac_algorithms:
        .db     0x81, 0x01, 0x00, 4
        .db     0x82, 0x02, 0x00, 6
        .db     0x83, 0x04, 0x00, 8
        .db     0
; EAX with AES of 16, 24 and 32 key bytes (AlgEaxAes128, 192, 256).
eax_algorithms:
        .db     0x41, 0x00, 0x20, 4
        .db     0x42, 0x00, 0x40, 6
        .db     0x43, 0x00, 0x80, 8
        .db     0

; ---- AES ------------------------------------------------------------------------------------------
; The S-box lies in this code (below 0x4000), which the OTP shows at its own addresses: it is read
; by the MOVC instruction itself, not through _t_movc (the build turns every written MOVC into a
; call of it), which would cost six bytes of hardware stack and the time of a call per byte.
#define SBOX_MOVC       .db 0x93        /* movc a,@a+dptr */

; A_S := the block A_S enciphered with the key of A_NK words at U_KEY (a card address). Uses every
; register, DPTR, A_W and the stage bytes from A_I.
aes_encrypt:
        mov     dph,U_KEY
        mov     dpl,(U_KEY + 1)
        mov     a,A_NK
        rl      a
        rl      a
        mov     r2,a
        mov     r0,#A_W
1$:     movx    a,@dptr
        mov     @r0,a
        inc     dptr
        inc     r0
        djnz    r2,1$
        clr     a
        mov     A_I,a
        mov     A_SLOT,a
        mov     A_RC,#1
        mov     a,A_NK
        add     a,#6
        mov     A_ROUND,a               ; Nr
        lcall   add_round_key
2$:     lcall   sub_shift
        djnz    A_ROUND,3$
        sjmp    add_round_key           ; the last round has no MixColumns
3$:     lcall   mix_columns
        lcall   add_round_key
        sjmp    2$

; The next four words of the key schedule into the block, each made when its turn comes: word i
; (from Nk on) replaces word i - Nk among the last Nk.
add_round_key:
        mov     r1,#A_S
        mov     r3,#4
1$:     mov     a,A_I
        clr     c
        subb    a,A_NK
        jc      2$
        lcall   next_word
2$:     mov     a,A_SLOT
        rl      a
        rl      a
        add     a,#A_W
        mov     r0,a
        mov     r2,#4
3$:     mov     a,@r0
        xrl     a,@r1
        mov     @r1,a
        inc     r0
        inc     r1
        djnz    r2,3$
        inc     A_I
        inc     A_SLOT
        mov     a,A_SLOT
        cjne    a,A_NK,4$
        mov     A_SLOT,#0
4$:     djnz    r3,1$
        ret

; Word A_I of the schedule: the word before it, rotated, substituted and with the round constant
; at the start of each Nk words (substituted only, halfway through, for Nk 8), added to the word
; Nk before it (in its place A_SLOT). Keeps R1 and R3.
next_word:
        mov     a,A_SLOT
        jnz     1$
        mov     a,A_NK
1$:     dec     a
        rl      a
        rl      a
        add     a,#A_W
        mov     r0,a
        mov     a,@r0
        mov     r4,a
        inc     r0
        mov     a,@r0
        mov     r5,a
        inc     r0
        mov     a,@r0
        mov     r6,a
        inc     r0
        mov     a,@r0
        mov     r7,a
        mov     dptr,#sbox
        mov     a,A_SLOT
        jnz     3$
        mov     a,r5
        SBOX_MOVC
        xrl     a,A_RC
        mov     r2,a
        mov     a,r6
        SBOX_MOVC
        mov     r5,a
        mov     a,r7
        SBOX_MOVC
        mov     r6,a
        mov     a,r4
        SBOX_MOVC
        mov     r7,a
        mov     a,r2
        mov     r4,a
        mov     a,A_RC
        clr     c
        rlc     a
        jnc     2$
        xrl     a,#0x1B
2$:     mov     A_RC,a
        sjmp    5$
3$:     cjne    a,#4,5$
        mov     a,A_NK
        cjne    a,#8,5$
        mov     a,r4
        SBOX_MOVC
        mov     r4,a
        mov     a,r5
        SBOX_MOVC
        mov     r5,a
        mov     a,r6
        SBOX_MOVC
        mov     r6,a
        mov     a,r7
        SBOX_MOVC
        mov     r7,a
5$:     mov     a,A_SLOT
        rl      a
        rl      a
        add     a,#A_W
        mov     r0,a
        mov     a,@r0
        xrl     a,r4
        mov     @r0,a
        inc     r0
        mov     a,@r0
        xrl     a,r5
        mov     @r0,a
        inc     r0
        mov     a,@r0
        xrl     a,r6
        mov     @r0,a
        inc     r0
        mov     a,@r0
        xrl     a,r7
        mov     @r0,a
        ret

; SubBytes and ShiftRows: byte r + 4c is row r of column c; row r turns left by r places.
sub_shift:
        mov     dptr,#sbox
        mov     r0,#A_S
        mov     r2,#16
1$:     mov     a,@r0
        SBOX_MOVC
        mov     @r0,a
        inc     r0
        djnz    r2,1$
        mov     r4,#1                   ; the row, and how often it turns
2$:     mov     a,r4
        mov     r5,a
3$:     mov     a,r4
        add     a,#A_S
        mov     r0,a
        lcall   rotate_row
        djnz    r5,3$
        inc     r4
        cjne    r4,#4,2$
        ret

; The row at R0 (the bytes R0, R0 + 4, R0 + 8, R0 + 12) turns left by one place. Uses R0-R3.
rotate_row:
        mov     a,@r0
        mov     r2,a
        mov     r3,#3
1$:     mov     a,r0
        add     a,#4
        mov     r1,a
        mov     a,@r1
        mov     @r0,a
        mov     a,r1
        mov     r0,a
        djnz    r3,1$
        mov     a,r2
        mov     @r0,a
        ret

; MixColumns: each column a0..a3 becomes ai + t + 2 (ai + ai+1), t the sum of the four.
mix_columns:
        mov     r0,#A_S
        mov     r3,#4
1$:     mov     a,@r0
        mov     r4,a
        inc     r0
        mov     a,@r0
        mov     r5,a
        inc     r0
        mov     a,@r0
        mov     r6,a
        inc     r0
        mov     a,@r0
        mov     r7,a
        dec     r0
        dec     r0
        dec     r0
        xrl     a,r4
        xrl     a,r5
        xrl     a,r6
        mov     r2,a
        mov     a,r4
        xrl     a,r5
        lcall   xtime
        xrl     a,r4
        mov     @r0,a
        inc     r0
        mov     a,r5
        xrl     a,r6
        lcall   xtime
        xrl     a,r5
        mov     @r0,a
        inc     r0
        mov     a,r6
        xrl     a,r7
        lcall   xtime
        xrl     a,r6
        mov     @r0,a
        inc     r0
        mov     a,r7
        xrl     a,r4
        lcall   xtime
        xrl     a,r7
        mov     @r0,a
        inc     r0
        djnz    r3,1$
        ret

; A := 2 A in the field of AES, plus the column sum R2.
xtime:
        clr     c
        rlc     a
        jnc     1$
        xrl     a,#0x1B
1$:     xrl     a,r2
        ret

; The S-box of AES (read by MOVC: the table lies below 0x4000 with the rest of MAPP).
sbox:
        .db     0x63, 0x7C, 0x77, 0x7B, 0xF2, 0x6B, 0x6F, 0xC5, 0x30, 0x01, 0x67, 0x2B, 0xFE, 0xD7, 0xAB, 0x76
        .db     0xCA, 0x82, 0xC9, 0x7D, 0xFA, 0x59, 0x47, 0xF0, 0xAD, 0xD4, 0xA2, 0xAF, 0x9C, 0xA4, 0x72, 0xC0
        .db     0xB7, 0xFD, 0x93, 0x26, 0x36, 0x3F, 0xF7, 0xCC, 0x34, 0xA5, 0xE5, 0xF1, 0x71, 0xD8, 0x31, 0x15
        .db     0x04, 0xC7, 0x23, 0xC3, 0x18, 0x96, 0x05, 0x9A, 0x07, 0x12, 0x80, 0xE2, 0xEB, 0x27, 0xB2, 0x75
        .db     0x09, 0x83, 0x2C, 0x1A, 0x1B, 0x6E, 0x5A, 0xA0, 0x52, 0x3B, 0xD6, 0xB3, 0x29, 0xE3, 0x2F, 0x84
        .db     0x53, 0xD1, 0x00, 0xED, 0x20, 0xFC, 0xB1, 0x5B, 0x6A, 0xCB, 0xBE, 0x39, 0x4A, 0x4C, 0x58, 0xCF
        .db     0xD0, 0xEF, 0xAA, 0xFB, 0x43, 0x4D, 0x33, 0x85, 0x45, 0xF9, 0x02, 0x7F, 0x50, 0x3C, 0x9F, 0xA8
        .db     0x51, 0xA3, 0x40, 0x8F, 0x92, 0x9D, 0x38, 0xF5, 0xBC, 0xB6, 0xDA, 0x21, 0x10, 0xFF, 0xF3, 0xD2
        .db     0xCD, 0x0C, 0x13, 0xEC, 0x5F, 0x97, 0x44, 0x17, 0xC4, 0xA7, 0x7E, 0x3D, 0x64, 0x5D, 0x19, 0x73
        .db     0x60, 0x81, 0x4F, 0xDC, 0x22, 0x2A, 0x90, 0x88, 0x46, 0xEE, 0xB8, 0x14, 0xDE, 0x5E, 0x0B, 0xDB
        .db     0xE0, 0x32, 0x3A, 0x0A, 0x49, 0x06, 0x24, 0x5C, 0xC2, 0xD3, 0xAC, 0x62, 0x91, 0x95, 0xE4, 0x79
        .db     0xE7, 0xC8, 0x37, 0x6D, 0x8D, 0xD5, 0x4E, 0xA9, 0x6C, 0x56, 0xF4, 0xEA, 0x65, 0x7A, 0xAE, 0x08
        .db     0xBA, 0x78, 0x25, 0x2E, 0x1C, 0xA6, 0xB4, 0xC6, 0xE8, 0xDD, 0x74, 0x1F, 0x4B, 0xBD, 0x8B, 0x8A
        .db     0x70, 0x3E, 0xB5, 0x66, 0x48, 0x03, 0xF6, 0x0E, 0x61, 0x35, 0x57, 0xB9, 0x86, 0xC1, 0x1D, 0x9E
        .db     0xE1, 0xF8, 0x98, 0x11, 0x69, 0xD9, 0x8E, 0x94, 0x9B, 0x1E, 0x87, 0xE9, 0xCE, 0x55, 0x28, 0xDF
        .db     0x8C, 0xA1, 0x89, 0x0D, 0xBF, 0xE6, 0x42, 0x68, 0x41, 0x99, 0x2D, 0x0F, 0xB0, 0x54, 0xBB, 0x16
