/* Placement of image M (the Pluvane card on the Theseus Gold 96), in the form of ImageB.h: image
 * T's areas, the boot code at OTP address 0 where the chip's boot ROM enters it, the input flush
 * on byte 0x03FF, the rest in the OTP code from 0xC000. OSLOW is a few bytes longer than image
 * T's (the chip layer tells the requests apart and flips the EEPROM addresses), and OSHIGH starts
 * a little higher (the hooks of the applications' runs in OSCODE). The code of the
 * multi-application card (MAPP) lies in the OTP behind the boot code, below the EEPROM window;
 * the text of Singles (FTEXT) in the OTP under the EEPROM window, as on image T. */
#ifndef CARDOS_PLACEMENT_IMAGEM_H
#define CARDOS_PLACEMENT_IMAGEM_H

#define CARDOS_M_BASE_RESET     0x0000
#define CARDOS_M_BASE_FLUSH     0x03FF
#define CARDOS_M_BASE_FETCH     0xC000
#define CARDOS_M_BASE_OSLOW     0xC800
#define CARDOS_M_BASE_PCROM     0xCD50
#define CARDOS_M_BASE_OSCODE    0xD050
#define CARDOS_M_BASE_OSHIGH    0xF440
#define CARDOS_M_BASE_MAPP      0x0400
#define CARDOS_M_BASE_FTEXT     0x8000
#define CARDOS_M_CODE_AREA      OSCODE

/* The rename's check behind OSLOW, as on image T. */
#define CARDOS_M_PLACE_fs         RENAME_AREA=OSLOW

#endif
