/* The link of our card operating system on the AT90SC3232C. Code addresses: the ROM's boot stub at
   0, the operating system in EEPROM code space 0x12000-0x17FFF (data 0x2000-0x7FFF), the card's
   EEPROM contents at 0x18000 (data 0x8000). Constants follow the code and are linked at their data
   addresses (data 0x2000 + offset = code 0x12000 + offset), where ee_read reaches them. Variables
   lie in the crypto RAM from data 0x100, below the hardware stack. Initialised variables are not
   supported (nothing copies them): the build check refuses a .data section.
   The code of .text.high (the card file system) lies above the card program's area and the
   simulated card's state number behind it, from __os_high_first (AVR_HIGH_CODE_FIRST of
   AvrCardLayout.h, given by the build) up to data 0x9FBE. */
OUTPUT_FORMAT("elf32-avr", "elf32-avr", "elf32-avr")
OUTPUT_ARCH(avr:31)
ENTRY(avr_reset_entry)

MEMORY
{
    rom (rx)    : ORIGIN = 0x00000, LENGTH = 32
    oscode (rx) : ORIGIN = 0x12000, LENGTH = 0x6000
    cardee (r)  : ORIGIN = 0x18000, LENGTH = 0x2000
    osram (rw!x): ORIGIN = 0x800100, LENGTH = 0x300
}

SECTIONS
{
    .boot : { KEEP(*(.boot)) } > rom
    /* The entry words up to the programming wait's return, then code placed in the room below the
       reset entry (.text.low), the reset entry and code placed in the room up to the stub's second
       jump (.text.mid), then the second jump at its word. */
    .entries : { KEEP(*(.entries)) *(.text.low) } > oscode
    ASSERT(. <= 0x125EA, "the code below the reset entry runs into it")
    .entrieshigh 0x125EA : { KEEP(*(.entries.high)) *(.text.mid) } > oscode
    ASSERT(. <= 0x1267E, "the code behind the reset entry runs into the second entry")
    .entriessecond 0x1267E : { KEEP(*(.entries.second)) } > oscode
    .text : { *(.text) *(.text.[!h]*) } > oscode
    __os_code_end = .;
    .rodata (__os_code_end - 0x10000 + 0x800000) : AT(__os_code_end)
    {
        *(.rodata) *(.rodata.*)
    }
    __os_end = __os_code_end + SIZEOF(.rodata);
    ASSERT(__os_end <= 0x18000, "the operating system runs past its EEPROM code area")
    .cardeeprom : { KEEP(*(.cardeeprom)) } > cardee
    .texthigh (__os_high_first + 0x10000) : { *(.text.high) *(.text.high.*) } > cardee
    __os_high_end = .;
    ASSERT(__os_high_first >= 0x8000 + SIZEOF(.cardeeprom), "the high code area overlaps the card EEPROM's first bytes")
    ASSERT(__os_high_end <= 0x19FBF, "the high code runs past 0x9FBE")
    .data : { *(.data) *(.data.*) } > osram
    .bss : { __bss_start = .; *(.bss) *(.bss.*) *(COMMON) __bss_end = .; } > osram
    __ram_end = .;
    /DISCARD/ : { *(.comment) *(.note*) }
}
