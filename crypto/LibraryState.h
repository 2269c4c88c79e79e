// The library state of a terminal machine that lives between library calls: the running hash
// contexts of the SHA and MD5 libraries. It is created, initialised, the first time a library of
// a machine needs it, is owned by the machine and is not touched by a program reset.
#pragma once

#include "cardcomm/Sha1.h"
#include "crypto/Md5.h"
#include "crypto/Sha2.h"
#include "machine/TerminalMachine.h"

struct CryptoLibraryState : machine::TerminalMachine::LibraryStateBase {
    CryptoLibraryState();

    Sha1Context sha1;
    SHA256 sha256;
    SHA256 sha224;
    SHA512 sha384;
    SHA512 sha512;
    MD5 md5;
};

// The state of one library (its call code) of the machine, created on first use. Each machine
// and each library has its own.
CryptoLibraryState& LibraryState(machine::TerminalMachine& machine, uint8_t library);

// Installs the SHA (0xC2), MD5 (0xC5) and BigInt (0xCF) libraries in the terminal machine's
// library table. Call once at start-up, before a machine runs.
void RegisterCryptoLibraries();
