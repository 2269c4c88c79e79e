// Card configuration files: files that the test writes and signs with its own keys (openssl
// enciphers the sections and hashes them) are read back; damaged, tampered and wrongly keyed
// ones are refused with the kit's file errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "cardcomm/Rijndael.h"
#include "cardcomm/Sha1.h"
#include "crypto/ConfigurationFile.h"
#include "testsupport/BinaryCurves.h"
#include "platform/Registry.h"
#include "testsupport/Oracles.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

using namespace crypto;
using testsupport::Bytes;
using testsupport::operator+;

namespace {

// Writes the least significant byte first, so 0x01020304 is appended as 04 03 02 01. Tests that
// patch a count or length in place rely on this: byte 3 of a field is its highest byte.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The four-byte length counts the characters alone and no terminating zero follows, so "third"
// takes 4 + 5 = 9 bytes. The offset sums in the tampering test add up exactly these sizes.
void PutText(Bytes& b, const std::string& s) {
    Put32(b, uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
void PutBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The test's own keys: three section keys and an EC-161 key pair on the test curve.
struct TestKeys : ConfigurationKeyProvider {
    SectionKey description{}, code{}, eeprom{};
    std::array<uint8_t, EC161Curve::RecordSize> curveRecord{};
    std::array<uint8_t, EC161Curve::PointSize> publicKey{};
    Bytes privateKey;

    // Everything derives from the seed, so two objects with the same seed hold equal keys. A test
    // can then change one byte in one of them and know that it is the only difference.
    explicit TestKeys(uint8_t seed) {
        for (int i = 0; i < 16; ++i) {
            description[size_t(i)] = uint8_t(seed + i);
            code[size_t(i)] = uint8_t(seed * 3 + i);
            eeprom[size_t(i)] = uint8_t(seed * 7 + i);
        }
        std::copy(binarycurves::ec161Record.begin(), binarycurves::ec161Record.end(), curveRecord.begin());
        privateKey = Bytes(21, 0);
        // Byte 0 stays zero, which keeps the big-endian scalar below 2^160. With seed 1 the
        // remaining bytes run from 12 to 31.
        for (size_t i = 1; i < 21; ++i) privateKey[i] = uint8_t(seed * 11 + i);
        EC161Curve curve;
        EXPECT_TRUE(curve.SetParameters(curveRecord.data(), true));
        EC161Point q = curve.G();
        BigNumber d;
        // The public key is the private scalar times G, computed once here. Changing privateKey
        // afterwards leaves publicKey as it was, so such an object signs with a key that its own
        // public half no longer matches.
        d.SetBytes(privateKey.data(), privateKey.size());
        EXPECT_TRUE(q.MultiplyReduced(d));
        q.GetCompressed(publicKey.data());
    }
    bool Key(ConfigurationSection section, SectionKey& key) const override {
        // Whatever is neither the description nor the code section gets the EEPROM key, and the
        // answer is true in every case, so a refusal in these tests comes from the file or the key
        // bytes and not from a missing key.
        key = section == ConfigurationSection::Description ? description
              : section == ConfigurationSection::Code      ? code
                                                           : eeprom;
        return true;
    }
    bool SignatureKey(std::array<uint8_t, EC161Curve::RecordSize>& curve,
                      std::array<uint8_t, EC161Curve::PointSize>& key) const override {
        curve = curveRecord;
        key = publicKey;
        return true;
    }
};

// A signed section: header, body enciphered with AES-128-CFB, and the EC-161 signature over
// the SHA-1 of header and body. With `openssl` the cipher and the digest are openssl's (the
// genuine-file test shows the format against it); otherwise the kit's own, which are checked
// against their standard vectors elsewhere, to keep the many small variations fast.
Bytes SignedSection(const Bytes& header, const Bytes& body, const SectionKey& key, const TestKeys& signer,
                    bool openssl) {
    // The order matters: the digest is taken over the header and the plain body, the signature is
    // appended to the body, and only then are both enciphered together. The header itself stays
    // readable because it is also the cipher's initial value.
    Bytes digest(20);
    if (openssl) {
        const auto d = testsupport::Openssl("dgst -sha1 -binary", header + body);
        EXPECT_TRUE(d && d->size() == 20);
        if (!d || d->size() != 20) return {};
        digest = *d;
    } else {
        cardcomm::SHA1 sha;
        sha.Update(header);
        sha.Update(body);
        const auto d = sha.Final();
        std::copy(d.begin(), d.end(), digest.begin());
    }
    EC161Curve curve;
    EXPECT_TRUE(curve.SetParameters(signer.curveRecord.data(), true));
    // The random bytes for the signature are constant, so the same header, body and keys give the
    // same section each time and the damaged copies differ from the good one just where a test
    // changed them.
    Bytes signature(42), random(20, 0x5C);
    EXPECT_TRUE(curve.SignHash(signer.privateKey.data(), digest.data(), random.data(), signature.data()));
    Bytes plain = body + signature;
    if (openssl) {
        const auto cipher = testsupport::Openssl(
            "enc -aes-128-cfb -K " + testsupport::ToHex(key.data(), 16) + " -iv " + testsupport::ToHex(header), plain);
        EXPECT_TRUE(cipher);
        return header + (cipher ? *cipher : Bytes());
    }
    cardcomm::Rijndael aes;
    aes.SetKey(key.data(), 4);
    aes.SetIV(header.data());
    // Enciphers in place. CFB needs no padding, so a byte at offset n of the plain body sits at
    // offset n after the 16-byte header in the file, which is what lets the tests aim at single
    // fields.
    aes.CfbEncrypt(plain.data(), plain.size());
    return header + plain;
}

// The parts of a test file; each test changes what it needs.
struct FileParts {
    uint8_t version[4] = {7, 1, 7, 23};
    std::string vmtp = "VQ7.5 Sorvik";
    uint32_t vmtpLength = 0;  // 0: the text's length
    Bytes description;        // body of the description section
    Bytes code;
    Bytes eeprom;  // empty: no EEPROM section
    // Added to the outer length field alone; the contents do not change. A value of 1 makes the
    // file claim one byte more than it has.
    int32_t lengthAdjust = 0;
};

Bytes DescriptionBody(const FileParts& parts, const std::function<void(Bytes& fixed)>& fixedChange = {}) {
    Bytes b(parts.version, parts.version + 4);
    // The counts below are the low bytes of 32-bit fields and must agree with the entries written
    // further down: two for B, one for C, three for D, one for E, one for F and two pairs for G. A
    // wrong count would make the reader take the following bytes for something else.
    Bytes fixed(0xA8, 0);
    fixed[0x6C] = 2;   // list B
    fixed[0x78] = 1;   // list C
    fixed[0x80] = 3;   // list D
    fixed[0x8C] = 1;   // list E
    fixed[0x94] = 1;   // list F
    fixed[0xA4] = 2;   // list G
    fixed[0x10] = 0x42;
    // Runs before the length is written, so a change that resizes the fixed part also changes its
    // length field, and the body stays consistent around it.
    if (fixedChange) fixedChange(fixed);
    Put32(b, uint32_t(fixed.size()));
    PutBytes(b, fixed);
    PutText(b, parts.vmtp);
    PutText(b, "second");
    PutText(b, "third");
    Bytes values;
    for (uint16_t v : {10, 11, 12}) Put16(values, v);
    // The table holds 20 values, 40 bytes, fewer than the description keeps. The genuine-file test
    // uses this to check that an entry past the table, such as number 28, reads as 0xFFFF.
    for (int i = 3; i < 20; ++i) Put16(values, 0);  // values 3-19; 19 becomes 0xFFFF
    Put32(b, uint32_t(values.size()));
    PutBytes(b, values);
    // The number of records, then the length of their table, which must be 16 bytes per record: 2
    // * 16 = 32. The texts follow after the whole table, not beside each record, so record 1
    // starts with byte value 16.
    Put32(b, 2);
    Put32(b, 32);
    for (int i = 0; i < 32; ++i) b.push_back(uint8_t(i));
    PutText(b, "record 0");
    PutText(b, "record 1");
    for (int i = 0; i < 271; ++i) b.push_back(uint8_t(i * 7));
    for (uint16_t v : {0x1234, 0x5678}) {  // B
        Put16(b, v);
        PutText(b, "b");
    }
    Put32(b, 0xCAFEF00D);  // C
    PutText(b, "c");
    for (uint16_t v : {1, 2, 3}) Put16(b, v);  // D
    Put16(b, 7);  // E
    Put16(b, 8);
    PutText(b, "e");
    // The item count comes before the text and the items after it, five bytes each. The ten bytes
    // F0 to F9 therefore make two items, and the last byte of the second is F9.
    Put32(b, 2);  // F: two items
    PutText(b, "f");
    for (int i = 0; i < 10; ++i) b.push_back(uint8_t(0xF0 + i));
    for (uint16_t v : {21, 22, 23, 24}) Put16(b, v);  // G
    return b;
}

Bytes CodeBody(const std::vector<std::pair<uint32_t, Bytes>>& blocks) {
    Bytes b;
    // The words are preceded by their count, whereas the blocks have none: each is an offset, a
    // length and its bytes, and the list ends where 0xFFFFFFFF stands in place of an offset.
    Put32(b, 2);
    Put32(b, 0x01020304);
    Put32(b, 0xA0B0C0D0);
    for (const auto& [offset, bytes] : blocks) {
        Put32(b, offset);
        Put32(b, uint32_t(bytes.size()));
        PutBytes(b, bytes);
    }
    Put32(b, 0xFFFFFFFF);
    return b;
}

Bytes BuildFile(const FileParts& parts, const TestKeys& keys, bool openssl = false) {
    // Takes the description and code bodies as they are in the parts. The version and the type
    // text go into the plain front part from here, but they also stand inside the description
    // body, so a caller that changes either must rebuild that body or get a file that contradicts
    // itself.
    Bytes rest;
    rest.insert(rest.end(), {'V', 'E', 'R', 'S'});
    Put32(rest, 4);
    rest.insert(rest.end(), parts.version, parts.version + 4);
    rest.insert(rest.end(), {'V', 'M', 'T', 'P'});
    Put32(rest, parts.vmtpLength ? parts.vmtpLength : uint32_t(parts.vmtp.size()));
    rest.insert(rest.end(), parts.vmtp.begin(), parts.vmtp.end());
    PutBytes(rest, SignedSection(Bytes(16, 0x11), parts.description, keys.description, keys, openssl));
    PutBytes(rest, SignedSection(Bytes(16, 0x22), parts.code, keys.code, keys, openssl));
    if (!parts.eeprom.empty())
        PutBytes(rest, SignedSection(Bytes(16, 0x33), parts.eeprom, keys.eeprom, keys, openssl));
    Bytes file{'V', 'Q', 'C', 'F'};
    // The length counts what follows the first eight bytes, that is the file size less the tag and
    // this field.
    Put32(file, uint32_t(int32_t(rest.size()) + parts.lengthAdjust));
    return file + rest;
}

class ConfigurationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built from the default version and text. A test that later alters those in a copy still
        // carries this body until it calls DescriptionBody again.
        parts.description = DescriptionBody(parts);
        parts.code = CodeBody({{0, {1, 2, 3}}, {100, {4, 5}}});
    }

    // The file written to disk and opened, positioned at its start.
    std::FILE* Open(const Bytes& contents) {
        const std::string path = dir / ("file" + std::to_string(files++) + ".vqc");
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        std::fwrite(contents.data(), 1, contents.size(), f);
        // C requires a repositioning call between writing and reading on the same update stream;
        // this also puts the reader at the first byte.
        std::rewind(f);
        opened.push_back(f);
        return f;
    }
    void TearDown() override {
        // Closing here and not in the tests also covers a test that a failed ASSERT leaves early.
        for (std::FILE* f : opened) std::fclose(f);
    }
    // The FileException code of an action, or -1 when it succeeds.
    static int32_t ErrorOf(const std::function<void()>& action) {
        // Catches only file exceptions. An exception of another type passes through and fails the
        // test, so it can't be mistaken for one of the expected codes.
        try {
            action();
            return -1;
        } catch (const cardcomm::FileException& e) {
            return e.code;
        }
    }

    testsupport::TempFolder dir{"vqcf"};
    std::vector<std::FILE*> opened;
    int files = 0;
    TestKeys keys{1};
    FileParts parts;
    uint8_t codeMemory[128] = {};
};

TEST_F(ConfigurationFileTest, ReadsEverySectionOfAGenuineFile) {
    if (!testsupport::Openssl("version", {})) GTEST_SKIP() << "no openssl";
    // One block for address 8 with two bytes, EE EF, then the end marker. Address 10 lies just
    // past it and must keep its earlier content.
    parts.eeprom = Bytes{8, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::FILE* f = Open(BuildFile(parts, keys, true));
    ConfigurationDescription d;
    // The three sections are read from one stream in file order: each Read leaves the position
    // where the next section begins, so the calls can't be swapped or left out.
    d.Read(f, keys);
    EXPECT_FALSE(d.empty);
    EXPECT_EQ(d.typeText, "VQ7.5 Sorvik");
    EXPECT_EQ(d.text2, "second");
    EXPECT_EQ(d.text3, "third");
    EXPECT_EQ(d.fixedPart[0x10], 0x42);
    EXPECT_EQ(d.Field(0x98), 254u);  // 0 becomes 254
    EXPECT_EQ(d.values[0], 10);
    EXPECT_EQ(d.values[2], 12);
    EXPECT_EQ(d.values[18], 0);
    EXPECT_EQ(d.values[19], 0xFFFF);  // 0 in the file
    EXPECT_EQ(d.values[28], 0xFFFF);  // beyond the file's table
    ASSERT_EQ(d.records.size(), 2u);
    EXPECT_EQ(d.records[1].bytes[0], 16);
    EXPECT_EQ(d.records[1].text, "record 1");
    EXPECT_EQ(d.block[270], uint8_t(270 * 7));
    ASSERT_EQ(d.listB.size(), 2u);
    EXPECT_EQ(d.listB[1].value, 0x5678);
    ASSERT_EQ(d.listC.size(), 1u);
    EXPECT_EQ(d.listC[0].value, 0xCAFEF00Du);
    EXPECT_EQ(d.listD, (std::vector<uint16_t>{1, 2, 3}));
    ASSERT_EQ(d.listE.size(), 1u);
    EXPECT_EQ(d.listE[0].second, 8);
    ASSERT_EQ(d.listF.size(), 1u);
    ASSERT_EQ(d.listF[0].items.size(), 2u);
    EXPECT_EQ(d.listF[0].items[1][4], 0xF9);
    ASSERT_EQ(d.listG.size(), 2u);
    EXPECT_EQ(d.listG[1].second, 24);

    ConfigurationCode code(codeMemory, sizeof codeMemory);
    code.Read(f, keys);
    EXPECT_EQ(code.words, (std::vector<uint32_t>{0x01020304, 0xA0B0C0D0}));
    EXPECT_EQ(codeMemory[2], 3);
    EXPECT_EQ(codeMemory[101], 5);

    uint8_t eeprom[16];
    std::fill(eeprom, eeprom + 16, 0xAA);
    ConfigurationEepromData data(eeprom, sizeof eeprom);
    data.Read(f, keys);
    EXPECT_EQ(eeprom[8], 0xEE);
    EXPECT_EQ(eeprom[9], 0xEF);
    EXPECT_EQ(eeprom[10], 0xAA);

    d.Clear();
    EXPECT_TRUE(d.empty);
    EXPECT_TRUE(d.records.empty());
}

TEST_F(ConfigurationFileTest, HeaderChecks) {
    // The description is rebuilt after the change so that its copy of the version and text agrees
    // with the front part. Each case then fails for the reason it names and not for a mismatch
    // between the two.
    auto with = [this](const std::function<void(FileParts&)>& change) {
        FileParts p = parts;
        change(p);
        p.description = DescriptionBody(p);
        return BuildFile(p, keys);
    };
    Bytes wrongTag = BuildFile(parts, keys);
    wrongTag[3] = 'X';
    const struct {
        const char* name;
        Bytes file;
        int32_t error;
    } cases[] = {
        {"length one more than the file", with([](FileParts& p) { p.lengthAdjust = 1; }), cardcomm::feNotVQFile},
        {"tag", wrongTag, cardcomm::feNotVQFile},
        {"too short for a length", Bytes{'V', 'Q', 'C', 'F', 0}, cardcomm::feNotVQFile},
        {"7.0 to 7.23", with([](FileParts& p) { p.version[1] = 0; }), cardcomm::feObsoleteVersion},
        {"6.9 to 7.23", with([](FileParts& p) { p.version[0] = 6, p.version[1] = 9; }), cardcomm::feObsoleteVersion},
        {"7.1 to 7.23", with([](FileParts&) {}), -1},
        {"7.1 to 7.24", with([](FileParts& p) { p.version[3] = 24; }), cardcomm::feUnknownVersion},
        {"7.1 to 8.0", with([](FileParts& p) { p.version[2] = 8, p.version[3] = 0; }), cardcomm::feUnknownVersion},
        {"VMTP length 2", with([](FileParts& p) { p.vmtp = "VQ"; }), cardcomm::feBadVQFile},
        {"VMTP beyond the file", with([](FileParts& p) { p.vmtpLength = 0x7FFFFFF0; }), cardcomm::feBadVQFile},
        {"type text differs from the description's",
         [&] {
             // Deliberately leaves the description body alone: the front part says "VQ7.5 Other"
             // while the signed body still says "VQ7.5 Sorvik".
             FileParts p = parts;
             p.vmtp = "VQ7.5 Other";
             return BuildFile(p, keys);
         }(),
         cardcomm::feBadVQFile},
    };
    for (const auto& c : cases) {
        std::FILE* f = Open(c.file);
        ConfigurationDescription d;
        EXPECT_EQ(ErrorOf([&] { d.Read(f, keys); }), c.error) << c.name;
        // A refused file must leave the description empty, so a caller never sees half of it
        // filled in.
        EXPECT_EQ(d.empty, c.error != -1) << c.name;
    }
}

TEST_F(ConfigurationFileTest, WrongKeysTamperingAndBadStructureAreRefused) {
    const Bytes good = BuildFile(parts, keys);
    // The outer header of 8, the version part of 12, the type text's tag and length of 8, its 12
    // characters and the section header of 16 put the first body byte at offset 56.
    const size_t bodyStart = 8 + 12 + 8 + parts.vmtp.size() + 16;
    auto flipped = [&good](size_t at) {
        Bytes b = good;
        // In CFB a flipped cipher bit flips the same plain bit and scrambles the next 16-byte
        // block. The flip aimed at the 271-byte block keeps both effects inside it, so the lists
        // after it still parse and the signature is what fails.
        b[at] ^= 0x01;
        return b;
    };
    auto withFixed = [this](const std::function<void(Bytes&)>& change) {
        FileParts p = parts;
        p.description = DescriptionBody(p, change);
        return BuildFile(p, keys);
    };
    // Changes the finished body and signs the result, so the signature is good and the refusal has
    // to come from the structure checks. withFixed does the same for the fixed part, before its
    // length is written.
    auto withBody = [this](const std::function<void(Bytes&)>& change) {
        FileParts p = parts;
        change(p.description);
        return BuildFile(p, keys);
    };
    // Adds up the fields in front of the 271-byte block: version, fixed part, three texts, value
    // table, record table and two record texts, 319 bytes in all.
    const size_t blockAt = 4 + 4 + 0xA8 + 4 + parts.vmtp.size() + 10 + 9 + 4 + 40 + 8 + 32 + 12 + 12;
    const size_t signatureEnd = bodyStart + parts.description.size() + 42;
    TestKeys otherSigner(1), wrongKey(1);
    // The provider given to the reader stays the genuine one; this object only signs. The section
    // keys still match, so the body deciphers properly and the signature alone is wrong.
    otherSigner.privateKey[20] ^= 1;
    wrongKey.description[0] ^= 1;
    // Cut inside the description section, the length field made to match.
    Bytes cut(good.begin(), good.begin() + long(signatureEnd - 10));
    // Without this the outer length check would refuse the file first, as no configuration file at
    // all. The cut file has 743 bytes, so the field becomes 735, bytes DF 02; the upper two bytes
    // are zero already.
    cut[4] = uint8_t(cut.size() - 8);
    cut[5] = uint8_t((cut.size() - 8) >> 8);
    // The expected code tells the two kinds of damage apart: a length or count that leads past the
    // end, such as 0x40000002 entries in list B, is a read error, while a wrong size, flag or
    // signature is a bad file.
    const struct {
        const char* name;
        Bytes file;
        const ConfigurationKeyProvider* keys;
        int32_t error;
    } cases[] = {
        {"genuine", good, &keys, -1},
        {"wrong description key", good, &wrongKey, cardcomm::feBadVQFile},
        {"body byte in the 271-byte block changed", flipped(bodyStart + blockAt + 100), &keys, cardcomm::feBadVQFile},
        {"signature byte changed", flipped(signatureEnd - 1), &keys, cardcomm::feBadVQFile},
        {"signed by another key", BuildFile(parts, otherSigner), &keys, cardcomm::feBadVQFile},
        {"fixed part of 185 bytes", withFixed([](Bytes& f) { f.resize(185); }), &keys, cardcomm::feBadVQFile},
        {"flag at 0x70 set", withFixed([](Bytes& f) { f[0x70] = 1; }), &keys, cardcomm::feBadVQFile},
        {"string length beyond the file", withBody([](Bytes& b) { b[4 + 4 + 0xA8 + 3] = 0x7F; }), &keys,
         cardcomm::feReadError},
        {"list count beyond the file", withFixed([](Bytes& f) { f[0x6C + 3] = 0x40; }), &keys, cardcomm::feReadError},
        {"value table of 60 bytes",
         withBody([this](Bytes& b) {
             const size_t at = 4 + 4 + 0xA8 + 4 + parts.vmtp.size() + 10 + 9;
             b[at] = 60;
         }),
         &keys, cardcomm::feBadVQFile},
        {"record table length not 16 per record",
         withBody([this](Bytes& b) {
             const size_t at = 4 + 4 + 0xA8 + 4 + parts.vmtp.size() + 10 + 9 + 4 + 40 + 4;
             b[at] = 33;
         }),
         &keys, cardcomm::feBadVQFile},
        {"section cut short", cut, &keys, cardcomm::feReadError},
    };
    for (const auto& c : cases) {
        std::FILE* f = Open(c.file);
        ConfigurationDescription d;
        EXPECT_EQ(ErrorOf([&] { d.Read(f, *c.keys); }), c.error) << c.name;
        EXPECT_EQ(d.empty, c.error != -1) << c.name;
    }
}

TEST_F(ConfigurationFileTest, CodeSectionBlocksStayWithinTheCodeMemory) {
    // The memory has 128 bytes. Offset 120 with 8 bytes ends exactly at 128 and is accepted, 121
    // ends at 129 and is refused, and 0x80000000 is negative as a signed 32-bit number.
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, Bytes>> blocks;
        int32_t error;
    } cases[] = {
        {"ends at the capacity", {{120, Bytes(8, 9)}}, -1},
        {"ends one byte beyond", {{121, Bytes(8, 9)}}, cardcomm::feBadVQFile},
        {"negative offset", {{0x80000000, Bytes(1, 9)}}, cardcomm::feBadVQFile},
    };
    for (const auto& c : cases) {
        FileParts p = parts;
        p.code = CodeBody(c.blocks);
        std::FILE* f = Open(BuildFile(p, keys));
        ConfigurationDescription d;
        d.Read(f, keys);
        // Cleared for each case; otherwise the 9 written by the accepted block would still be in
        // the last byte when the refused ones are checked.
        std::fill(codeMemory, codeMemory + sizeof codeMemory, 0);
        ConfigurationCode code(codeMemory, sizeof codeMemory);
        EXPECT_EQ(ErrorOf([&] { code.Read(f, keys); }), c.error) << c.name;
        EXPECT_EQ(codeMemory[127], c.error == -1 ? 9 : 0) << c.name;
    }
    // A tampered code section leaves the code memory and the word table untouched; Verify
    // checks only the signature, whatever the memory's size.
    Bytes file = BuildFile(parts, keys);
    // Without an EEPROM section the code section's signature ends the file. The damage lies behind
    // all the blocks, so they parse normally and the fault shows only once everything has been
    // read.
    file[file.size() - 3] ^= 0x80;  // in the code section's signature
    std::FILE* f = Open(file);
    ConfigurationDescription d;
    d.Read(f, keys);
    const long codeStart = std::ftell(f);
    std::fill(codeMemory, codeMemory + sizeof codeMemory, 0);
    ConfigurationCode code(codeMemory, sizeof codeMemory);
    EXPECT_EQ(ErrorOf([&] { code.Read(f, keys); }), cardcomm::feBadVQFile);
    EXPECT_TRUE(code.words.empty());
    EXPECT_EQ(codeMemory[2], 0);
    // The failed Read has moved the position, so Verify needs it put back to the start of the code
    // section.
    std::fseek(f, codeStart, SEEK_SET);
    ConfigurationCode tiny(codeMemory, 1);
    EXPECT_EQ(ErrorOf([&] { tiny.Verify(f, keys); }), cardcomm::feBadVQFile);

    std::FILE* g = Open(BuildFile(parts, keys));
    d.Read(g, keys);
    // This success gives the refusal above its meaning: with one byte of memory the block at 100
    // could not fit, so Verify must not be looking at the capacity.
    EXPECT_EQ(ErrorOf([&] { tiny.Verify(g, keys); }), -1);
}

TEST_F(ConfigurationFileTest, EepromSectionIsOptionalAndCheckedBlockByBlock) {
    std::FILE* f = Open(BuildFile(parts, keys));
    ConfigurationDescription d;
    d.Read(f, keys);
    ConfigurationCode code(codeMemory, sizeof codeMemory);
    code.Read(f, keys);
    uint8_t eeprom[4] = {1, 2, 3, 4};
    ConfigurationEepromData data(eeprom, sizeof eeprom);
    // The file ends after the code section. That counts as success with the buffer untouched, and
    // FirstBlock reports it by returning false.
    EXPECT_EQ(ErrorOf([&] { data.Read(f, keys); }), -1);
    EXPECT_EQ(eeprom[0], 1);
    uint32_t address = 0, length = 0;
    EXPECT_FALSE(data.FirstBlock(f, address, length, keys));

    // Block by block, then the signature.
    parts.eeprom = Bytes{1, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::FILE* g = Open(BuildFile(parts, keys));
    d.Read(g, keys);
    code.Read(g, keys);
    // The step-by-step order is FirstBlock, ReadBlock for the length it reported, NextBlock until
    // it returns false, then VerifySignature. Only FirstBlock is given the file and keys; the
    // later calls continue from there, so the stream must stay open and unmoved.
    ASSERT_TRUE(data.FirstBlock(g, address, length, keys));
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(length, 2u);
    uint8_t bytes[2];
    data.ReadBlock(bytes, 2);
    EXPECT_EQ(bytes[1], 0xEF);
    EXPECT_FALSE(data.NextBlock(address, length));
    EXPECT_EQ(ErrorOf([&] { data.VerifySignature(); }), -1);

    // A block beyond the buffer.
    parts.eeprom = Bytes{3, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Address 3 plus two bytes ends at 5, one past the four-byte buffer. The byte at 3 would still
    // fit, yet it must not be written either.
    std::FILE* h = Open(BuildFile(parts, keys));
    d.Read(h, keys);
    code.Read(h, keys);
    EXPECT_EQ(ErrorOf([&] { data.Read(h, keys); }), cardcomm::feBadVQFile);
    EXPECT_EQ(eeprom[3], 4);
}

TEST_F(ConfigurationFileTest, KeysComeFromTheSettings) {
    testsupport::TempFolder registry("registry");
    // Points the registry at a temporary folder, so the test neither reads nor changes the
    // settings of the user who runs it.
    testsupport::ScopedEnvironment environment("VQ_REGISTRY_DIR", registry.path.string());
    const Bytes file = BuildFile(parts, keys);
    // Nothing set: the built-in keys, which did not sign this file.
    std::FILE* f = Open(file);
    ConfigurationDescription d;
    EXPECT_EQ(ErrorOf([&] { d.Read(f); }), cardcomm::feBadVQFile);

    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7\\ConfigurationKeys", platform::RegReadWrite, &key),
              platform::RegSuccess);
    // The values are stored as hexadecimal text, two characters per byte, with a size that leaves
    // out the terminating zero. ASSERT_EQ returns only from this lambda, not from the test.
    auto set = [key](const char* name, const std::string& hex) {
        ASSERT_EQ(platform::RegSetValue(key, name, platform::REG_SZ, hex.data(), uint32_t(hex.size())),
                  platform::RegSuccess);
    };
    set("DescriptionKey", testsupport::ToHex(keys.description.data(), 16));
    set("CodeKey", testsupport::ToHex(keys.code.data(), 16));
    set("CurveParameters", testsupport::ToHex(keys.curveRecord.data(), keys.curveRecord.size()));
    set("PublicKey", testsupport::ToHex(keys.publicKey.data(), 21));  // one byte short
    std::FILE* g = Open(file);
    EXPECT_EQ(ErrorOf([&] { d.Read(g); }), cardcomm::feBadVQFile);
    set("PublicKey", testsupport::ToHex(keys.publicKey.data(), 22));
    std::FILE* h = Open(file);
    // The same process was refused with the earlier settings and now succeeds, so the keys have to
    // be looked up at each Read and not kept from the first one.
    EXPECT_EQ(ErrorOf([&] { d.Read(h); }), -1);
    EXPECT_EQ(d.typeText, "VQ7.5 Sorvik");
    ConfigurationCode code(codeMemory, sizeof codeMemory);
    EXPECT_EQ(ErrorOf([&] { code.Read(h); }), -1);
    EXPECT_EQ(codeMemory[100], 4);
    platform::RegCloseKey(key);
}

}  // namespace
