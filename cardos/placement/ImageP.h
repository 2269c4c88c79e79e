/* Placement of image P (the Sorvik card on the P5CC072), in the form of ImageB.h. The chip runs
 * its code bank from 0x800000; the image lies at the bank's offsets: the reset jump at 0, the
 * input flush behind it, nothing on the watch entry (0x80) and the returning ROM entries
 * (0xC0-0xF8), the other areas from 0x100 in this order, each from its base (the image tool
 * refuses an overlap), all below 0x8000: the text of Singles (FTEXT, the module floattext) last.
 * The modules keep their own areas. */
#ifndef CARDOS_PLACEMENT_IMAGEP_H
#define CARDOS_PLACEMENT_IMAGEP_H

#define CARDOS_P_BASE_RESET     0x0000
#define CARDOS_P_BASE_FLUSH     0x0003
#define CARDOS_P_BASE_OSLOW     0x0100
#define CARDOS_P_BASE_FETCH     0x0800
#define CARDOS_P_BASE_PCROM     0x1000
#define CARDOS_P_BASE_OSCODE    0x1400
#define CARDOS_P_BASE_OSHIGH    0x4000
#define CARDOS_P_BASE_FTEXT     0x5000
#define CARDOS_P_CODE_AREA      OSCODE

#define CARDOS_P_PLACE_link       RXCODE=OSCODE RXPIECE=OSCODE RXIFS=OSCODE RXATR=OSCODE RXECHO=OSCODE
#define CARDOS_P_PLACE_command    RXCODE=OSCODE
#define CARDOS_P_PLACE_oscommands RXCODE=OSCODE RXGATE=OSCODE RXPIECE=OSCODE
#define CARDOS_P_PLACE_secure     RXCODE=OSCODE

#endif
