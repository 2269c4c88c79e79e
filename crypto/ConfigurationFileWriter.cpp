// Writer of the card configuration files.
#include "crypto/ConfigurationFileWriter.h"

#include <cstring>
#include <stdexcept>

#include "cardcomm/Rijndael.h"
#include "cardcomm/Sha1.h"

namespace crypto {

namespace {

using Bytes = std::vector<uint8_t>;

// Low byte first, the order Little32 of the reader expects: 0x123 becomes 23 01 00 00.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
// The reader takes some counts as signed, so a size above 0x7FFFFFFF would read back as negative.
// Throwing also prevents a silent cut to 32 bits.
uint32_t Length32(size_t n) {
    if (n > 0x7FFFFFFF) throw std::invalid_argument("configuration part too large");
    return uint32_t(n);
}
void PutString(Bytes& b, const std::string& s) {
    Put32(b, Length32(s.size()));
    b.insert(b.end(), s.begin(), s.end());
}
void PutBytes(Bytes& b, const uint8_t* p, size_t n) { b.insert(b.end(), p, p + n); }
void SetField(std::array<uint8_t, ConfigurationDescription::FixedPartSize>& fixed, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) fixed[offset + size_t(i)] = uint8_t(v >> (8 * i));
}

// The order of the parts must match ConfigurationDescription::Read step for step, as the stream
// has no tags by which the reader could find its place again.
Bytes DescriptionBody(const ConfigurationContent& content) {
    const ConfigurationDescription& d = content.description;
    Bytes b(content.version, content.version + 4);
    // Works on a copy, leaving the caller's description as it is. List counts already present in
    // its fixed part are ignored and replaced by the real list sizes, so the two cannot disagree.
    auto fixed = d.fixedPart;
    SetField(fixed, 0x6C, Length32(d.listB.size()));
    // The reader refuses a file in which this field is not 0.
    SetField(fixed, 0x70, 0);
    SetField(fixed, 0x78, Length32(d.listC.size()));
    SetField(fixed, 0x80, Length32(d.listD.size()));
    SetField(fixed, 0x8C, Length32(d.listE.size()));
    SetField(fixed, 0x94, Length32(d.listF.size()));
    SetField(fixed, 0xA4, Length32(d.listG.size()));
    Put32(b, uint32_t(fixed.size()));
    PutBytes(b, fixed.data(), fixed.size());
    PutString(b, d.typeText);
    PutString(b, d.text2);
    PutString(b, d.text3);
    Put32(b, uint32_t(2 * d.values.size()));
    for (uint16_t v : d.values) Put16(b, v);
    Put32(b, Length32(d.records.size()));
    // The byte count repeats the record count times 16, so 3 records give 48; the reader rejects
    // any other relation.
    Put32(b, Length32(16 * d.records.size()));
    for (const auto& r : d.records) PutBytes(b, r.bytes.data(), r.bytes.size());
    for (const auto& r : d.records) PutString(b, r.text);
    PutBytes(b, d.block.data(), d.block.size());
    for (const auto& e : d.listB) {
        Put16(b, e.value);
        PutString(b, e.text);
    }
    for (const auto& e : d.listC) {
        Put32(b, e.value);
        PutString(b, e.text);
    }
    for (uint16_t v : d.listD) Put16(b, v);
    for (const auto& e : d.listE) {
        Put16(b, e.first);
        Put16(b, e.second);
        PutString(b, e.text);
    }
    for (const auto& e : d.listF) {
        // Count, text, items: the text stands between the count and the items it belongs to.
        Put32(b, Length32(e.items.size()));
        PutString(b, e.text);
        for (const auto& item : e.items) PutBytes(b, item.data(), item.size());
    }
    for (const auto& e : d.listG) {
        Put16(b, e.first);
        Put16(b, e.second);
    }
    return b;
}

void PutBlocks(Bytes& b, const std::vector<ConfigurationBlock>& blocks) {
    for (const auto& block : blocks) {
        // Offsets with the top bit set are refused by the reader, and this also keeps an offset
        // from being taken for the end mark 0xFFFFFFFF.
        if (block.offset > 0x7FFFFFFF) throw std::invalid_argument("configuration block offset too large");
        Put32(b, block.offset);
        Put32(b, Length32(block.bytes.size()));
        PutBytes(b, block.bytes.data(), block.bytes.size());
    }
    Put32(b, 0xFFFFFFFF);
}

// A signed section: its header, the enciphered body and the enciphered signature over the SHA-1
// of header and body.
Bytes SignedSection(uint8_t kind, const Bytes& body, const SectionKey& key, const ConfigurationSigningKeys& keys) {
    // The section header is the first 16 of the 20 digest bytes over kind and body. Equal input
    // gives an equal file, while different bodies or kinds start the cipher from different initial
    // values.
    cardcomm::SHA1 headerHash;
    headerHash.Update(std::span<const uint8_t>(&kind, 1));
    headerHash.Update(body);
    const auto headerDigest = headerHash.Final();
    Bytes header(headerDigest.begin(), headerDigest.begin() + 16);

    // This digest must cover exactly what the reader hashes, the header and then the plain body.
    // The kind enters only through the header.
    cardcomm::SHA1 sha;
    sha.Update(header);
    sha.Update(body);
    const auto digest = sha.Final();

    EC161Curve curve;
    if (!curve.SetParameters(keys.curve.data(), true)) throw std::invalid_argument("unusable curve parameters");
    // The nonce's random input: SHA-1 of the private key and the digest, so signing is
    // repeatable yet each section gets its own nonce.
    cardcomm::SHA1 nonceHash;
    nonceHash.Update(keys.privateKey);
    nonceHash.Update(digest);
    const auto random = nonceHash.Final();
    uint8_t signature[EC161Curve::SignatureSize];
    if (!curve.SignHash(keys.privateKey.data(), digest.data(), random.data(), signature))
        throw std::invalid_argument("the private key cannot sign");

    // The signature is appended before enciphering, so body and signature form one stream, as
    // CheckSignature needs. The header is put in front unenciphered, because the reader needs it
    // to start the cipher.
    Bytes plain = body;
    PutBytes(plain, signature, sizeof signature);
    cardcomm::Rijndael aes;
    aes.SetKey(key.data(), 4);
    aes.SetIV(header.data());
    aes.CfbEncrypt(plain.data(), plain.size());
    Bytes out = header;
    out.insert(out.end(), plain.begin(), plain.end());
    return out;
}

}  // namespace

// Computes the private key times the curve's base point. The key must lie between 1 and n - 1;
// otherwise the result is false and `packed` stays unwritten.
bool ConfigurationSigningKeys::PublicKey(std::array<uint8_t, EC161Curve::PointSize>& packed) const {
    EC161Curve c;
    if (!c.SetParameters(curve.data(), true)) return false;
    BigNumber d;
    d.SetBytes(privateKey.data(), privateKey.size());
    if (d.IsZero() || !d.LessThan(c.n())) return false;
    EC161Point q = c.G();
    if (!q.MultiplyReduced(d)) return false;
    q.GetCompressed(packed.data());
    return true;
}

std::vector<uint8_t> WriteConfigurationFile(const ConfigurationContent& content,
                                            const ConfigurationSigningKeys& keys) {
    const std::string& type = content.description.typeText;
    // The reader refuses a type text below 3 characters and cuts it at the first zero byte, so
    // other texts would not read back as given.
    if (type.size() < 3 || type.find('\0') != std::string::npos)
        throw std::invalid_argument("the type text needs at least 3 characters and no zero byte");
    // Everything after the file tag and length is gathered first, because that length is only
    // known at the end.
    Bytes rest{'V', 'E', 'R', 'S'};
    Put32(rest, 4);
    PutBytes(rest, content.version, 4);
    rest.insert(rest.end(), {'V', 'M', 'T', 'P'});
    PutString(rest, type);

    const Bytes description = SignedSection(1, DescriptionBody(content), keys.description, keys);
    rest.insert(rest.end(), description.begin(), description.end());

    Bytes code;
    Put32(code, Length32(content.codeWords.size()));
    for (uint32_t w : content.codeWords) Put32(code, w);
    PutBlocks(code, content.codeBlocks);
    const Bytes codeSection = SignedSection(2, code, keys.code, keys);
    rest.insert(rest.end(), codeSection.begin(), codeSection.end());

    // Without the flag the file ends after the code section, which FirstBlock reports as no
    // section. With the flag and no blocks, a signed section with only the end mark is written.
    if (content.hasEepromData) {
        Bytes eeprom;
        PutBlocks(eeprom, content.eepromBlocks);
        const Bytes section = SignedSection(3, eeprom, keys.eepromData, keys);
        rest.insert(rest.end(), section.begin(), section.end());
    }
    Bytes file{'V', 'Q', 'C', 'F'};
    Put32(file, Length32(rest.size()));
    file.insert(file.end(), rest.begin(), rest.end());
    return file;
}

}  // namespace crypto
