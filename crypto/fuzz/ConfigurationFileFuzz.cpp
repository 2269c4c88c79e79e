// Arbitrary bytes as a card configuration file, read section by section with fixed keys (those
// that signed the corpus files). Every input either reads or is refused with a FileException;
// no length or count in it may make the reader allocate beyond the input or read outside it.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "errors/Errors.h"
#include "crypto/ConfigurationFile.h"

namespace {

// Section keys 1-16, 3-18 and 7-22; the EC-161 curve of the corpus; the public key of the
// private key 0, 12, 13, ..., 31.
struct FuzzKeys : crypto::ConfigurationKeyProvider {
    FuzzKeys() {
        static const uint8_t record[crypto::EC161Curve::RecordSize] = {
            0x5d, 0xde, 0xf7, 0x50, 0x95, 0x6d, 0xd0, 0xa2, 0x55, 0x84, 0x61, 0xd7, 0x82, 0xa1, 0xbb, 0xda, 0x64,
            0x55, 0x63, 0xce, 0x23, 0xf7, 0x01, 0x94, 0x8b, 0x0f, 0xcd, 0x6e, 0x9e, 0x06, 0x52, 0x2c, 0x3f, 0x50,
            0x09, 0x72, 0xad, 0xac, 0xe9, 0xf6, 0x1e, 0x32, 0x09, 0xa2, 0xe8, 0xca, 0x49, 0x8e, 0x5a, 0x42, 0xfc,
            0xc3, 0x9e, 0x6c, 0x8c, 0x8d, 0xb0, 0xfb, 0x5f, 0x98, 0xd6, 0xfb, 0xf3, 0xc4, 0x39, 0x01};
        std::copy(record, record + sizeof record, curve.begin());
        crypto::EC161Curve c;
        c.SetParameters(record, true);
        uint8_t key[21] = {};
        for (int i = 1; i < 21; ++i) key[i] = uint8_t(11 + i);
        crypto::BigNumber d;
        d.SetBytes(key, sizeof key);
        crypto::EC161Point q = c.G();
        q.MultiplyReduced(d);
        q.GetCompressed(publicKey.data());
    }
    bool Key(crypto::ConfigurationSection section, crypto::SectionKey& key) const override {
        const int first = section == crypto::ConfigurationSection::Description ? 1
                          : section == crypto::ConfigurationSection::Code      ? 3
                                                                               : 7;
        for (int i = 0; i < 16; ++i) key[size_t(i)] = uint8_t(first + i);
        return true;
    }
    bool SignatureKey(std::array<uint8_t, crypto::EC161Curve::RecordSize>& c,
                      std::array<uint8_t, crypto::EC161Curve::PointSize>& p) const override {
        c = curve;
        p = publicKey;
        return true;
    }
    std::array<uint8_t, crypto::EC161Curve::RecordSize> curve{};
    std::array<uint8_t, crypto::EC161Curve::PointSize> publicKey{};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FuzzKeys keys;
    if (size == 0) return 0;
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!file) return 0;
    uint8_t code[256], eeprom[256];
    try {
        crypto::ConfigurationDescription description;
        description.Read(file, keys);
        crypto::ConfigurationCode(code, sizeof code).Read(file, keys);
        crypto::ConfigurationEepromData(eeprom, sizeof eeprom).Read(file, keys);
    } catch (const cardcomm::FileException&) {
    }
    std::fclose(file);
    return 0;
}
