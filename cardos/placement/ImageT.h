/* Placement of image T (the Sorvik card on the Theseus Gold 48), in the form of ImageB.h. The boot
 * code lies in the chip's 1 KB ROM (RESET at 0, the input flush on its last byte), the rest in
 * the OTP code from 0xC000: the fetch block first, then the other areas in this order, each from
 * its base (the image tool refuses an overlap). The modules keep their own areas. */
#ifndef CARDOS_PLACEMENT_IMAGET_H
#define CARDOS_PLACEMENT_IMAGET_H

#define CARDOS_T_BASE_RESET     0x0000
#define CARDOS_T_BASE_FLUSH     0x03FF
#define CARDOS_T_BASE_FETCH     0xC000
#define CARDOS_T_BASE_OSLOW     0xC800
#define CARDOS_T_BASE_PCROM     0xCD10
#define CARDOS_T_BASE_OSCODE    0xD010
#define CARDOS_T_BASE_OSHIGH    0xF420
#define CARDOS_T_BASE_FTEXT     0x8000
#define CARDOS_T_CODE_AREA      OSCODE

#define CARDOS_T_PLACE_link       RXCODE=RESET RXPIECE=RESET RXIFS=RESET RXATR=RESET RXECHO=RESET
#define CARDOS_T_PLACE_command    RXCODE=RESET
#define CARDOS_T_PLACE_oscommands RXCODE=RESET RXGATE=RESET RXPIECE=RESET
#define CARDOS_T_PLACE_secure     RXCODE=RESET
/* The rename's check behind OSLOW: the OTP's end has room only for its call. */
#define CARDOS_T_PLACE_fs         RENAME_AREA=OSLOW

#endif
