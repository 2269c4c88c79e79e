// The built-in boot ROMs of the Theseus Gold 96, CipherGold 96 "3G" and CipherGold 128 chips and
// the CipherGold 128's initial OTP block. They are our own, small on purpose: they bring the chip
// into system mode and hand control to the card operating system in OTP.
//
// Boot ROM (every model; the rest of the ROM is 0x00):
//   0000  75 A9 01   mov  0xA9,#0x01  ; reset: a software interrupt (SINT) enters system mode
//                                     ; and the interrupt controller vectors to 0x0003
//   0003  02 00 30   ljmp 0x0030      ; SINT vector: the system entry
//   000B  02 80 0B   ljmp 0x800B      ; timer 0, source 2, timer 1, serial and programming
//   0013  02 80 13   ljmp 0x8013      ; vectors: on to the card operating system's own vector
//   001B  02 80 1B   ljmp 0x801B      ; at the same offset of OTP (the system code window
//   0023  02 80 23   ljmp 0x8023      ; shows OTP from 0 at 0x8000)
//   002B  02 80 2B   ljmp 0x802B
//   0030  75 A9 00   mov  0xA9,#0x00  ; system entry: the request is cleared (system mode
//                                     ; stays while the interrupt is being served)
// Gold 96 and CipherGold 96 "3G":
//   0033  02 80 00   ljmp 0x8000      ; the card operating system at OTP address 0
// CipherGold 128:
//   0033  75 9A 00   mov  0x9A,#0x00  ; CBS 0: the code window 0x8000-0xFFFF shows OTP from 0
//   0036  02 80 00   ljmp 0x8000
//
// The card operating system thus runs in system mode, as the software interrupt being served.
//
// Initial OTP block of the CipherGold 128 (80 bytes at OTP address 0, 0xFF where not listed),
// in place until a card operating system is loaded over it:
//   0000  02 80 03   ljmp 0x8003      ; the operating system's entry
//   0003  80 FE      sjmp $           ; no operating system: the chip idles here
//   000B  32         reti             ; its interrupt vectors return at once (also 0013, 001B,
//                                     ; 0023, 002B)
#pragma once

#include <cstddef>
#include <cstdint>

namespace cardsim {

constexpr size_t kGold96RomSize = 0x600;
constexpr size_t kCipherGoldRomSize = 0x400;
constexpr size_t kCipherGold128OtpBlockSize = 80;

// Fills a ROM buffer of `size` bytes with the boot ROM; `cipherGold128` chooses its system entry.
void FillTheseusBootRom(uint8_t* rom, size_t size, bool cipherGold128);
// Writes the initial OTP block (kCipherGold128OtpBlockSize bytes).
void FillCipherGold128OtpBlock(uint8_t* otp);

}  // namespace cardsim
