/*
 * Checks that key material is gone from memory once its owner is destroyed, and that the wiping
 * function and the owning byte buffer handle empty input and moves. The cipher tests build each
 * object in a local byte array, so its memory can still be read after the destructor has run. One
 * callable puts a secret into the object, a second names the field to examine, and Span turns that
 * field into an offset and a size.
 */
#include "cardcomm/Des.h"
#include "cardcomm/Eax.h"
#include "cardcomm/Encryptor.h"
#include "cardcomm/Omac.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/SecureWipe.h"
#include "cardcomm/ShrinkingGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace cardcomm {

namespace {

const uint8_t kKey[32] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6, 0xab, 0xf7, 0x15,
                          0x88, 0x09, 0xcf, 0x4f, 0x3c, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                          0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x01};

// Builds a T in its own storage, lets `use` key it, destroys it and returns whether the bytes
// that `secret` names (offset and size within the object) read as zeros afterwards.
template <class T, class Use, class Secret>
::testing::AssertionResult WipedOnDestruction(Use use, Secret secret) {
    // The array outlives the object placed in it, and its alignment must suit T for the placement
    // new.
    alignas(T) unsigned char storage[sizeof(T)];
    T* object = new (storage) T;
    use(*object);
    // The offset and size are taken while the object is alive; after the destructor only the raw
    // bytes may be examined.
    const auto [offset, size] = secret(*object);
    // Guards against an empty success: a field that was zero all along would look wiped, so at
    // least one byte has to be nonzero before destruction.
    const bool keyed = std::any_of(storage + offset, storage + offset + size,
                                   [](unsigned char b) { return b != 0; });
    // Called explicitly because placement new has no matching delete; the storage itself is
    // released when the function returns.
    object->~T();
    if (!keyed) return ::testing::AssertionFailure() << "the secret was never set";
    for (size_t i = 0; i < size; ++i)
        if (storage[offset + i] != 0)
            return ::testing::AssertionFailure() << "byte " << i << " survives destruction";
    return ::testing::AssertionSuccess();
}

// Taking the field by reference keeps an array's type, so sizeof gives the whole array and not the
// size of a pointer.
template <class T, class Field>
std::pair<size_t, size_t> Span(const T& object, const Field& field) {
    return {static_cast<size_t>(reinterpret_cast<const unsigned char*>(&field) -
                                reinterpret_cast<const unsigned char*>(&object)),
            sizeof field};
}

// Each case needs enough calls to fill the field it names. The DES schedule3, for example, is
// examined after a 24-byte key and schedule1 after a 16-byte one, and the EAX key stream only
// after some data was enciphered.
TEST(SecureWipe, CipherContextsWipeTheirKeysWhenDestroyed) {
    EXPECT_TRUE(WipedOnDestruction<Rijndael>(
        [](Rijndael& aes) { aes.SetKey(kKey, 8); },
        [](const Rijndael& aes) { return Span(aes, aes.roundKeys); }));
    EXPECT_TRUE(WipedOnDestruction<Rijndael>(
        [](Rijndael& aes) {
            uint8_t tag[16];
            aes.Mac(kKey, 16, kKey, kKey, 20, true, true, nullptr, tag);
        },
        [](const Rijndael& aes) { return Span(aes, aes.register_); }));
    EXPECT_TRUE(WipedOnDestruction<DES>(
        [](DES& des) { des.SetKey(kKey, 24); },
        [](const DES& des) { return Span(des, des.schedule3); }));
    EXPECT_TRUE(WipedOnDestruction<DES>(
        [](DES& des) { des.SetKey(kKey, 16); },
        [](const DES& des) { return Span(des, des.schedule1); }));
    EXPECT_TRUE(WipedOnDestruction<SingleKeyDES>(
        [](SingleKeyDES& des) { des.SetKey(kKey); },
        [](const SingleKeyDES& des) { return Span(des, des.schedule); }));
    EXPECT_TRUE(WipedOnDestruction<OMAC>(
        [](OMAC& omac) { omac.Init(kKey, 4); },
        [](const OMAC& omac) { return Span(omac, omac.L); }));
    EXPECT_TRUE(WipedOnDestruction<OMAC>(
        [](OMAC& omac) {
            omac.Init(kKey, 4);
            omac.Update(kKey, 7);
        },
        [](const OMAC& omac) { return Span(omac, omac.running); }));
    EXPECT_TRUE(WipedOnDestruction<EAX>(
        [](EAX& eax) {
            eax.Init(kKey, 4);
            eax.Start(kKey, 16);
            uint8_t data[5] = {1, 2, 3, 4, 5};
            eax.Encrypt(data, sizeof data);
        },
        [](const EAX& eax) { return Span(eax, eax.keyStream); }));
    EXPECT_TRUE(WipedOnDestruction<EAX>(
        [](EAX& eax) {
            eax.Init(kKey, 4);
            eax.Start(kKey, 16);
        },
        [](const EAX& eax) { return Span(eax, eax.nonceTag); }));
    EXPECT_TRUE(WipedOnDestruction<SG_LFSR>(
        [](SG_LFSR& sg) { sg.Init(0x12345678, 0x9abcdef0); },
        [](const SG_LFSR& sg) { return Span(sg, sg.registerA); }));
}

TEST(SecureWipe, TheEncryptorWipesTheSavedStartCommand) {
    EXPECT_TRUE(WipedOnDestruction<Encryptor>(
        [](Encryptor& encryptor) {
            // The saved command is written straight into the fields, so no command exchange is
            // needed to fill them.
            std::memcpy(encryptor.savedStart, kKey, sizeof kKey);
            encryptor.savedStartLength = sizeof kKey;
        },
        [](const Encryptor& encryptor) { return Span(encryptor, encryptor.savedStart); }));
}

TEST(SecretBytes, CopiesMovesAndEmpties) {
    // A length of zero stores nothing, even though the source pointer is valid: data() must then
    // be null.
    SecretBytes empty(kKey, 0);
    EXPECT_EQ(empty.data(), nullptr);
    EXPECT_EQ(empty.size(), 0u);

    SecretBytes a(kKey, 5);
    ASSERT_NE(a.data(), nullptr);
    // The buffer owns a copy, so its address differs from the source.
    EXPECT_NE(a.data(), kKey);
    EXPECT_EQ(std::memcmp(a.data(), kKey, 5), 0);

    SecretBytes b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(std::memcmp(b.data(), kKey, 5), 0);

    // A moved-from object can be assigned again. The next line then moves three bytes into b,
    // which still holds five, so the old content and the old size must both be replaced.
    a = SecretBytes(kKey + 8, 3);
    b = std::move(a);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(std::memcmp(b.data(), kKey + 8, 3), 0);
    b.Reset();
    EXPECT_EQ(b.data(), nullptr);
}

TEST(SecureWipe, ClearsTheBytesAndAcceptsNothing) {
    uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    // Covers indexes 1 to 5; the 1 and the 7 on either side show that nothing outside the range is
    // touched.
    SecureWipe(bytes + 1, 5);
    const uint8_t expected[7] = {1, 0, 0, 0, 0, 0, 7};
    EXPECT_EQ(std::memcmp(bytes, expected, 7), 0);
    // A length of zero is a valid request with a null pointer as well as with a real one, and it
    // must change nothing.
    SecureWipe(nullptr, 0);
    SecureWipe(bytes, 0);
    EXPECT_EQ(bytes[0], 1);
}

}  // namespace

}  // namespace cardcomm
