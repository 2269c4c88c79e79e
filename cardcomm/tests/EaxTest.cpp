/*
 * Checks the EAX authenticated cipher against ten published vectors, then against its own output.
 * In each test a context is keyed once with Init, and a message then runs through Start, optional
 * AddHeader calls, Encrypt or Decrypt in place, and GetTag. Starting again under the same key
 * begins a new message, which lets one context encrypt and then decrypt. The last test moves a
 * half-finished message to a second context through a saved record.
 */
#include "cardcomm/Eax.h"

#include "testsupport/Bytes.h"

#include <gtest/gtest.h>

namespace cardcomm {
using namespace testsupport;

namespace {

// All fields are hex digits. The tag starts in cipher after as many digits as msg has: for msg
// F7FB the ciphertext is 19DD and the remaining 32 digits are the tag. An empty msg leaves the tag
// alone.
struct EaxCase {
    const char* msg;
    const char* key;
    const char* nonce;
    const char* header;
    const char* cipher;  // ciphertext followed by the 16-byte tag
};

// The test vectors of the EAX paper (Bellare, Rogaway, Wagner), AES-128.
const EaxCase kCases[] = {
    {"", "233952DEE4D5ED5F9B9C6D6FF80FF478", "62EC67F9C3A4A407FCB2A8C49031A8B3",
     "6BFB914FD07EAE6B", "E037830E8389F27B025A2D6527E79D01"},
    {"F7FB", "91945D3F4DCBEE0BF45EF52255F095A4", "BECAF043B0A23D843194BA972C66DEBD",
     "FA3BFD4806EB53FA", "19DD5C4C9331049D0BDAB0277408F67967E5"},
    {"1A47CB4933", "01F74AD64077F2E704C0F60ADA3DD523", "70C3DB4F0D26368400A10ED05D2BFF5E",
     "234A3463C1264AC6", "D851D5BAE03A59F238A23E39199DC9266626C40F80"},
    {"481C9E39B1", "D07CF6CBB7F313BDDE66B727AFD3C5E8", "8408DFFF3C1A2B1292DC199E46B7D617",
     "33CCE2EABFF5A79D", "632A9D131AD4C168A4225D8E1FF755939974A7BEDE"},
    {"40D0C07DA5E4", "35B6D0580005BBC12B0587124557D2C2", "FDB6B06676EEDC5C61D74276E1F8E816",
     "AEB96EAEBE2970E9", "071DFE16C675CB0677E536F73AFE6A14B74EE49844DD"},
    {"4DE3B35C3FC039245BD1FB7D", "BD8E6E11475E60B268784C38C62FEB22",
     "6EAC5C93072D8E8513F750935E46DA1B", "D4482D1CA78DCE0F",
     "835BB4F15D743E350E728414ABB8644FD6CCB86947C5E10590210A4F"},
    {"8B0A79306C9CE7ED99DAE4F87F8DD61636", "7C77D6E813BED5AC98BAA417477A2E7D",
     "1A8C98DCD73D38393B2BF1569DEEFC19", "65D2017990D62528",
     "02083E3979DA014812F59F11D52630DA30137327D10649B0AA6E1C181DB617D7F2"},
    {"1BDA122BCE8A8DBAF1877D962B8592DD2D56", "5FFF20CAFAB119CA2FC73549E20F5B0D",
     "DDE59B97D722156D4D9AFF2BC7559826", "54B9F04E6A09189A",
     "2EC47B2C4954A489AFC7BA4897EDCDAE8CC33B60450599BD02C96382902AEF7F832A"},
    {"6CF36720872B8513F6EAB1A8A44438D5EF11", "A4A4782BCFFD3EC5E7EF6D8C34A56123",
     "B781FCF2F75FA5A8DE97A9CA48E522EC", "899A175897561D7E",
     "0DE18FD0FDD91E7AF19F1D8EE8733938B1E8E7F6D2231618102FDB7FE55FF1991700"},
    {"CA40D7446E545FFAED3BD12A740A659FFBBB3CEAB7", "8395FCF1E95BEBD697BD010BC766AAC3",
     "22E7ADD93CFC6393C57EC0B3C17D6B44", "126735FCC320D25A",
     "CB8920F87A6C75CFF39627B56E3ED197C552D295A7CFC46AFC253B4652B1AF3795B124AB6E"},
};

// Brings the upper-case vectors to the lower-case digits that ToHex gives. The cast to unsigned
// char matters because std::tolower is undefined for negative values other than EOF.
std::string Lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(EAX, PaperVectors) {
    for (const auto& c : kCases) {
        const Bytes key = Hex(c.key), nonce = Hex(c.nonce), header = Hex(c.header);
        const Bytes msg = Hex(c.msg);
        EAX eax;
        eax.Init(key.data(), 4);
        eax.Start(nonce.data(), nonce.size());
        eax.AddHeader(header.data(), header.size());
        // A copy, because Encrypt overwrites its buffer and msg is needed later to check the
        // decrypted result.
        Bytes data = msg;
        eax.Encrypt(data.data(), data.size());
        uint8_t tag[16];
        eax.GetTag(tag);
        EXPECT_EQ(ToHex(data) + ToHex(tag, 16), Lower(c.cipher)) << c.msg;

        // Decipherment in pieces gives the plaintext and the same tag.
        eax.Start(nonce.data(), nonce.size());
        eax.AddHeader(header.data(), 3);
        // Every header in the table has 8 bytes, so the pieces are 3 and 5. A vector with a header
        // under 3 bytes would make this size wrap around.
        eax.AddHeader(header.data() + 3, header.size() - 3);
        // The 21-byte message splits into 10 and 11, so the second call resumes inside a
        // key-stream block. Empty and one-byte messages also exercise a call with length zero.
        const size_t half = data.size() / 2;
        eax.Decrypt(data.data(), half);
        eax.Decrypt(data.data() + half, data.size() - half);
        uint8_t again[16];
        eax.GetTag(again);
        EXPECT_EQ(data, msg);
        EXPECT_EQ(ToHex(again, 16), ToHex(tag, 16));
    }
}

TEST(EAX, EmptyNonceAndLongMessages) {
    const Bytes key = Hex(kCases[0].key);
    EAX eax;
    eax.Init(key.data(), 4);
    // An empty nonce: N is the OMAC of the zero block alone.
    eax.Start(nullptr, 0);
    OMAC omac;
    omac.Init(key.data(), 4);
    const uint8_t zero[16] = {};
    uint8_t n[16];
    omac.Compute(n, zero, 16);
    EXPECT_EQ(ToHex(eax.nonceTag, 16), ToHex(n, 16));

    // Several key-stream blocks: round trip and the counter.
    Bytes data(70);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    eax.Encrypt(data.data(), data.size());
    // 70 bytes are four full blocks of 16 and 6 bytes more; the partly used fifth block counts
    // too.
    EXPECT_EQ(eax.blockCount, 5u);
    uint8_t tag[16], again[16];
    eax.GetTag(tag);
    eax.Start(nullptr, 0);
    eax.Decrypt(data.data(), data.size());
    eax.GetTag(again);
    for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], i);
    EXPECT_EQ(ToHex(tag, 16), ToHex(again, 16));
}

TEST(EAX, StateRecordCarriesAMessageAcrossContexts) {
    // The 21-byte vector; the split at 18 below depends on its length, so reordering the table
    // would affect this test.
    const auto& c = kCases[9];
    const Bytes key = Hex(c.key), nonce = Hex(c.nonce), header = Hex(c.header);
    Bytes data = Hex(c.msg);
    EAX first;
    first.Init(key.data(), 4);
    first.Start(nonce.data(), nonce.size());
    first.AddHeader(header.data(), header.size());
    // Stops 2 bytes into the second block, so the record has to preserve a position within a block
    // as well as the count.
    first.Encrypt(data.data(), 18);
    uint8_t record[EAX::kRecordSize];
    first.SaveState(record);
    EXPECT_EQ(record[67], 2);  // block count, least significant byte first
    EXPECT_EQ(record[68], 0);

    EAX second;
    // Only the key is set here. Start and AddHeader are not repeated, since the restored record
    // supplies the nonce and header state.
    second.Init(key.data(), 4);
    ASSERT_TRUE(second.RestoreState(record));
    second.Encrypt(data.data() + 18, data.size() - 18);
    uint8_t tag[16];
    second.GetTag(tag);
    EXPECT_EQ(ToHex(data) + ToHex(tag, 16), Lower(c.cipher));

    // The record was accepted above, so this one changed byte alone must cause the refusal. It
    // comes last, after the tag of second has been checked.
    record[66] = 200;
    EXPECT_FALSE(second.RestoreState(record));
}

}  // namespace

}  // namespace cardcomm
