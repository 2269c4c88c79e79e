/* The card file system: the file-system command C0 18 (the operation in P1).

   EEPROM, the layout the compiler builds and the card debugger reads: the root directory's entry
   behind the system area; every data file an entry in one EEPROM heap block, chained from the
   root's next field in creation order:
     +0 next, +2 parent directory, +4 name (0 or the address of a length byte and the text),
     +6 read lock, +8 write lock (key byte, lock byte), +10 attributes (0x80 directory),
     +11 data length, +13 block length, +15 first data block.
   A data block is a heap block of 34 bytes: the word that refers to it holds the address of its
   header, which the next block's word and 32 data bytes follow. New entries get open locks
   (FF 00). FF 00 is open, FF 01 locked against every access, another pair open only while a
   command-encryption session runs under the key of its key byte or of its lock byte: a closed
   write lock refuses every change, a closed read lock every read.

   Directories are entries with attributes 0x80 (11 bytes: no length, no data blocks) whose
   children name them as their parent.

   RAM: the open-file slots of 6 bytes (entry, position, column from 1, open-mode byte) from the
   file information up to FileError, then the current directory (a big-endian word; 0 the root)
   and the count of an input statement's items (0xFD); a handle is the number of a slot from 1. Every reset clears them (the start-up clears all RAM), which makes the root
   current. A name is one entry of the current directory, or of the root behind a leading
   backslash.

   Each operation returns its file error (0: done); the answer is the status byte, then its data.
   The command's data is limited to what leaves the work bytes of the heaps (the tail of the
   command buffer) alone, and a read to what one answer holds (255 bytes): more is
   feRecordTooLong.

   Built: MkDir, RmDir, ChDir, CurDir, DirCount, DirFile, EraseFile, RenameFile, open, CloseFile,
   CloseAll, FileLength, GetFilepos, SetFilepos, EOF, Get, GetPos, Put, PutPos, Read, ReadLine,
   PrintString, LockFile, GetLocks, GetAttr, and the file calls of card programs for them
   (SYSTEM 0x80-0xA9; the open file's access and mode, and a Random file's record length, checked
   for them) with the text reads and writes of card programs (StartInput to PrintNewLine,
   text_call), and SetColumn (the slot keeps the column and the open-mode byte), and the typed
   reads ReadLong, ReadSingle, ReadString and ReadBlock (a number of the other type converted,
   typed_number). */
/* Passes that make this file larger on this chip. */
#pragma GCC optimize("no-gcse", "no-tree-dominator-opts", "no-tree-pre", "no-move-loop-invariants")

#include <stddef.h>
#include <stdint.h>

#include "cardos/avr/fs.h"
#include "cardos/avr/heap.h"
#include "cardos/avr/hw.h"
#include "cardos/avr/interp.h"
#include "cardos/avr/os.h"
#include "pcodeops.h"

/* The file system's code lies in the code area above the program area. */
#define HIGH __attribute__((section(".text.high")))

#define ROOT       (AVR_EEPSYS + 338)
#define CWD        (AVR_SV_FILE_ERROR + 1) /* big-endian word: the current directory (0: the root) */
#define LAST_SLOT  (AVR_SV_FILE_ERROR - 6)
#define IN_COUNT   (CWD + 2) /* the items an input statement has read (their complement while one is
                                read: negative once one failed) */
#define BLOCK_SIZE 34 /* a data block: the next block's word and 32 bytes */
#define ENTRY_SIZE 17
#define DIR_SIZE   11 /* a directory's entry: no length and no data blocks */

#define FE_BAD_FILENAME        2
#define FE_BAD_FILENUM         3
#define FE_FILE_NOT_FOUND      4
#define FE_FILE_NOT_OPEN       5
#define FE_SEEK_ERROR          7
#define FE_READ_ERROR          8
#define FE_INVALID_MODE        11
#define FE_INVALID_ACCESS      12
#define FE_ACCESS_DENIED       14
#define FE_ALREADY_EXISTS      16
#define FE_BAD_FILE_CHAIN      20
#define FE_FILE_OPEN           21
#define FE_NAME_TOO_LONG       22
#define FE_RECORD_TOO_LONG     23
#define FE_RECURSIVE_RENAME    29
#define FE_TOO_MANY_OPEN       24
#define FE_TOO_MANY_CARD_FILES 25
#define FE_BAD_PARAMETER       31
#define FE_OUT_OF_MEMORY       32
#define FE_NO_FILE_SYSTEM      33
#define FE_NOT_IMPLEMENTED     35

#define MODE_BINARY 2
#define MODE_INPUT  3
#define MODE_OUTPUT 4
#define MODE_RANDOM 5
#define MODE_APPEND 6

/* The work bytes of an operation, over the ATR buffer (idle between the ATR and the next reset;
   DES, which also works there, never runs inside an operation). */
struct __attribute__((may_alias)) fs_work {
    uint8_t* name;   /* the text of a name or the bytes to write (in the command buffer) */
    uint16_t nlen;   /* its length (a name shorter than its fixed part: negative) */
    uint16_t entry;  /* the entry found or made */
    uint16_t prev;   /* the entry before it in the chain */
    uint16_t pos;    /* the file position of the slot, from 0 */
    uint16_t count;  /* matches to go */
    uint16_t dir;    /* the directory of the name */
    uint8_t slot;    /* the slot (RAM address) */
    uint8_t given;   /* OpenFile of a program: the slot of its file number; else 0 */
    uint8_t handle;  /* the handle or the open-mode byte */
    uint8_t op;      /* the operation (P1) */
    uint8_t want;    /* the length wanted (Le) */
    uint8_t rlen;    /* the answer's length */
    uint8_t task_error;
    uint8_t ref[3];  /* a program's string variable that a read stores into */
    uint8_t top;     /* a program's SP after its file call */
    uint8_t result;  /* the result byte of its row */
};
#define FS ((struct fs_work*)atr)
/* The command's data (or a program's name or bytes) may reach up to the work bytes of the heaps. */
#define FS_DATA ((uint8_t*)apdu + 5)
#define FS_DATA_MAX ((uint16_t)((uint8_t*)WORK - FS_DATA - 1))

/* Calls of the operating system's code are long calls from here; calls of these short ones (a
   few small routines lie in the operating system's area, which has room for them). */
HIGH static __attribute__((noinline)) void put_word(uint16_t at, uint16_t value) { write_word(at, value); }
HIGH static __attribute__((noinline)) void free_text(uint16_t at) { free_string(at); }
HIGH static __attribute__((noinline)) uint16_t get_word(uint16_t at) { return ee_word(at); }
#define ee_word get_word
HIGH static __attribute__((noinline)) void put_bytes(uint16_t at, const uint8_t* from, uint8_t n) { ee_write(at, from, n); }

HIGH static uint16_t entry_word(uint8_t offset) { return ee_word((uint16_t)(FS->entry + offset)); }

/* A big-endian word of the card program's RAM (an open-file slot, the program's stack). */
HIGH static uint16_t ram_word(uint8_t at) { return (uint16_t)(RAM(at) << 8 | RAM(at + 1)); }

HIGH static uint8_t first_char(void) { return FS->nlen ? FS->name[0] : 0; }

/* Drops the first n bytes of the name. (In the operating system's area, in assembly: the name
   and its length, the first two words of the work bytes, through the Z register.) */
_Static_assert(offsetof(struct fs_work, nlen) == 2, "skip moves the name and its length");
static void skip(uint8_t n)
{
    __asm__ volatile("ld r18, Z\n\tldd r19, Z+1\n\tadd r18, %0\n\tadc r19, __zero_reg__\n\t"
                     "st Z, r18\n\tstd Z+1, r19\n\t"
                     "ldd r18, Z+2\n\tldd r19, Z+3\n\tsub r18, %0\n\tsbc r19, __zero_reg__\n\t"
                     "std Z+2, r18\n\tstd Z+3, r19"
                     :
                     : "r"(n), "z"(FS)
                     : "r18", "r19", "memory");
}

/* The current directory's entry. */
HIGH static uint16_t current(void)
{
    const uint16_t dir = ram_word(CWD);
    return dir ? dir : ROOT;
}

/* FS->dir := the directory of the name: the current one, or the root for a leading backslash
   (dropped). A length below 0 is feBadFilename. */
HIGH static uint8_t name_dir(void)
{
    if (FS->nlen & 0x8000) return FE_BAD_FILENAME;
    FS->dir = current();
    if (first_char() == '\\') {
        skip(1);
        FS->dir = ROOT;
    }
    return 0;
}

/* FS->entry := the count-th entry of FS->dir that matches the name (an empty name, or one starting with an
   asterisk, matches every entry), 0 when there are fewer; FS->prev the entry before it. The count
   goes down on each match. */
HIGH static void scan(void)
{
    const uint8_t every = !FS->nlen || FS->name[0] == '*';
    FS->prev = ROOT;
    for (;;) {
        FS->entry = ee_word(FS->prev);
        if (!FS->entry) return;
        if (entry_word(2) == FS->dir) {
            uint8_t match = every;
            if (!match) {
                const uint16_t text = entry_word(4);
                match = text && ee_read(text) == FS->nlen;
                for (uint8_t i = 0; match && i < FS->nlen; ++i)
                    match = ee_read((uint16_t)(text + 1 + i)) == FS->name[i];
            }
            if (match && !--FS->count) return;
        }
        FS->prev = FS->entry;
    }
}

/* FS->entry := the entry named, 0 for none (and for a pattern or an empty name); FS->prev the
   last entry then. */
HIGH static void find(void)
{
    FS->count = 1;
    FS->entry = 0;
    if (FS->nlen && first_char() != '*') scan();
}

/* Whether FS->entry is a directory. */
HIGH static uint8_t is_dir(void) { return ee_read((uint16_t)(FS->entry + 10)) & 0x80; }

/* The named entry: feFileNotFound. */
HIGH static uint8_t named(void)
{
    find();
    return FS->entry ? 0 : FE_FILE_NOT_FOUND;
}

/* The named data file: feFileNotFound, a directory feAccessDenied. */
HIGH static uint8_t named_file(void)
{
    const uint8_t e = named();
    return e ? e : is_dir() ? FE_ACCESS_DENIED : 0;
}

/* The named directory: feFileNotFound for none or a data file. */
HIGH static uint8_t named_dir(void) { return named() || !is_dir() ? FE_FILE_NOT_FOUND : 0; }

/* feAccessDenied unless the lock pair at the offset (6 read, 8 write) of the entry is open: FF 00
   is open; another pair but FF 01 (locked against every access) is open while a command-encryption
   session runs under the key of its key byte or of its lock byte. */
HIGH static uint8_t lock(uint8_t offset)
{
    const uint16_t pair = entry_word(offset);
    const uint8_t key = RAM(AVR_SV_KEY_NUMBER);
    if (pair == 0xFF00) return 0;
    if (pair != 0xFF01 && RAM(AVR_SV_ALGORITHM) && ((uint8_t)(pair >> 8) == key || (uint8_t)pair == key)) return 0;
    return FE_ACCESS_DENIED;
}

/* The number answered as a big-endian word (the data's first 2 bytes). */
HIGH static uint8_t answer_word(uint8_t* out, uint16_t value)
{
    out[0] = (uint8_t)(value >> 8);
    out[1] = (uint8_t)value;
    return 2;
}

/* A heap block of n bytes: its first byte, 0 when the heap is full. */
HIGH static uint16_t alloc(uint8_t n)
{
    const uint16_t block = alloc_eeprom(n);
    return block ? (uint16_t)(block + 1) : 0;
}

/* The name's text as a new heap string: at least one byte, none below 0x20 and no backslash, no
   asterisk first, not "." or ".." (which name the current directory and its parent: an entry so
   named could never be reached), else feBadFilename; its length byte's address, or 0 with
   feOutOfMemory in FS->task_error. */
HIGH static uint16_t make_name(void)
{
    const uint8_t n = (uint8_t)FS->nlen;
    const uint8_t* t = FS->name;
    uint8_t other = n > 2; /* stays 0 for one dot or two */
    if (!n || *t == '*') return 0;
    for (uint8_t i = n; i; --i) {
        const uint8_t c = *t++;
        if (c < 0x20 || c == '\\') return 0;
        other |= c ^ '.';
    }
    if (!other) return 0;
    const uint16_t block = alloc_eeprom(n);
    if (!block) {
        FS->task_error = FE_OUT_OF_MEMORY;
        return 0;
    }
    put_bytes((uint16_t)(block + 1), FS->name, n);
    return block;
}

/* The entry's parent := the directory of the name, its name := the string; 0, or the error of
   make_name. */
HIGH static uint8_t put_name(void)
{
    FS->task_error = FE_BAD_FILENAME;
    const uint16_t text = make_name();
    if (!text) return FS->task_error;
    put_word((uint16_t)(FS->entry + 2), FS->dir);
    put_word((uint16_t)(FS->entry + 4), text);
    return 0;
}

/* A new entry of `size` bytes named in FS->dir with open locks, appended behind FS->prev (the
   last entry, after a find that found nothing): a directory (DIR_SIZE) or an empty data file
   with blocks of 32 bytes. */
HIGH static uint8_t create(uint8_t size)
{
    FS->task_error = FE_BAD_FILENAME;
    const uint16_t text = make_name();
    if (!text) return FS->task_error;
    const uint16_t entry = alloc(size);
    if (!entry) {
        free_text(text);
        return FE_OUT_OF_MEMORY;
    }
    for (uint8_t i = 0; i < ENTRY_SIZE; ++i) resp[i] = 0;
    answer_word(resp + 2, FS->dir);
    answer_word(resp + 4, text);
    resp[6] = resp[8] = 0xFF; /* open locks */
    if (size == DIR_SIZE) resp[10] = 0x80;
    resp[14] = BLOCK_SIZE - 2;
    put_bytes(entry, resp, size);
    FS->entry = entry;
    put_word(FS->prev, entry);
    return 0;
}

/* FS->slot := the first slot whose entry is `entry` (0: the first free slot), past the last slot
   when there is none; FS->handle its handle. */
HIGH static void find_slot(uint16_t entry)
{
    uint8_t slot = ee_read(AVR_EEPSYS + AVR_ITEM_FILEINFO);
    FS->handle = 1;
    for (; slot <= LAST_SLOT; slot = (uint8_t)(slot + 6), ++FS->handle)
        if (ram_word(slot) == entry) break;
    FS->slot = slot;
}

/* The open file of handle FS->handle: FS->slot, FS->entry, FS->pos; feFileNotOpen. */
HIGH static uint8_t slot(void)
{
    const uint16_t at = (uint16_t)(ee_read(AVR_EEPSYS + AVR_ITEM_FILEINFO) + 6 * (FS->handle - 1));
    FS->slot = 0xFF; /* past the slots */
    if (!FS->handle || at > LAST_SLOT) return FE_FILE_NOT_OPEN;
    FS->slot = (uint8_t)at;
    FS->entry = ram_word((uint8_t)at);
    FS->pos = ram_word((uint8_t)(at + 2));
    return FS->entry ? 0 : FE_FILE_NOT_OPEN;
}

/* (In the operating system's area: a short call of write_word.) */
static void save_position(void) { write_word((uint8_t)(FS->slot + 2), FS->pos); }

/* FS->pos := the position in the first 4 bytes of the name side, less 1; the name side moves
   past them. 1 to 0x4000 (one past the longest data a file's 14-bit length holds), else
   feSeekError. */
HIGH static uint8_t seek(void)
{
    if (FS->nlen < 4 || FS->nlen & 0x8000) return FE_SEEK_ERROR;
    const uint8_t* p = FS->name;
    const uint16_t low = (uint16_t)(p[2] << 8 | p[3]);
    if (p[0] || p[1] || !low || low > 0x4000) return FE_SEEK_ERROR;
    FS->pos = (uint16_t)(low - 1);
    skip(4);
    return 0;
}

/* Moves FS->nlen bytes between the file's data from FS->pos on and memory at FS->name: into
   memory when `write` is 0, else into the file, adding zeroed blocks where the file has none.
   The position moves past them. */
HIGH static uint8_t transfer(uint8_t write)
{
    if (lock(write ? 8 : 6)) return FE_ACCESS_DENIED;
    if (!write && (uint16_t)(FS->pos + FS->nlen) > entry_word(11)) return FE_READ_ERROR; /* fewer left */
    uint16_t link = (uint16_t)(FS->entry + 15), skip = FS->pos;
    while (FS->nlen) {
        uint16_t block = ee_word(link);
        if (!block) {
            if (!write) return FE_READ_ERROR;
            const uint16_t first = alloc(BLOCK_SIZE);
            if (!first) return FE_OUT_OF_MEMORY;
            fill_memory(first, BLOCK_SIZE, 0);
            block = (uint16_t)(first - 2);
            put_word(link, block);
        }
        const uint16_t size = (uint16_t)((ee_word(block) & 0x3FFF) - 2);
        if (skip >= size) {
            skip = (uint16_t)(skip - size);
            link = (uint16_t)(block + 2);
            continue;
        }
        const uint16_t at = (uint16_t)(block + 4 + skip);
        uint16_t n = (uint16_t)(size - skip);
        if (n > FS->nlen) n = FS->nlen;
        if (write) {
            put_bytes(at, FS->name, (uint8_t)n);
        } else {
            for (uint16_t i = 0; i < n; ++i) FS->name[i] = ee_read((uint16_t)(at + i));
        }
        FS->name += n;
        FS->nlen = (uint16_t)(FS->nlen - n);
        FS->pos = (uint16_t)(FS->pos + n);
        skip = (uint16_t)(skip + n);
    }
    return 0;
}

/* The typed number read into the answer's first bytes (its type less 1: a byte, an Integer, a
   Long, a Single; big-endian, from the first byte) made the Long (ReadLong) or the Single
   (ReadSingle, `single`) that answers it, in its 4 bytes. A byte or an Integer is widened; a Long
   becomes a Single by CVTLR on the program's stack (4 bytes from its SP: C0 18 sets it to the
   stack's base, a program's call has made the room); a Single's fraction is dropped (|x| < 2^31,
   checked before): its mantissa shifted by the exponent, then the sign. (In assembly: 196 bytes,
   where the compiler made 360; a routine of the high code area.) */
void typed_number(uint8_t type, uint8_t single);
#define STR_(x) #x
#define STR(x) STR_(x)
#define AVR_PCODE_SP_ADDRESS 0x460
#define AVR_PCODE_PAGE 4
_Static_assert(AVR_PCODE_SP_ADDRESS == AVR_PCODE_RAM + AVR_PCODE_SP && AVR_PCODE_PAGE << 8 == AVR_PCODE_RAM,
               "typed_number names the P-code SP's address and the P-code RAM's page");
__asm__(".section .text.high,\"ax\",@progbits\n"
        "typed_number:\n\t"

        "lds r18, resp+1\n\t"
        "lds r19, resp+1+1\n\t"
        "lds r20, resp+1+2\n\t"
        "lds r21, resp+1+3\n\t"
        "cpi r24, 2\n\t"           /* a byte or an Integer: widened to a Long */
        "brsh 2f\n\t"
        "ldi r25, 0\n\t"
        "cpi r24, 1\n\t"
        "brne 1f\n\t"
        "mov r21, r19\n\t"
        "mov r20, r18\n\t"
        "sbrc r18, 7\n\t"
        "ldi r25, 0xFF\n\t"
        "rjmp 3f\n"
        "1:\tmov r21, r18\n\t"
        "mov r20, r25\n"
        "3:\tmov r18, r25\n\t"
        "mov r19, r25\n"
        "2:\ttst r22\n\t"
        "breq 4f\n\t"
        "cpi r24, 3\n\t"           /* a Single wanted: a Single as it is, else CVTLR */
        "breq 9f\n\t"
        "lds r30, " STR(AVR_PCODE_SP_ADDRESS) "\n\t"
        "ldi r31, " STR(AVR_PCODE_PAGE) "\n\t"
        "st Z+, r18\n\t"
        "st Z+, r19\n\t"
        "st Z+, r20\n\t"
        "st Z+, r21\n\t"
        "sts " STR(AVR_PCODE_SP_ADDRESS) ", r30\n\t"
        "ldi r24, " STR(OP_CVTLR) "\n\t"
        "call single_operation\n\t"
        "lds r30, " STR(AVR_PCODE_SP_ADDRESS) "\n\t"
        "subi r30, 4\n\t"
        "sts " STR(AVR_PCODE_SP_ADDRESS) ", r30\n\t"
        "ldi r31, " STR(AVR_PCODE_PAGE) "\n\t"
        "ld r18, Z+\n\t"
        "ld r19, Z+\n\t"
        "ld r20, Z+\n\t"
        "ld r21, Z+\n\t"
        "rjmp 9f\n"
        "4:\tcpi r24, 3\n\t"      /* a Long wanted: a Single's fraction dropped */
        "brne 9f\n\t"
        "mov r22, r18\n\t"         /* the sign */
        "mov r24, r19\n\t"
        "lsl r24\n\t"
        "mov r24, r18\n\t"
        "rol r24\n\t"              /* the exponent e */
        "ori r19, 0x80\n\t"        /* the mantissa m with its 1, in r19-r21 */
        "clr r18\n\t"
        "cpi r24, 127\n\t"
        "brsh 5f\n\t"
        "clr r19\n\t"              /* |x| < 1: 0 */
        "clr r20\n\t"
        "clr r21\n\t"
        "rjmp 8f\n"
        "5:\tsubi r24, 150\n\t"   /* m * 2^(e - 150) */
        "breq 8f\n\t"
        "brmi 7f\n"
        "6:\tlsl r21\n\t"
        "rol r20\n\t"
        "rol r19\n\t"
        "rol r18\n\t"
        "dec r24\n\t"
        "brne 6b\n\t"
        "rjmp 8f\n"
        "7:\tlsr r19\n\t"
        "ror r20\n\t"
        "ror r21\n\t"
        "inc r24\n\t"
        "brne 7b\n"
        "8:\tsbrs r22, 7\n\t"     /* the sign: negated */
        "rjmp 9f\n\t"
        "com r18\n\t"
        "com r19\n\t"
        "com r20\n\t"
        "com r21\n\t"
        "subi r21, 0xFF\n\t"
        "sbci r20, 0xFF\n\t"
        "sbci r19, 0xFF\n\t"
        "sbci r18, 0xFF\n"
        "9:\tsts resp+1, r18\n\t"
        "sts resp+1+1, r19\n\t"
        "sts resp+1+2, r20\n\t"
        "sts resp+1+3, r21\n\t"
        "ret"
        "\n\t.text");
/* The bytes of the value by the type less 1 (a text's length for a text). */
__attribute__((section(".text.high.tables"))) static const uint8_t sizes[6] = {1, 2, 4, 4, 1, 2};

/* Frees the data blocks of the entry and clears its first-block word. */
HIGH static void free_blocks(void)
{
    uint16_t block = entry_word(15);
    while (block) {
        const uint16_t next = ee_word((uint16_t)(block + 2));
        free_text((uint16_t)(block + 1));
        block = next;
    }
    put_word((uint16_t)(FS->entry + 15), 0);
}

/* FS->entry leaves the chain behind FS->prev; its name and its block are freed. */
HIGH static void unlink_entry(void)
{
    put_word(FS->prev, entry_word(0));
    free_text(entry_word(4));
    free_text((uint16_t)(FS->entry - 1));
}

/* The operations of C0 18 built, a bit each from 0x80 (80-87, 89-8B, 8D-94, 97, the typed reads
   98-9B, 9C, A2, A5, A7-A9); 88 is the open of a card program (fs_command answers
   feNotImplemented for the others, before the operation). */
__attribute__((section(".text.high.tables"))) static const uint8_t built[6] = {0xFF, 0xEE, 0x9F, 0x1F, 0xA4, 0x03};

/* The access and mode that the operation op needs of the open file FS->slot (C0 18's SetColumn,
   and a card program's Get to PrintNewLine): a read not write-only access, a write (Put, PutPos,
   WriteLong to PrintNewLine, SetColumn among them) not read-only (feInvalidAccess); Get, GetPos,
   Put and PutPos a Binary or Random file, the others an Input, Output or Append file
   (feInvalidMode). */
_Static_assert((AVR_PCODE_RAM & 0xFF) == 0, "file_mode takes the slot's page as the RAM's");
HIGH static __attribute__((noinline)) uint8_t file_mode(uint8_t op)
{
    /* (In assembly: 64 bytes, where the compiler's code took 72, more than the high code area had.) */
    uint8_t e;
    __asm__("lds r30, %[slot]\n\t"
            "subi r30, -5\n\t"
            "ldi r31, %[page]\n\t"
            "ld r25, Z\n\t"           /* the open-mode byte */
            "ldi r18, 0x08\n\t"       /* a read refuses write-only access */
            "cpi %[op], 0x9D\n\t"
            "brsh 1f\n\t"
            "mov r19, %[op]\n\t"
            "subi r19, 0x93\n\t"
            "cpi r19, 2\n\t"
            "brsh 2f\n"
            "1:\tldi r18, 0x04\n"     /* a write (Put, PutPos, WriteLong to PrintNewLine) read-only access */
            "2:\teor r18, r25\n\t"
            "andi r18, 0x0C\n\t"
            "ldi %[e], %[access]\n\t"
            "breq 4f\n\t"
            "swap r25\n\t"
            "andi r25, 0x0F\n\t"     /* the mode */
            "ldi %[e], %[mode]\n\t"
            "cpi r25, %[binary]\n\t"
            "breq 3f\n\t"
            "cpi r25, %[random]\n\t"
            "breq 3f\n\t"
            "cpi %[op], 0x95\n\t"     /* not Binary or Random: Get, GetPos, Put, PutPos refused */
            "brlo 4f\n\t"
            "rjmp 5f\n"
            "3:\tcpi %[op], 0x95\n\t" /* Binary or Random: the others refused */
            "brsh 4f\n"
            "5:\tldi %[e], 0\n"
            "4:"
            : [e] "=&d"(e)
            : [op] "d"(op), [slot] "i"(&FS->slot), [page] "i"(AVR_PCODE_RAM >> 8),
              [access] "i"(FE_INVALID_ACCESS), [mode] "i"(FE_INVALID_MODE), [binary] "i"(MODE_BINARY),
              [random] "i"(MODE_RANDOM)
            : "r18", "r19", "r25", "r30", "r31");
    return e;
}

/* The operation FS->op, one that is built: the answer's data from `out` on (its length in
   FS->rlen), or a file error. */
HIGH static uint8_t operation(uint8_t* out)
{
    const uint8_t op = FS->op;
    uint8_t e;
    if (op == 0x83) { /* CurDir: the path, each directory's name behind a backslash; the root "\" */
        uint16_t total = 0, at = 0;
        for (uint8_t fill = 0; fill < 2; ++fill) {
            uint16_t dir = current();
            do {
                const uint16_t text = ee_word((uint16_t)(dir + 4));
                const uint8_t n = text ? ee_read(text) : 0;
                if (!fill) {
                    total = (uint16_t)(total + n + 1);
                    /* more than a string holds (and no endless walk up a broken chain) */
                    if (total > 254) return FE_NAME_TOO_LONG;
                } else {
                    at = (uint16_t)(at - n);
                    for (uint8_t i = 0; i < n; ++i) out[at + i] = ee_read((uint16_t)(text + 1 + i));
                    out[--at] = '\\';
                }
                dir = ee_word((uint16_t)(dir + 2));
            } while (dir && dir != ROOT);
            at = total;
        }
        FS->rlen = (uint8_t)total;
        return 0;
    }
    /* the operations on a name (DirFile's comes behind its index, LockFile's behind two keys) */
    if (op == 0xA7) {
        skip(2);
    }
    if (((op < 0x87 && op != 0x85) || op >= 0xA7) && (e = name_dir())) return e;
    if (op == 0x80) { /* MkDir name */
        find();
        return FS->entry ? FE_ALREADY_EXISTS : create(DIR_SIZE);
    }
    if (op == 0x81) { /* RmDir name: an empty directory, not the current one, whose write lock is open */
        if ((e = named_dir()) || (e = lock(8))) return e;
        const uint16_t entry = FS->entry, prev = FS->prev;
        if (entry == current()) return FE_ACCESS_DENIED;
        FS->dir = entry;
        FS->nlen = FS->count = 0;
        scan();
        if (FS->count) return FE_ACCESS_DENIED; /* it holds entries */
        FS->entry = entry;
        FS->prev = prev;
        unlink_entry();
        return 0;
    }
    if (op == 0x82) { /* ChDir name: "" the directory of the name, ".." its parent (the root stays) */
        uint16_t dir = FS->dir;
        if (FS->nlen == 2 && FS->name[0] == '.' && FS->name[1] == '.') {
            const uint16_t parent = ee_word((uint16_t)(dir + 2));
            if (parent) dir = parent;
        } else if (FS->nlen) {
            if ((e = named_dir())) return e;
            dir = FS->entry;
        }
        put_word(CWD, dir);
        return 0;
    }
    if (op >= 0xA7) {
        if ((e = named())) return e;
        if (op == 0xA9) { /* GetAttr name: 0x10 a directory, 0x20 a data file, +1 a closed write lock */
            FS->rlen = answer_word(out, (uint16_t)((is_dir() ? 0x10 : 0x20) | (lock(8) ? 1 : 0)));
            return 0;
        }
        if (op == 0xA8) { /* GetLocks name: the read lock, the write lock, the attribute byte, two zeros */
            for (uint8_t i = 0; i < 7; ++i) out[i] = i < 5 ? ee_read((uint16_t)(FS->entry + 6 + i)) : 0;
            FS->rlen = 7;
            return 0;
        }
        /* LockFile k1 k2 name, the lock byte in P2: bit 2 the read lock, bit 3 the write lock
           (neither: both); bit 4 unlocks (FF 00), else bits 0-1 count the keys: 0 locked against
           every access (FF 01), 1 k1 k1, 2 k1 k2, 3 feBadParameter. A change needs the write lock
           open. */
        const uint8_t b = FS->handle, keys = b & 3;
        uint16_t pair = 0xFF00;
        if ((e = lock(8))) return e;
        if (!(b & 0x10)) {
            if (keys == 3) return FE_BAD_PARAMETER;
            pair = keys ? (uint16_t)(FS_DATA[0] << 8 | FS_DATA[keys - 1]) : 0xFF01;
        }
        if ((b & 0x0C) != 8) put_word((uint16_t)(FS->entry + 6), pair);
        if ((b & 0x0C) != 4) put_word((uint16_t)(FS->entry + 8), pair);
        return 0;
    }
    if (op == 0x84) { /* DirCount pattern */
        FS->count = 0;
        scan();
        FS->rlen = answer_word(out, (uint16_t)-FS->count);
        return 0;
    }
    if (op == 0x85) { /* DirFile index, pattern */
        const uint16_t index = (uint16_t)(FS->name[0] << 8 | FS->name[1]); /* (data shorter: refused below) */
        skip(2);
        if ((e = name_dir())) return e;
        FS->count = index;
        scan();
        if (!FS->entry) return FE_FILE_NOT_FOUND;
        const uint16_t text = entry_word(4);
        FS->rlen = ee_read(text);
        for (uint8_t i = 0; i < FS->rlen; ++i) out[i] = ee_read((uint16_t)(text + 1 + i));
        return 0;
    }
    if (op == 0x86) { /* EraseFile name: a data file that no slot has open */
        if ((e = named_file()) || (e = lock(8))) return e;
        find_slot(FS->entry);
        if (FS->slot <= LAST_SLOT) return FE_FILE_OPEN;
        free_blocks();
        unlink_entry();
        return 0;
    }
    if (op == 0x87) { /* RenameFile: the length of the old name, the old name, the new name */
        if (!FS->nlen) return FE_BAD_FILENAME;
        const uint8_t old = FS->name[0];
        skip(1);
        if (FS->nlen < old) return FE_BAD_FILENAME;
        uint8_t* const fresh = FS->name + old;
        const uint16_t fresh_length = (uint16_t)(FS->nlen - old);
        FS->nlen = old;
        if ((e = name_dir())) return e;
        find();
        if (!FS->entry) return FE_FILE_NOT_FOUND;
        if ((e = lock(8))) return e;
        const uint16_t entry = FS->entry;
        FS->name = fresh;
        FS->nlen = fresh_length;
        if ((e = name_dir())) return e;
        find();
        if (FS->entry) return FE_ALREADY_EXISTS;
        /* a directory moved into itself or below it (met on the walk from the new parent up to the
           root, whose parent is 0) would hang off a ring of parents that the root no longer reaches */
        for (uint16_t dir = FS->dir; dir; dir = ee_word((uint16_t)(dir + 2)))
            if (dir == entry) return FE_RECURSIVE_RENAME;
        FS->entry = entry;
        const uint16_t text = entry_word(4);
        if ((e = put_name())) return e;
        free_text(text);
        return 0;
    }
    if ((op | 1) == 0x89) { /* open: record length (16-bit), name; the open-mode byte in P2 */
        const uint8_t mode_byte = FS->handle, mode = mode_byte >> 4;
        const uint8_t high = FS_DATA[0], low = FS_DATA[1];
        /* a program's (88) Random file: a record length of 1 to 254 (0 or less feBadParameter) */
        if (op == 0x88 && mode == MODE_RANDOM && (high || (uint8_t)(low - 1) > 253))
            return high & 0x80 || !(high | low) ? FE_BAD_PARAMETER : FE_RECORD_TOO_LONG;
        skip(2);
        if ((e = name_dir())) return e;
        find();
        if (!FS->entry) {
            if (mode == MODE_INPUT) return FE_FILE_NOT_FOUND;
            if ((e = create(ENTRY_SIZE))) return e;
        } else {
            if (is_dir()) return FE_ACCESS_DENIED;
            /* the read lock of an open that reads: not Output or Append, nor write-only access */
            if ((mode | 2) != MODE_APPEND && (mode_byte & 0x0C) != 0x08 && (e = lock(6))) return e;
            if (mode == MODE_OUTPUT) {
                if ((e = lock(8))) return e;
                put_word((uint16_t)(FS->entry + 11), 0);
                free_blocks();
            }
        }
        const uint16_t entry = FS->entry;
        find_slot(0);
        if (FS->given) FS->slot = FS->given;
        if (FS->slot > LAST_SLOT) return FE_TOO_MANY_OPEN;
        FS->entry = entry;
        put_word(FS->slot, entry);
        put_word((uint8_t)(FS->slot + 2), mode == MODE_APPEND ? entry_word(11) : 0);
        uint8_t* const at = &RAM(FS->slot + 4);
        at[0] = 1; /* the column */
        at[1] = mode_byte;
        FS->rlen = answer_word(out, FS->handle);
        return 0;
    }
    if (op == 0x8B) { /* CloseAll */
        for (uint8_t at = ee_read(AVR_EEPSYS + AVR_ITEM_FILEINFO); at <= LAST_SLOT; at = (uint8_t)(at + 6))
            put_word(at, 0);
        return 0;
    }
    /* the operations on an open file: the handle in P2 */
    if ((e = slot())) return e;
    if (op == 0x8A) { /* CloseFile */
        put_word(FS->slot, 0);
        return 0;
    }
    if (op == 0xA5) { /* SetColumn: the column (16-bit) of a text file that may be written, 1 to 255 */
        if ((e = file_mode(op))) return e;
        const uint8_t high = FS_DATA[0], low = FS_DATA[1];
        RAM(FS->slot + 4) = high & 0x80 || !(high | low) ? 1 : high ? 255 : low;
        return 0;
    }
    const uint16_t length = entry_word(11);
    if (op == 0x8D || op == 0x8E) { /* FileLength, GetFilepos (from 1): 32-bit */
        out[0] = out[1] = 0;
        answer_word(out + 2, op == 0x8D ? length : (uint16_t)(FS->pos + 1));
        FS->rlen = 4;
        return 0;
    }
    if (op == 0x90) { /* EOF: -1 at or beyond the end, else 0 */
        FS->rlen = answer_word(out, FS->pos < length ? 0 : 0xFFFF);
        return 0;
    }
    if (op == 0x8F || op == 0x92 || op == 0x94) { /* SetFilepos, GetPos, PutPos: a position first */
        if ((e = seek())) return e;
        if (op == 0x8F) return save_position(), 0;
    }
    const uint8_t write = op == 0x93 || op == 0x94 || op == 0xA2; /* Put, PutPos, PrintString */
    if (op == 0x91 || op == 0x92 || op == 0x97) { /* Get, GetPos, Read: Le bytes; fewer left: feReadError */
        FS->name = out;
        FS->nlen = FS->rlen = FS->want;
    }
    /* the typed reads: a type byte (1 a byte, 2 an Integer, 3 a Long, 4 a Single, 5 a text
       behind a length byte, 6 one behind a length word), then the big-endian value, read onto
       the answer: a number made the Long or Single that answers it (typed_number), a text's
       length in front of the text; each part through the transfer below (stage 1 the type, 2 the
       value) */
    uint8_t* const v = out;
    uint8_t stage = 0, type = 0;
    if ((uint8_t)(op - 0x98) < 4) {
        FS->name = v;
        FS->nlen = 1;
        stage = 1;
    }
    if (op == 0x9C) { /* ReadLine: up to the next line feed or the end, 255 bytes at most */
        if (FS->pos >= length) return FE_READ_ERROR;
        uint16_t n = (uint16_t)(length - FS->pos);
        FS->name = out;
        FS->nlen = FS->rlen = n > 255 ? 255 : (uint8_t)n;
    }
more:
    if ((e = transfer(write))) return e;
    if (stage == 1) {
        type = (uint8_t)(v[0] - 1);
        /* ReadLong and ReadSingle take a number, ReadString and ReadBlock a text */
        if (type > 5 || (type >> 2) != (op >> 1 & 1)) return FE_READ_ERROR;
        FS->name = v;
        FS->nlen = ee_read((uint16_t)((uintptr_t)sizes + type));
        stage = 2;
        goto more;
    }
    if (stage == 2) {
        stage = 0;
        if (type < 4) {
            /* a Single for a Long beyond its range (|x| >= 2^31, or not a number) */
            if (!(op & 1) && type == 3 && (v[0] & 0x7F) >= 0x4F) return FE_READ_ERROR;
            typed_number(type, op & 1); /* (v is the answer's first bytes) */
            FS->rlen = 4;
        } else {
            /* more than an answer holds: feRecordTooLong; ReadBlock's length must be Le */
            if (type == 5 && v[0]) return FE_RECORD_TOO_LONG;
            FS->name = out;
            FS->nlen = FS->rlen = v[type - 4];
            if (op == 0x9B && FS->rlen != FS->want) return FE_READ_ERROR;
            goto more;
        }
    }
    if (op == 0x9C) {
        /* the position moves back behind the line feed; the CRs and LFs at the line's end are
           dropped */
        const uint8_t n = FS->rlen;
        uint8_t t = 0;
        while (t < n && out[t++] != '\n') continue;
        FS->pos = (uint16_t)(FS->pos - (uint8_t)(n - t));
        while (t && (out[t - 1] == '\n' || out[t - 1] == '\r')) --t;
        FS->rlen = t;
    }
    if (write && FS->pos > length) put_word((uint16_t)(FS->entry + 11), FS->pos);
    save_position();
    return 0;
}

/* The operation as a guarded task: a broken heap or chain ends it as a P-code error. */
/* (In the operating system's area, in the room behind the entry words.) */
__attribute__((section(".text.low"))) void fs_task(void) { FS->task_error = operation(resp + 1); }

/* Whether the card program has open-file slots (no slot, no file system). */
HIGH static uint8_t has_files(void)
{
    const uint8_t info = ee_read(AVR_EEPSYS + AVR_ITEM_FILEINFO);
    return info >= AVR_PROGRAM_RAM && info <= LAST_SLOT;
}

HIGH void fs_command(uint8_t p1, uint8_t p2, uint16_t lc, uint16_t le)
{
    uint8_t e = FE_NO_FILE_SYSTEM;
    FS->rlen = 0;
    if (has_files()) {
        /* data that reaches the heaps' work bytes, or a read of more than one answer holds */
        e = FE_RECORD_TOO_LONG;
        const uint8_t k = (uint8_t)(p1 - 0x80);
        if (lc <= FS_DATA_MAX && (le < 256 || ((uint8_t)(p1 - 0x91) > 1 && p1 != 0x97)))
            e = FE_NOT_IMPLEMENTED;
        /* an operation built */
        if (e == FE_NOT_IMPLEMENTED && k < 8 * sizeof built && ee_read((uint16_t)((uintptr_t)built + (k >> 3))) >> (k & 7) & 1) {
            FS->op = p1;
            FS->handle = p2;
            FS->given = 0;
            FS->name = FS_DATA;
            FS->nlen = lc;
            FS->want = (uint8_t)le;
            REG_SP = AVR_PROGRAM_RAM; /* the room of a typed number (free between commands) */
            run_flags &= (uint8_t)~AVR_RUN_FAILED;
            pcode_run(TASK_FILE_SYSTEM);
            e = FS->task_error;
            if (run_flags & AVR_RUN_FAILED)
                e = RAM(AVR_SV_PCODE_ERROR) == PC_OUT_OF_MEMORY ? FE_OUT_OF_MEMORY : FE_BAD_FILE_CHAIN;
        }
    }
    /* the status byte, then the data, whatever Le asks */
    if (e) FS->rlen = 0;
    resp[0] = e;
    resp_len = (uint16_t)(FS->rlen + 1);
    resp[resp_len] = 0x90;
    resp[resp_len + 1] = 0;
}

#if AVR_FS_PROGRAM_CALLS
/* ---- The file calls of card programs ---------------------------------------------------------- */


/* The name or bytes of the string reference at `ref` into the command buffer from `skip` (at most
   FS_DATA_MAX) on (as much as it holds: feRecordTooLong for more when `bytes`, else the name is
   cut there). */
HIGH static uint8_t take_text(uint8_t ref, uint8_t skip, uint8_t bytes)
{
    const struct text t = text_of((struct text){ram_word((uint8_t)(ref + 1)), RAM(ref)});
    uint8_t n = (uint8_t)(FS_DATA_MAX - skip);
    if (t.length <= n) n = t.length;
    else if (bytes) return FE_RECORD_TOO_LONG;
    FS->name = FS_DATA;
    FS->nlen = (uint16_t)(skip + n);
    uint8_t* to = FS_DATA + skip;
    uint16_t at = t.at;
    for (; n; --n) *to++ = memory_byte(at++);
    return 0;
}

/* The calls from 0x80, each by 6 bytes (offsets below the program's SP before the call): the
   change of the SP, the place of its number (NONE: no number; READ: a read into the string
   variable on top; MINUS: -1 by default, else 0; LONG: 32-bit), of the file number, of the name
   or bytes (a string reference; BYTES: bytes to write, which must fit), of the length to read
   (BEHIND instead: a byte behind the call, the open-mode or lock byte, is the operation's P2) and
   of the bytes that go in front of the name (a position, an index, the record length; their
   count in the high nibble). */
#define NONE  0x80
#define READ  0x40
#define MINUS 0x20
#define LONG  0x10
#define BYTES 0x80
#define BEHIND 0x80
#define CALL(change, result, file, text, length, front, n) change, result, file, text, length, (n) << 4 | (front)
__attribute__((section(".text.high.tables"))) static const uint8_t calls[41][6] = {
    {CALL(-3, NONE, 0, 3, 0, 0, 0)},         /* 80 MkDir name */
    {CALL(-3, NONE, 0, 3, 0, 0, 0)},         /* 81 RmDir name */
    {CALL(-3, NONE, 0, 3, 0, 0, 0)},         /* 82 ChDir name */
    {CALL(-3, NONE | READ, 0, 0, 0, 0, 0)},  /* 83 CurDir string variable */
    {CALL(-1, 3, 0, 3, 0, 0, 0)},            /* 84 DirCount pattern; A9 GetAttr name */
    {CALL(-8, NONE | READ, 0, 6, 0, 8, 2)},  /* 85 DirFile index, pattern, string variable */
    {CALL(-3, NONE, 0, 3, 0, 0, 0)},         /* 86 EraseFile name */
    {CALL(-6, NONE, 0, 0, 0, 0, 0)},         /* 87 RenameFile old name, new name */
    {CALL(-7, NONE, 7, 3, BEHIND, 5, 2)},    /* 88 OpenFile file, record length, name */
    {CALL(-3, 5 | MINUS, 0, 3, BEHIND, 5, 2)}, /* 89 OpenFreeFile record length, name */
    {CALL(-2, NONE, 2, 0, 0, 0, 0)},         /* 8A CloseFile file */
    {CALL(0, NONE, 0, 0, 0, 0, 0)},          /* 8B CloseAll */
    {CALL(2, 0, 0, 0, 0, 0, 0)},             /* 8C FreeFile */
    {CALL(2, 2 | LONG | MINUS, 2, 0, 0, 0, 0)}, /* 8D FileLength file */
    {CALL(2, 2 | LONG, 2, 0, 0, 0, 0)},      /* 8E GetFilepos file */
    {CALL(-6, NONE, 6, 0, 0, 4, 4)},         /* 8F SetFilepos file, position */
    {CALL(0, 2 | MINUS, 2, 0, 0, 0, 0)},     /* 90 EOF file */
    {CALL(-7, NONE | READ, 7, 0, 5, 0, 0)},  /* 91 Get file, length, string variable */
    {CALL(-11, NONE | READ, 11, 0, 5, 9, 4)}, /* 92 GetPos file, position, length, string variable */
    {CALL(-5, NONE, 5, BYTES | 3, 0, 0, 0)}, /* 93 Put file, String */
    {CALL(-9, NONE, 9, BYTES | 3, 0, 7, 4)}, /* 94 PutPos file, position, String */
    {CALL(0, NONE, 0, 0, 0, 0, 0)},          /* 95 StartInput file (kept) */
    {CALL(0, 2, 0, 0, 0, 0, 0)},             /* 96 EndInput file: the count in its place */
    {CALL(-7, NONE | READ, 5, 0, 7, 0, 0)},  /* 97 Read length, file, string variable */
    {CALL(4, 0 | LONG, 2, 0, 0, 0, 0)},      /* 98 ReadLong file (kept) */
    {CALL(4, 0 | LONG, 2, 0, 0, 0, 0)},      /* 99 ReadSingle file (kept) */
    {CALL(-3, NONE | READ, 5, 0, 0, 0, 0)},  /* 9A ReadString file (kept), string variable */
    {CALL(-3, NONE | READ, 5, 0, BEHIND, 0, 0)}, /* 9B ReadBlock file (kept), length, address */
    {CALL(-5, NONE | READ, 5, 0, 0, 0, 0)},  /* 9C ReadLine file, string variable */
    {CALL(-4, NONE, 6, 0, 0, 4, 4)},         /* 9D WriteLong file (kept), Long */
    {CALL(-4, NONE, 6, 0, 0, 4, 4)},         /* 9E WriteSingle file (kept), Single */
    {CALL(-3, NONE, 5, BYTES | 3, 0, 0, 0)}, /* 9F WriteString file (kept), String */
    {CALL(-4, NONE, 6, 0, 0, 4, 4)},         /* A0 PrintLong file (kept), Long */
    {CALL(-4, NONE, 6, 0, 0, 4, 4)},         /* A1 PrintSingle file (kept), Single */
    {CALL(-3, NONE, 5, BYTES | 3, 0, 0, 0)}, /* A2 PrintString file (kept), String */
    {CALL(-2, NONE, 4, 0, 0, 2, 2)},         /* A3 PrintSpaces file (kept), count */
    {CALL(0, NONE, 2, 0, 0, 0, 0)},          /* A4 PrintTab file (kept) */
    {CALL(-2, NONE, 4, 0, 0, 2, 2)},         /* A5 SetColumn file (kept), column */
    {CALL(0, NONE, 2, 0, 0, 0, 0)},          /* A6 PrintNewLine file (kept) */
    {CALL(-5, NONE, 0, 3, BEHIND, 5, 2)},    /* A7 LockFile two key bytes, name */
    {CALL(-5, NONE | READ, 0, 5, 0, 0, 0)},  /* A8 GetLocks name, address */
};
#define SKIPPED 0xFF /* call_arguments: an input item skipped (no file error) */
#define CALL_BYTE(row, field) ee_read((uint16_t)((row) + (field)))

/* The arguments of the call from SP `s` into the operation's inputs; their file error. */
HIGH static uint8_t call_arguments(uint8_t number, uint8_t s, uint16_t row)
{
    uint8_t e;
    /* an input item is skipped once an earlier one of its statement failed */
    if ((uint8_t)(number - 0x98) < 4 && RAM(IN_COUNT) & 0x80) return SKIPPED;
    const uint8_t file = CALL_BYTE(row, 2), text = CALL_BYTE(row, 3), length = CALL_BYTE(row, 4);
    const uint8_t front = CALL_BYTE(row, 5), n = front >> 4;
    if (number == 0x87) { /* RenameFile: neither name empty; the old one's length first */
        if (!RAM(s - 6) || !RAM(s - 3)) return FE_BAD_FILENAME;
        take_text((uint8_t)(s - 6), 1, 0); /* in place behind its length, the new one behind it */
        const uint8_t old = (uint8_t)(FS->nlen - 1);
        FS_DATA[0] = old;
        take_text((uint8_t)(s - 3), (uint8_t)(old + 1), 0);
        return 0;
    }
    if (number == 0x85 && (int16_t)ram_word((uint8_t)(s - 8)) < 1) return FE_BAD_FILENUM;
    if (file) {
        /* a file number 1 to 32; OpenFile: its slot, which must be free */
        const uint16_t value = ram_word((uint8_t)(s - file));
        FS->handle = (uint8_t)value;
        if ((uint16_t)(value - 1) >= 32) return FE_BAD_FILENUM;
        if (number == 0x88) {
            if (!slot()) return FE_FILE_OPEN;
            FS->given = FS->slot;
        } else if ((uint8_t)(number - 0x91) < 0x16) {
            /* the calls on an open file's data (Get to PrintNewLine): its access and mode; a read
               puts the column back to 1 (a write after anything but a write starts there) */
            if ((e = slot()) || (e = file_mode(number))) return e;
            if (number < 0x9D && (uint8_t)(number - 0x93) > 1) RAM(FS->slot + 4) = 1;
        }
    }
    if (number == 0x89) FS->op = 0x88; /* the opens of a program: 88 */
    for (uint8_t i = 0; i < n; ++i) FS_DATA[i] = RAM(s - (front & 0x0F) + i);
    FS->name = FS_DATA;
    FS->nlen = n;
    if (text && (e = take_text((uint8_t)(s - (text & 0x7F)), n, text & BYTES))) return e;
    if (length & BEHIND) {
        if (number != 0x9B) FS->handle = FS->want; /* the open-mode or lock byte as P2 */
    } else if (length) {
        const int16_t wanted = (int16_t)ram_word((uint8_t)(s - length));
        if (wanted < 0) return FE_READ_ERROR;
        if (wanted > 254) return FE_RECORD_TOO_LONG;
        FS->want = (uint8_t)wanted;
    }
    return 0;
}

/* Writes the n bytes at p to the open file as Put does (nothing for none). */
HIGH static uint8_t put_text(uint8_t* p, uint8_t n)
{
    if (!n) return 0;
    FS->name = p;
    FS->nlen = n;
    FS->op = 0xA2;
    return operation(resp + 1);
}

/* StartInput to PrintNewLine, their arguments taken and their file checked (call_arguments): the
   input count; the reads and SetColumn as the operations of C0 18; the typed writes, a type byte
   in front of the value (1 a byte 0-255, 2 another Integer, 3 a Long, 4 a Single, big-endian; 5
   a length byte and the text); the prints, whose text moves the column of the slot: behind the
   last line feed of the text, else the column plus its length, and past 255 back by steps of 14
   (which keeps the tab stops); a tab goes to the next column 14 k + 1. Their file error. */
HIGH static uint8_t text_call(uint8_t op)
{
    uint8_t* p = FS_DATA;
    uint8_t n = (uint8_t)FS->nlen, spaces = 0;
    if (op == 0x95) { /* StartInput */
        RAM(IN_COUNT) = 0;
        return 0;
    }
    if (op == 0x96) { /* EndInput: the items read (before one failed) */
        uint8_t count = RAM(IN_COUNT);
        if (count & 0x80) count = (uint8_t)~count;
        RAM(IN_COUNT) = resp[2] = count;
        resp[1] = 0;
        FS->rlen = 2;
        return 0;
    }
    if (op < 0x9D || op == 0xA5) return operation(resp + 1);
    if (op < 0xA0) {
        uint8_t type = 4, size = 4;
        if (op == 0x9D) { /* the shortest form of the Long */
            type = 3;
            if (p[0] == p[1] && p[0] == (uint8_t)((int8_t)p[2] >> 7)) {
                type = 2;
                size = 2;
                if (!(p[0] | p[2])) type = size = 1;
            }
            p += 4 - size;
        }
        if (op == 0x9F) { /* a card string has at most 254 bytes */
            *--p = n;
            type = 5;
            size = (uint8_t)(n + 1);
        }
        *--p = type;
        return put_text(p, (uint8_t)(size + 1));
    }
    const uint8_t column = (uint8_t)(FS->slot + 4);
    if (op < 0xA2) {
        /* PrintLong and PrintSingle: the text of STRL$ or STRR$ (worked out in the popped bytes
           and the 13 above them; a destination at address 0 stores it nowhere) */
        const uint8_t sp = (uint8_t)(FS->top + 4);
        if ((uint16_t)(sp + 9) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
        RAM(sp + 1) = RAM(sp + 2) = 0;
        REG_SP = (uint8_t)(sp + 3);
        string_store(op & 1 ? OP_STRR_S : OP_STRL_S);
        n = WORK->a.length;
        p = FS_DATA + 1;
        const uint8_t* const t = &RAM(WORK->a.at);
        for (uint8_t i = 0; i < n; ++i) p[i] = t[i];
        /* a space behind, and one in front unless it starts with "-" */
        p[n++] = ' ';
        if (*p != '-') {
            *--p = ' ';
            ++n;
        }
    }
    uint16_t col = RAM(column);
    if (op == 0xA3) { /* PrintSpaces: the count limited to 0 to 255 */
        spaces = p[0] & 0x80 ? 0 : p[0] ? 255 : p[1];
        n = 0;
    }
    if (op == 0xA4) { /* PrintTab */
        uint16_t k = (uint16_t)(col + 13);
        while (k >= 14) k = (uint16_t)(k - 14);
        spaces = (uint8_t)(14 - k);
    }
    if (op == 0xA6) { /* PrintNewLine */
        *p = '\n';
        n = 1;
    }
    for (uint8_t i = 0; i < n; ++i) col = p[i] == '\n' ? 1 : (uint16_t)(col + 1);
    col = (uint16_t)(col + spaces);
    while (col > 255) col = (uint16_t)(col - 14);
    RAM(column) = (uint8_t)col;
    uint8_t e = put_text(p, n);
    while (!e && spaces) {
        const uint8_t k = spaces > 128 ? 128 : spaces;
        for (uint8_t i = 0; i < k; ++i) FS_DATA[i] = ' ';
        e = put_text(FS_DATA, k);
        spaces = (uint8_t)(spaces - k);
    }
    return e;
}

/* The call's arguments taken and its number's defaults set (the stack already moved); its file
   error. */
static __attribute__((noinline)) HIGH uint8_t call_begin(uint8_t number)
{
    const uint8_t s = REG_SP;
    FS->op = number;
    /* WriteSingle and PrintSingle take their Single as the Single instructions do, before the
       file: infinity or not a number is pcInvalidReal */
    if ((number == 0x9E || number == 0xA1) && (uint8_t)(RAM(s - 4) << 1 | RAM(s - 3) >> 7) == 0xFF)
        pcode_fail(PC_INVALID_REAL);
    /* the row (GetAttr shares DirCount's) */
    if (number == 0xA9) number = 0x84;
    const uint16_t row = (uint16_t)((uintptr_t)calls + 6 * (uint8_t)(number - 0x80));
    const int8_t change = (int8_t)CALL_BYTE(row, 0);
    const uint8_t result = CALL_BYTE(row, 1);
    const uint16_t top = (uint16_t)(s + change);
    /* (twice the room: a typed number is worked out in 8 bytes) */
    if (change > 0 && (uint16_t)(s + 2 * change) >= stack_guard) pcode_fail(PC_STACK_OVERFLOW);
    const uint8_t at = (uint8_t)(s - (result & 0x0F)), size = result & LONG ? 4 : 2;
    for (uint8_t i = 0; i < 3; ++i) FS->ref[i] = RAM(s - 3 + i);
    /* GetLocks: its 7 bytes into the fixed-length string of 7 bytes at the address on top */
    if (number == 0xA8) FS->ref[0] = 7;
    FS->given = 0;
    FS->want = FS->rlen = 0;
    if (CALL_BYTE(row, 4) & BEHIND) { /* the open-mode or lock byte behind the call */
        FS->want = ee_read(REG_PC);
        REG_PC = (uint16_t)(REG_PC + 1);
    }
    uint8_t e = has_files() ? call_arguments(number, s, row) : FE_NO_FILE_SYSTEM;
    /* the defaults, over the arguments taken */
    if (!(result & NONE))
        for (uint8_t i = 0; i < size; ++i) RAM(at + i) = result & MINUS ? 0xFF : 0;
    if (!e && number == 0x8C) { /* FreeFile: the first free slot's handle (one past the slots for none) */
        find_slot(0);
        RAM(at + 1) = FS->handle;
    }
    FS->top = (uint8_t)top;
    FS->result = result;
    return e;
}

/* The call's result from its file error e: FileError, the number, a read's text. */
static __attribute__((noinline)) HIGH uint16_t call_end(uint8_t number, uint8_t e)
{
    const uint8_t result = FS->result;
    const uint8_t top = FS->top, at = (uint8_t)(REG_SP - (result & 0x0F));
    const uint8_t size = result & LONG ? 4 : 2;
    REG_SP = top;
    /* an input item read counts; one that fails leaves the count's complement (negative) */
    if ((uint8_t)(number - 0x98) < 4 && e != SKIPPED)
        RAM(IN_COUNT) = e ? (uint8_t)~RAM(IN_COUNT) : (uint8_t)(RAM(IN_COUNT) + 1);
    if (e) {
        /* FileError := the file error (feTooManyOpenFiles as the terminal sees the card's refusal),
           unless it holds an earlier one (or the item was skipped); a string variable is emptied */
        if (!RAM(AVR_SV_FILE_ERROR) && e != SKIPPED)
            RAM(AVR_SV_FILE_ERROR) = e == FE_TOO_MANY_OPEN ? FE_TOO_MANY_CARD_FILES : e;
        FS->rlen = 0;
    } else if (!(result & NONE) && number != 0x8C) {
        for (uint8_t i = 0; i < size; ++i) RAM(at + i) = resp[1 + FS->rlen - size + i];
    }
    if (!(result & READ)) return 0;
    /* a read: the string variable's reference on the stack, the bytes in the operating system's
       EEPROM bytes */
    const uint8_t sp = (uint8_t)top;
    for (uint8_t i = 0; i < 3; ++i) RAM(sp + i) = FS->ref[i];
    if (FS->rlen) put_bytes(FS_ANSWER_BUFFER, resp + 1, FS->rlen);
    return (uint16_t)(FS->rlen << 8 | sp);
}

/* The call in three steps, so that the operation runs on a shallow frame. */
HIGH uint16_t fs_call(uint8_t number)
{
    uint8_t e = call_begin(number);
    if (!e && number != 0x8C) e = (uint8_t)(number - 0x95) < 0x12 ? text_call(number) : operation(resp + 1);
    return call_end(number, e);
}
#endif
