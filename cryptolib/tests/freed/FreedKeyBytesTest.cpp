// Private-key bytes must not stay behind in heap blocks after signing. This program replaces the
// global operator new and delete (so it is a program of its own): while a test watches a key,
// every block is searched for any 8 consecutive key bytes, in either byte order, before it goes
// back to the heap.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "crypto/EC161.h"
#include "crypto/EC167.h"
#include "cryptolib/tests/LibraryTestSupport.h"
#include "machine/SystemCalls.h"
#include "testsupport/BinaryCurves.h"

namespace {

constexpr size_t kWindow = 8;

// The key under watch, in both byte orders (a big number keeps its words least significant
// byte first), and the number of freed blocks that held a piece of it.
struct Watch {
    bool armed = false;   // the test watches this key
    bool active = false;  // and blocks are scanned right now
    std::vector<uint8_t> forward, backward;
    int hits = 0;
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

bool Holds(const uint8_t* block, size_t size, const std::vector<uint8_t>& key) {
    for (size_t at = 0; at + kWindow <= key.size(); ++at)
        if (memmem(block, size, key.data() + at, kWindow)) return true;
    return false;
}

void ScanFreed(void* p) {
    Watch& watch = TheWatch();
    if (!watch.active || !p) return;
    watch.active = false;  // no scan of what the scan itself might free
    const auto* block = static_cast<const uint8_t*>(p);
    const size_t size = malloc_usable_size(p);
    if (Holds(block, size, watch.forward) || Holds(block, size, watch.backward)) ++watch.hits;
    watch.active = true;
}

// Counts the freed blocks holding key bytes while it lives: all of them, or only those freed
// inside the watched libraries.
class KeyWatch {
public:
    enum Where { Everywhere, InsideLibraries };
    KeyWatch(const std::vector<uint8_t>& key, Where where) {
        Watch& watch = TheWatch();
        watch.forward = key;
        watch.backward.assign(key.rbegin(), key.rend());
        watch.hits = 0;
        watch.armed = true;
        watch.active = where == Everywhere;
    }
    ~KeyWatch() { TheWatch().armed = TheWatch().active = false; }
    int Hits() const { return TheWatch().hits; }
};

void* Allocate(size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept {
    ScanFreed(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

namespace {

using namespace crypto;
using namespace librarytest;

// A key of `size` bytes without runs of equal bytes, below every curve order (first byte 0).
std::vector<uint8_t> KeyBytes(size_t size) {
    std::vector<uint8_t> key(size);
    for (size_t i = 0; i < size; ++i) key[i] = uint8_t(0x3B + 0x4D * i);
    key[0] = 0;
    return key;
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A parameter record passed by value: its bytes pushed as big-endian Integers, first byte deepest.
std::vector<Slot> ByValue(const std::vector<uint8_t>& record) {
    std::vector<Slot> slots;
    for (size_t i = 0; i < record.size(); i += 2) slots.push_back(Int(int16_t(record[i] << 8 | record[i + 1])));
    return slots;
}

TEST(FreedKeyBytes, TheCurveClassesSignWithoutLeavingKeyBytes) {
    const std::vector<uint8_t> hash(20, 0x5A), random(26, 0x33);
    EC161Curve ec161;
    ASSERT_TRUE(ec161.SetParameters(binarycurves::ec161Record.data(), true));
    EC167Curve ec167;
    ASSERT_TRUE(ec167.SetParameters(binarycurves::ec167Record.data(), true));
    EC211Curve ec211;
    ASSERT_TRUE(ec211.SetParameters(binarycurves::ec211Record.data(), true));
    using Sign = std::function<bool(const uint8_t* key, uint8_t* signature)>;
    const struct {
        const char* name;
        size_t keySize;
        Sign sign;
    } cases[] = {
        {"EC-161", EC161Curve::ScalarSize,
         [&](const uint8_t* key, uint8_t* s) { return ec161.SignHash(key, hash.data(), random.data(), s); }},
        {"EC-167 ECDSA", EC167Curve::Size,
         [&](const uint8_t* key, uint8_t* s) {
             return ec167.SignHash(key, hash.data(), hash.size(), random.data(), EC167Curve::RandomSize, s,
                                   SignatureScheme::ECDSA);
         }},
        {"EC-167 ECNR", EC167Curve::Size,
         [&](const uint8_t* key, uint8_t* s) {
             return ec167.SignHash(key, hash.data(), hash.size(), random.data(), EC167Curve::RandomSize, s,
                                   SignatureScheme::ECNR);
         }},
        {"EC-211 ECDSA", EC211Curve::Size,
         [&](const uint8_t* key, uint8_t* s) {
             return ec211.SignHash(key, hash.data(), hash.size(), random.data(), EC211Curve::RandomSize, s,
                                   SignatureScheme::ECDSA);
         }},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> key = KeyBytes(c.keySize);
        uint8_t signature[2 * 27];
        KeyWatch watch(key, KeyWatch::Everywhere);
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.sign(key.data(), signature)) << c.name;
        EXPECT_EQ(watch.Hits(), 0) << c.name;
    }
}

// The library calls run with the watch on only inside the library itself: the test's own
// program and slots carry the key as well.
machine::LibraryCallHandler realHandlers[256];

template <uint8_t Library>
void WatchedLibrary(machine::TerminalMachine& m, uint8_t subCode) {
    struct Scope {
        Scope() { TheWatch().active = TheWatch().armed; }
        ~Scope() { TheWatch().active = false; }
    } scope;
    realHandlers[Library](m, subCode);
}

class FreedKeyBytesLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        for (auto [library, handler] : {std::pair{libEC161, &WatchedLibrary<libEC161>}, {libEC167, &WatchedLibrary<libEC167>}}) {
            realHandlers[library] = machine::FindLibraryCall(library);
            machine::RegisterLibraryCall(library, handler);
        }
    }
    void TearDown() override {
        for (uint8_t library : {libEC161, libEC167}) machine::RegisterLibraryCall(library, realHandlers[library]);
        LibraryTest::TearDown();
    }
};

TEST_F(FreedKeyBytesLibraryTest, TheLibrariesSignWithoutLeavingKeyBytes) {
    // EC161: the key is a string argument.
    ASSERT_EQ(Call(libEC161, 1, ByValue(binarycurves::ec161Record)), "");
    ASSERT_EQ(LibError(), 0);
    const std::vector<uint8_t> key161 = KeyBytes(EC161Curve::ScalarSize);
    const std::string hash(20, '\x5A'), random(20, '\x33');
    {
        KeyWatch watch(key161, KeyWatch::InsideLibraries);
        ASSERT_EQ(Call(libEC161, 5, {Dyn(), Dyn(hash), Dyn(AsText(key161)), Dyn(random)}), "");
        EXPECT_EQ(watch.Hits(), 0) << "EC161";
    }
    ASSERT_EQ(LibError(), 0);
    EXPECT_EQ(Text(0).size(), 42u);

    // EC167: the key is set once into its key variable, then each scheme signs with it.
    constexpr uint16_t PrivateAt = 0x7000, PublicAt = 0x7040;
    beforeRun = [this] {
        m.SetSysWord(pcode::SystemVariables::EC167PrivateKey, PrivateAt);
        m.SetSysWord(pcode::SystemVariables::EC167PublicKey, PublicAt);
    };
    ASSERT_EQ(Call(libEC167, 1, ByValue(binarycurves::ec167Record)), "");
    ASSERT_EQ(LibError(), 0);
    const std::vector<uint8_t> key167 = KeyBytes(EC167Curve::Size);
    {
        KeyWatch watch(key167, KeyWatch::InsideLibraries);
        ASSERT_EQ(Call(libEC167, 2, {Dyn(AsText(key167))}), "");
        EXPECT_EQ(watch.Hits(), 0) << "EC167 key";
        for (uint8_t subCode : {4, 7}) {
            ASSERT_EQ(Call(libEC167, subCode, {Dyn(), Dyn(hash)}), "");
            EXPECT_EQ(watch.Hits(), 0) << "EC167 sub-code " << int(subCode);
        }
    }
    EXPECT_EQ(LibError(), 0);
    EXPECT_EQ(Text(0).size(), 2 * EC167Curve::Size);
}

}  // namespace
