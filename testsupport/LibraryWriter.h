// Library files ("VQLF") for tests: a description of the library and its modules is written in the
// format that the compiler reads and signed with an EC-161 private key, so that tests can link
// libraries, tamper with them and check every refusal. The compiler checks signatures against
// the key of its settings (LibraryCurve, LibraryPublicKey), which a test sets to its own key.
#pragma once

#include "cardcomm/Sha1.h"
#include "crypto/EC161.h"
#include "testsupport/Bytes.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// The EC-161 test curve (a pari-gp checked record: testsupport/BinaryCurves.h).
inline Bytes LibraryTestCurve() {
    return Hex("5ddef750956dd0a2558461d782a1bbda645563ce23f701948b0fcd6e9e06522c3f500972adace9f61e3209a2e8ca"
               "498e5a42fcc39e6c8c8db0fb5f98d6fbf3c43901");
}

struct LibraryKey {
    Bytes privateKey;  // 21 bytes, big-endian, below the curve's order
    Bytes publicKey;   // 22 bytes, packed
};

// The key pair of a private key on the curve.
inline LibraryKey MakeLibraryKey(const Bytes& curveRecord, const Bytes& privateKey) {
    crypto::EC161Curve curve;
    if (!curve.SetParameters(curveRecord.data(), true)) throw std::runtime_error("bad test curve");
    crypto::BigNumber d;
    d.SetBytes(privateKey.data(), privateKey.size());
    crypto::EC161Point q = curve.G();
    q.Multiply(d);
    LibraryKey key;
    key.privateKey = privateKey;
    key.publicKey.resize(crypto::EC161Curve::PointSize);
    q.GetCompressed(key.publicKey.data());
    return key;
}

struct LibraryModuleContents {
    std::string name;
    uint8_t major = 1, minor = 0;
    std::vector<std::pair<uint8_t, uint8_t>> targets;  // {machine type, card minor version}
    std::vector<std::pair<std::string, uint8_t>> calls;  // name, stack requirement
    std::vector<std::pair<std::string, uint16_t>> exports;  // name, module offset
    std::vector<std::string> imports;
    struct Relocation {
        uint8_t type;
        uint16_t offset, target;
    };
    std::vector<Relocation> relocations;
    Bytes code;
};

struct LibraryContents {
    std::string name = "TESTLIB";
    uint8_t version[4] = {1, 0, 7, 23};  // library major, minor; required compiler major, minor
    std::vector<LibraryModuleContents> modules;
};

namespace library_detail {

inline void Le16(Bytes& out, size_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void Le32(Bytes& out, size_t v) {
    Le16(out, v & 0xFFFF);
    Le16(out, v >> 16);
}
inline void Tag(Bytes& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tag[i]));
}
inline void Section(Bytes& out, const char* tag, const Bytes& data) {
    Tag(out, tag);
    Le32(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

// A name table: the pool of NUL-terminated names, the count and the entries that `entry`
// appends for each name at its pool offset.
template <class T, class Entry>
Bytes NameTable(const std::vector<T>& items, size_t size, Entry entry) {
    Bytes pool, entries;
    for (const T& item : items) {
        const size_t offset = pool.size();
        const std::string& name = entry(entries, offset, item);
        pool.insert(pool.end(), name.begin(), name.end());
        pool.push_back(0);
    }
    Bytes out;
    Le16(out, pool.size());
    out.insert(out.end(), pool.begin(), pool.end());
    Le16(out, items.size());
    out.insert(out.end(), entries.begin(), entries.end());
    (void)size;
    return out;
}

}  // namespace library_detail

// The file up to the signature, with the total length already counting the signature.
inline Bytes LibraryBody(const LibraryContents& contents) {
    // Declarations, not a using-directive: they hide testsupport's own Le16, Le32 and Section
    // (ImageFileTestFiles.h) in a source that includes both headers.
    using library_detail::Le16, library_detail::Le32, library_detail::NameTable,
        library_detail::Section, library_detail::Tag;
    Bytes out;
    Tag(out, "VQLF");
    Le32(out, 0);
    Section(out, "NAME", Bytes(contents.name.begin(), contents.name.end()));
    Section(out, "VERS", Bytes(contents.version, contents.version + 4));
    for (const LibraryModuleContents& m : contents.modules) {
        Tag(out, "MODU");
        Le32(out, m.name.size());
        out.insert(out.end(), m.name.begin(), m.name.end());
        Section(out, "MODV", Bytes{m.major, m.minor});
        Bytes vmtp;
        Le16(vmtp, m.targets.size());
        for (auto [type, version] : m.targets) {
            vmtp.push_back(type);
            vmtp.push_back(version);
        }
        Section(out, "VMTP", vmtp);
        Section(out, "CLST", NameTable(m.calls, 5, [](Bytes& e, size_t offset, const auto& call) -> const std::string& {
                    Le16(e, offset);
                    Le16(e, 0);
                    e.push_back(call.second);
                    return call.first;
                }));
        Section(out, "EXPO", NameTable(m.exports, 4, [](Bytes& e, size_t offset, const auto& x) -> const std::string& {
                    Le16(e, offset);
                    Le16(e, x.second);
                    return x.first;
                }));
        if (!m.imports.empty())
            Section(out, "IMPO", NameTable(m.imports, 2, [](Bytes& e, size_t offset, const std::string& name) -> const std::string& {
                        Le16(e, offset);
                        return name;
                    }));
        Bytes relo;
        Le16(relo, m.relocations.size());
        for (const auto& r : m.relocations) {
            relo.push_back(r.type);
            Le16(relo, r.offset);
            Le16(relo, r.target);
        }
        Section(out, "RELO", relo);
        Section(out, "CODE", m.code);
    }
    const size_t total = out.size() - 8 + 42;
    for (int i = 0; i < 4; ++i) out[4 + size_t(i)] = uint8_t(total >> (8 * i));
    return out;
}

// The body followed by its signature: r and s over the SHA-1 digest of the body.
inline Bytes SignLibrary(const Bytes& body, const Bytes& curveRecord, const LibraryKey& key) {
    crypto::EC161Curve curve;
    if (!curve.SetParameters(curveRecord.data(), true)) throw std::runtime_error("bad test curve");
    const auto digest = cardcomm::SHA1::Digest(body);
    Bytes random(crypto::EC161Curve::RandomSize, 0x5A);
    Bytes signature(crypto::EC161Curve::SignatureSize);
    if (!curve.SignHash(key.privateKey.data(), digest.data(), random.data(), signature.data()))
        throw std::runtime_error("signing failed");
    Bytes out = body;
    out.insert(out.end(), signature.begin(), signature.end());
    return out;
}

inline Bytes WriteLibrary(const LibraryContents& contents, const Bytes& curveRecord, const LibraryKey& key) {
    return SignLibrary(LibraryBody(contents), curveRecord, key);
}

}  // namespace testsupport
