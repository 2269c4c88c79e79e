/*
 * Binds run-time libraries by name and carries out the SHA-1 library's functions. BindLibrary
 * chooses the dispatcher and copies the addresses of numbered data items from the record into the
 * machine; CallLibrary then hands a function number to that dispatcher, which for SHA-1 leads
 * through Sha1Dispatcher to Sha1LibraryCall. String arguments and digests pass through the
 * machine's stringBuffer and overwrite it. Sha1Random relies on the seed and counter addresses
 * that the SHA-1 binding sets.
 */
#include "oldrunner/Libraries.h"

#include "oldrunner/TerminalMachine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

namespace oldrunner {

namespace {

constexpr std::array<std::string_view, 7> kLibraryNames = {"MISC", "MATH", "SHA-1", "SHA-1L",
                                                           "EC-160", "EC-161", "IDEA"};

// The first entry with the number wins; when there is none, the address is left unset and must not
// be used.
bool FindItem(const LibraryData& record, uint16_t number, uint16_t& address) {
    for (const auto& entry : record.entries)
        if (entry.function == number) {
            address = entry.address;
            return true;
        }
    return false;
}

int Sha1Dispatcher(TerminalMachine& machine, uint16_t function) {
    return machine.Sha1LibraryCall(function);
}

// The libraries whose binding needs the library error word (item 0).
int BindErrorWord(TerminalMachine& machine, const LibraryData& record) {
    uint16_t address;
    if (!FindItem(record, 0, address)) return kLoadLibraryDataMissing;
    machine.errorWordAddress = address;
    machine.hasErrorWord = true;
    return kLoadOk;
}

}  // namespace

bool IsKnownLibrary(std::string_view name) {
    return std::find(kLibraryNames.begin(), kLibraryNames.end(), name) != kLibraryNames.end();
}

int BindLibrary(TerminalMachine& machine, std::string_view name, LibraryData& record) {
    if (!IsKnownLibrary(name)) return kLoadUnknownLibrary;
    if (name == "SHA-1" || name == "SHA-1L") {
        record.dispatcher = Sha1Dispatcher;
        uint16_t seed, counter;
        // Both items are looked up before the machine is touched, so a missing one leaves its
        // SHA-1 addresses and flags as they were.
        if (!FindItem(record, 100, seed) || !FindItem(record, 101, counter))
            return kLoadLibraryDataMissing;
        machine.sha1SeedAddress = seed;
        machine.sha1CounterAddress = counter;
        machine.hasSha1Seed = machine.hasSha1Counter = true;
        return kLoadOk;
    }
    if (name == "MISC" || name == "MATH" || name == "IDEA") {
        record.dispatcher = name == "MISC" ? MiscLibrary() : name == "MATH" ? MathLibrary() : IdeaLibrary();
        return BindErrorWord(machine, record);
    }
    // EC-160 and EC-161: items 0 (error word), 1 (private key) and 2 (public key).
    const bool ec160 = name == "EC-160";
    record.dispatcher = ec160 ? Ec160Library() : Ec161Library();
    uint16_t privateKey, publicKey;
    if (!FindItem(record, 1, privateKey) || !FindItem(record, 2, publicKey)) return kLoadLibraryDataMissing;
    // The key addresses are stored only after the error word is bound, so a failure on any of the
    // three items leaves the machine unchanged.
    const int bound = BindErrorWord(machine, record);
    if (bound != kLoadOk) return bound;
    (ec160 ? machine.ec160PrivateAddress : machine.ec161PrivateAddress) = privateKey;
    (ec160 ? machine.ec160PublicAddress : machine.ec161PublicAddress) = publicKey;
    return kLoadOk;
}

int TerminalMachine::CallLibrary(const LibraryData& library, uint16_t function) {
    // A library that was never bound has no dispatcher and ends in a P-code error instead of an
    // empty call.
    if (!library.dispatcher) return Raise(pcBadLibraryCall);
    return library.dispatcher(*this, function);
}

int TerminalMachine::Sha1LibraryCall(uint16_t function) {
    // refAt is the stack address of a three-byte string reference: one byte, then a word. The
    // digest goes into stringBuffer first because StoreString is given only the destination and
    // the length.
    auto storeDigest = [&](uint16_t refAt) {
        const auto digest = sha1.Final();
        std::memcpy(stringBuffer.data(), digest.data(), digest.size());
        const StringRef dest{Byte(refAt), Word(refAt + 1u)};
        return StoreString(dest, digest.size()) ? kStepDone : Raise(pcOutOfMemory);
    };
    auto update = [&](uint16_t refAt) {
        const uint8_t n = GetCString({Byte(refAt), Word(refAt + 1u)});
        sha1.Update(stringBuffer.data(), n);
    };
    switch (function) {
    case 0:
        sha1.Init();
        // The message reference is the top three bytes of the stack, the destination reference the
        // three below it.
        update(uint16_t(sp - 3));
        return storeDigest(uint16_t(sp - 6));
    // Functions 1, 2 and 3 start, extend and finish one hash. The state stays in the machine
    // between calls, so they must come in that order, with 2 repeated as needed.
    case 1: sha1.Init(); return kStepDone;
    case 2: update(uint16_t(sp - 3)); return kStepDone;
    case 3: return storeDigest(uint16_t(sp - 3));
    case 4: {
        const uint32_t now = uint32_t(std::time(nullptr));
        const uint32_t ticks = uint32_t(std::clock());
        std::memcpy(stringBuffer.data(), &now, 4);  // host byte order
        std::memcpy(stringBuffer.data() + 4, &ticks, 4);
        const uint16_t refAt = uint16_t(sp - 3);
        return StoreString({Byte(refAt), Word(refAt + 1u)}, 8) ? kStepDone : Raise(pcOutOfMemory);
    }
    default: return Raise(pcBadLibraryCall);
    }
}

void TerminalMachine::Sha1OfStringBuffer(size_t length) {
    // The digest is complete before it is copied, so input and result can share the buffer.
    const auto digest = Sha1Context::Of(stringBuffer.data(), length);
    std::memcpy(stringBuffer.data(), digest.data(), digest.size());
}

void TerminalMachine::Sha1Random(uint8_t* out) {
    const uint32_t counter = Long(sha1CounterAddress) + 1;
    // The stepped counter is written back before hashing, so the next call hashes a different
    // input even with the same seed.
    SetLong(sha1CounterAddress, counter);
    uint8_t input[24];
    // The input is the 20-byte seed followed by the 4 counter bytes, 24 in all; out must have room
    // for the 20-byte digest.
    CopyFromMemory(sha1SeedAddress, input, 20);
    CopyFromMemory(sha1CounterAddress, input + 20, 4);
    const auto digest = Sha1Context::Of(input, sizeof input);
    std::memcpy(out, digest.data(), digest.size());
}

}  // namespace oldrunner
