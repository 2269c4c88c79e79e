// The library state of a terminal machine that lives between library calls: the running hash
// contexts of the SHA and MD5 libraries. It is created, initialised, the first time a library of
// a machine needs it, is owned by the machine and is not touched by a program reset.
#pragma once

#include "cardcomm/Des.h"
#include "cardcomm/Md5.h"
#include "cardcomm/Omac.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"
#include "machine/TerminalMachine.h"

namespace crypto {

struct CryptoLibraryState : machine::TerminalMachine::LibraryStateBase {
    CryptoLibraryState();
    // The running hashes may be keyed by the program: wiped when the machine frees them.
    ~CryptoLibraryState() override;

    cardcomm::SHA1 sha1;
    cardcomm::SHA256 sha256;
    cardcomm::SHA224 sha224;
    cardcomm::SHA384 sha384;
    cardcomm::SHA512 sha512;
    cardcomm::MD5 md5;

    // The MAC in progress of the Crypto library (mode word 0: none) and the second key of the
    // two-key MAC mode.
    uint16_t macMode = 0;
    cardcomm::DES macDes;
    cardcomm::Rijndael macAes;
    cardcomm::OMAC macOmac;
    uint8_t macSecondKey[32] = {};
};

// The state of one library (its call code) of the machine, created on first use. Each machine
// and each library has its own.
CryptoLibraryState& LibraryState(machine::TerminalMachine& machine, uint8_t library);

// Installs the SHA (0xC2), EC161 (0xC3), RSA (0xC4), MD5 (0xC5), IDEA (0xC6), AES (0xC7), EC167
// (0xC8), OMAC (0xCA), EAX (0xCB), EC211 (0xCC), ECp (0xCD), TLVLib (0xCE), BigInt (0xCF) and
// Crypto (0xD0) libraries in the terminal machine's library table. Call once at start-up,
// before a machine runs.
void RegisterCryptoLibraries();

}  // namespace crypto
