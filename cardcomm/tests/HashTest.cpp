/*
 * Checks the SHA-1, SHA-2, MD5 and HMAC-MD5 classes against fixed digests and against openssl and
 * Python's hashlib run as outside oracles. Most tests go through Digest, which picks a hash class
 * from an Alg value and lets DigestOf feed the message whole or in pieces; results are compared as
 * hex text. Tests that need an outside tool or the processor's SHA instructions skip when these
 * are absent. The SHA block path is chosen by a free function, not per hash object, so tests that
 * change it must set it back to Best.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cardcomm/Hmac.h"
#include "cardcomm/Md5.h"
#include "cardcomm/Sha1.h"
#include "cardcomm/Sha2.h"
#include "cardcomm/ShaEngines.h"
#include "testsupport/Bytes.h"
#include "testsupport/Oracles.h"
#include "testsupport/Process.h"

using namespace testsupport;

namespace {

using namespace cardcomm;

// The span borrows the string's storage. A temporary made from a literal lasts until the end of
// the full expression, so HashSpan("x") works as a call argument but must not be kept in a
// variable. The length comes from the string, so zero bytes inside it count.
std::span<const uint8_t> HashSpan(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// N is deduced from the digest array, so one helper serves the different digest lengths. The
// expected strings are lowercase, so the comparisons rely on ToHex writing lowercase.
template <std::size_t N>
std::string HashHexed(const std::array<uint8_t, N>& digest) {
    return ToHex(digest.data(), digest.size());
}

// A new entry needs a case in both HashName and Digest. SHA-1 has no entry; the ShaPaths test
// calls DigestOf<SHA1> directly.
enum class Alg { Sha224, Sha256, Sha384, Sha512, Md5 };

// The names appear in failure messages and also become the option given to openssl in
// OpensslDigests, so they must stay spelled the way openssl dgst expects.
const char* HashName(Alg a) {
    switch (a) {
        case Alg::Sha224: return "sha224";
        case Alg::Sha256: return "sha256";
        case Alg::Sha384: return "sha384";
        case Alg::Sha512: return "sha512";
        case Alg::Md5: return "md5";
    }
    // Reached only by a value outside the cases above.
    return "";
}

// Hashes the message fed in pieces of the given sizes (cycled); an empty list feeds it at once.
template <typename Hash>
std::string DigestOf(const std::string& message, const std::vector<size_t>& pieces) {
    Hash h;
    // An empty list stands for one Update with the whole message, and this branch also keeps the
    // modulo below from dividing by zero.
    if (pieces.empty()) {
        h.Update(HashSpan(message));
    } else {
        size_t at = 0;
        // With an empty message and a non-empty list the loop makes no Update call, so Final runs
        // on a context that was never fed. A list holding nothing but zeros would never advance on
        // a non-empty message.
        for (size_t k = 0; at < message.size(); ++k) {
            // The minimum cuts the last piece to what is left. For 200 bytes and {1, 63, 64, 65}
            // the pieces are 1, 63, 64 and 65, which reach 193, then 1 again, and then 6 in place
            // of 63.
            const size_t n = std::min(pieces[k % pieces.size()], message.size() - at);
            h.Update(HashSpan(message).subspan(at, n));
            at += n;
        }
    }
    return HashHexed(h.Final());
}

// Each call builds a new hash object, so no state passes from one digest to the next. Leaving out
// the pieces hashes the message in a single Update.
std::string Digest(Alg alg, const std::string& message, const std::vector<size_t>& pieces = {}) {
    switch (alg) {
        case Alg::Sha224: return DigestOf<SHA224>(message, pieces);
        case Alg::Sha256: return DigestOf<SHA256>(message, pieces);
        case Alg::Sha384: return DigestOf<SHA384>(message, pieces);
        case Alg::Sha512: return DigestOf<SHA512>(message, pieces);
        case Alg::Md5: return DigestOf<MD5>(message, pieces);
    }
    return "";
}

// Turns pairs of hex digits into raw bytes, so "d3" becomes the single byte 211. An odd last digit
// is dropped by the loop condition, and std::stoi throws on a pair that does not start as a
// number.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The generated test messages: byte i is (167 i + 13) mod 256.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    // The first bytes are 13, 180 and 91, since 2 * 167 + 13 is 347 and 347 & 255 is 91. The
    // sequence repeats every 256 bytes, which the script in HashlibDigests relies on. The digests
    // in kPatternVectors hold only for these constants.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 167 + 13) & 255);
    return s;
}

// 56 bytes, or 448 bits. SHA-224 and SHA-256 append at least one marker byte and an 8-byte length,
// and 56 + 1 + 8 is 65, so the padding spills into a second 64-byte block.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, or 896 bits, which does the same for SHA-384 and SHA-512: 112 + 1 + 16 is 129, one
// more than their 128-byte block.
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

struct Vector {
    Alg alg;
    // Held as a std::string because some messages are raw bytes from FromHex, not text.
    std::string message;
    const char* digest;
};

TEST(Hash, StandardExampleMessages) {
    // A million bytes are exactly 15625 blocks of 64, so the padding gets a block of its own
    // there. With 128-byte blocks, 64 bytes are left over after 7812 blocks.
    const std::string million(1000000, 'a');
    const Vector vectors[] = {
        {Alg::Sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {Alg::Sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {Alg::Sha224, k448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {Alg::Sha224, k896, "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3"},
        {Alg::Sha224, million, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {Alg::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Alg::Sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Alg::Sha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Alg::Sha256, k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Alg::Sha256, million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Alg::Sha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {Alg::Sha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {Alg::Sha384, k448,
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b"},
        {Alg::Sha384, k896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {Alg::Sha384, million,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {Alg::Sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
         "63b931bd47417a81a538327af927da3e"},
        {Alg::Sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {Alg::Sha512, k448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca0"
         "31ad85c7a71dd70354ec631238ca3445"},
        {Alg::Sha512, k896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
        {Alg::Sha512, million,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31b"
         "eb009c5c2c49aa2e4eadb217ad8cc09b"},
        // Single-byte and short messages in the style of the validation suites.
        {Alg::Sha224, FromHex("84"), "3cd36921df5d6963e73739cf4d20211e2d8877c19cff087ade9d0e3a"},
        {Alg::Sha256, FromHex("d3"), "28969cdfa74a12c82f3bad960b0b000aca2ac329deea5c2328ebc6f2ba9802c1"},
        {Alg::Sha256, FromHex("5738c929c4f4ccb6"), "963bb88f27f512777aab6c8b1a02c70ec0ad651d428f870036e1917120fb48bf"},
        {Alg::Sha384, FromHex("c5"),
         "b52b72da75d0666379e20f9b4a79c33a329a01f06a2fb7865c9062a28c1de860ba432edfd86b4cb1cb8a75b46076e3b1"},
        {Alg::Sha512, FromHex("21"),
         "3831a6a6155e509dee59a7f451eb35324d8f8f2df6e3708894740f98fdee23889f4de5adb0c5010dfb555cda77c8ab5d"
         "c902094c52de3278f35a75ebc25f093a"},
        // The test suite of the MD5 definition.
        {Alg::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {Alg::Md5, "a", "0cc175b9c0f1b6a831c399e269772661"},
        {Alg::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {Alg::Md5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {Alg::Md5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {Alg::Md5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Alg::Md5, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {Alg::Md5, million, "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const Vector& v : vectors) {
        // The left side is a std::string, so the digests are compared by content and not by
        // pointer. The message shows the length because the input itself may be a million bytes.
        EXPECT_EQ(Digest(v.alg, v.message), v.digest) << HashName(v.alg) << " of " << v.message.size() << " bytes";
    }
}

// Lengths around every padding boundary (one or two final blocks) and multi-block messages.
struct PatternVector {
    Alg alg;
    // The message is not stored; the tests rebuild it as Pattern(length).
    size_t length;
    const char* digest;
};

// With 64-byte blocks 55 is the longest message whose padding fits one block (55 + 1 + 8 = 64),
// and 56 needs a second. With 128-byte blocks the same step lies between 111 and 112 (111 + 1 + 16
// = 128). The lengths 63 to 65 and 127 to 129 surround the block sizes themselves. Every algorithm
// gets the same lengths, whichever block size it has.
const PatternVector kPatternVectors[] = {
    {Alg::Sha224, 1, "6f4f5700ec1f482446784e4dda7961b7686c3adec330653437a000fc"},
    {Alg::Sha224, 55, "8e5a4c9d32e4841c0b27dd21cee041bd6dfcbe7af8bf129fcc9415d2"},
    {Alg::Sha224, 56, "0c93234e3a1f8da2b77491f3a1a6ed5750d516eaf82154f1cad0ed81"},
    {Alg::Sha224, 63, "60af6a494a81be4cfd57d55f3933317e9b0d41f09659bda2f0c1cd8e"},
    {Alg::Sha224, 64, "84b8118153d68316739f41c787a2df425ce65edc39af0647252f1c3e"},
    {Alg::Sha224, 65, "77baa4a4f205c6bc42042bda3191e15205daea08acef604a2ffce3cd"},
    {Alg::Sha224, 111, "69ce7bc5bd44a7130f9d45aa62b995866814b3d52794f266af93a84c"},
    {Alg::Sha224, 112, "07859c8be569418dd0283235c80805db7ae590874101bb6e867e4c2e"},
    {Alg::Sha224, 127, "ff1475c4043bd385ed70abd84dab104bd4b7ee66cdfc1f5c3f70c8fa"},
    {Alg::Sha224, 128, "17c409c835b6919a78b4424d3915187c5088feb32600ebe0561cc3da"},
    {Alg::Sha224, 129, "b165ba66b52809621b1657c903c8fbeaab5b647b37bc06f89a350c23"},
    {Alg::Sha224, 200, "71eeec38ff1798b4b9ab058b8984670f8f524a8f4aed9fe61cf5d0bb"},
    {Alg::Sha224, 1000, "478b835f63ea1e56deaf0bf6f0bd88acdf456f6a0e43870952d8f50f"},
    {Alg::Sha224, 10007, "80deeca8bf0afc76674d947b4428aa7f729ff3d18973f04adb8a613a"},
    {Alg::Sha256, 1, "9d1e0e2d9459d06523ad13e28a4093c2316baafe7aec5b25f30eba2e113599c4"},
    {Alg::Sha256, 55, "b2ca0adc388a66d3a5a7f6541239331d5a867eede554e11262241271faaf36c5"},
    {Alg::Sha256, 56, "3768eff44f1df02704a832cf708935fbed9bb74d0714fbe75454c266c4e12856"},
    {Alg::Sha256, 63, "dc06ea9e456da9f9fc2276564018231c36196ff7745bf505fd7f503aec5c67fd"},
    {Alg::Sha256, 64, "b68fe543b0b5a544e32eb08712e697bfcd3a3cb491563c3b1cba112d378f4bdb"},
    {Alg::Sha256, 65, "587cdb9ad9be371721f2f84a84eb09f2b698ec19bbe2d7c222179996547a04a6"},
    {Alg::Sha256, 111, "9905ec11d55cf034f183156b0e03736c10f3374050b17a3c76b50cca3b9be4d0"},
    {Alg::Sha256, 112, "a11fc5c7ba41fca737a1664f29faebe1dc677f44ae1a4147bad8804d9c981d30"},
    {Alg::Sha256, 127, "805f2702e76ff5d578052c965ded05a689d9293fd86c5584b0db399d33e9745c"},
    {Alg::Sha256, 128, "cd77acfc16d0964a4c3ef06f0678a5c88d2d610de00f7b997676fea5b4d2ae9e"},
    {Alg::Sha256, 129, "2c0b373b4a62770395098399a7d08ca18fce440e3b6c35a22e5910eaf515b72c"},
    {Alg::Sha256, 200, "db057a75ef112511a720d3e712bc7299cc1a3037fc53cd8fe11197fc6df0c6dc"},
    {Alg::Sha256, 1000, "fa10d4e76ab24b0ff9d6c596a00df178cd2a80a15c70770dee68d374ccb39bc6"},
    {Alg::Sha256, 10007, "b1ae9bf2209ad2bbc7cbf740193c2c6de71042e24c0d8754aae38bad139fac4b"},
    {Alg::Sha384, 1, "7d5d757ae15b98de35a81e794a617420734f4ab8ef87622a104bbfe5c299132ebc15b0e415f3c1db8d4e10e9afd15458"},
    {Alg::Sha384, 55, "40e68cfaede800021e90421ee72e65da7b85c2777fdeb47dfd2871191b8708da74da474794a534aaacf35bbfc2b9a514"},
    {Alg::Sha384, 56, "61b2021554e5650d9cae2cb45f83f89a2901308183355db9129644dcd653f2d67020f0b3bb6fd7ca517f7eed9605c548"},
    {Alg::Sha384, 63, "51b6a44e2b1ddf1c34408cf770a1ab349c50502905e3c9fb1da563f664b8fc9f446424a10a07f883da3ca9708d1fc18e"},
    {Alg::Sha384, 64, "1cf2f9c254a4ffb455b5287ca1c66962de1f459f0b3735989f90c136bd8c59ef67b1c4b8adcdf194acf0594dcd42088f"},
    {Alg::Sha384, 65, "a221ec217bcd6cb6b9075c87c7dcdc57298afbd2e0e732446f45cda679cf85d75f56800a1e6128481839954d5c4d5509"},
    {Alg::Sha384, 111, "ac3bd5606ba2d304c2f3e6e21efcaf4cf9a8d1a8812d41190e0f1a20d71ff9431bb0a7caeccebfc85e8854e9b90e49c2"},
    {Alg::Sha384, 112, "a3e142fab80e32a2584ea94c3b976d3010d521a90d59cd0cf8fdfc89f01519a98b497ba4dcf8097df073c625ddfdfe43"},
    {Alg::Sha384, 127, "c76c630b9b18240c492c053ac457f7dbc5d54b66e7550261c96fe5ae7b85cd83a7f0100e37388ae2eda1536b3df163b0"},
    {Alg::Sha384, 128, "e8255a1641f505d1abf6c789adf361223d12e091fc76e2ba501002008249121f9dced50cbed9f83ed2d680d0e9ad8b63"},
    {Alg::Sha384, 129, "7fda30cc7355e6816c8237972c70e40854ce2857108d7d05d32ccfba3590ee04b0a88c2d54bf2148552a7c02c21dac7e"},
    {Alg::Sha384, 200, "ef12528eca05eb7736af4c02c3f00919ce8aebf43af088fe61a9c5eb96ef05e2ff5ba477313ff79a3483771e5bf59ac0"},
    {Alg::Sha384, 1000, "e35611ffb5e3b148ed788d9a6fd340e2431a4cf327708e012617ba61098bbf7bee9c6a201529b4f0d1e6b1de1ab98fee"},
    {Alg::Sha384, 10007, "5244698bcf0de325a28a2e4a35528c6f6fe20352b7f195316dbe077d5080fc0aa17bfe536ea4221b56b6de2cece7ca09"},
    {Alg::Sha512, 1, "9f7102ccf37b042af0a2f9d84ff258807b205c5c0d99da7ccd44ce0e7ee4d27465c19f66198a2afef699e0db38b5dfca0437df66e7f9140612296930a4881b2c"},
    {Alg::Sha512, 55, "fb03b2e6edc882833224b7cbbe72910f22adb7d02fe74fac695307b069723f4ea303fcc9a85d506b7aad8e4e976c87b45431f991b8a5a684923c19a3bc9abf57"},
    {Alg::Sha512, 56, "b0863748d19be4c5ec1142b477a686e4f117b0086645df0caddc37dc55b8b65b94bcf47c372cdc856cef5e1e6be41c8eb6f9a19a52efe940cb192ffb62d4dab3"},
    {Alg::Sha512, 63, "a28ddceade9f5bf59e408fb9daa0992eb70f67d0b0c45cd72565b67cdf152cd994189e90d383458a087a6e1ec21636e498259cdab9bfea856b30b70d6bb13ecc"},
    {Alg::Sha512, 64, "6fca7d4ce5af14d7209eac33355d3194a2ab064d3fb5335a8e4106512b3b25c8f1fc5f805488eb4496b6b591063372d266445e2d9a5f56d7048ffbf8ffda1ff8"},
    {Alg::Sha512, 65, "78a0b72f193f69471b71455b9bcb6b3b048717f3aec1da1bc2e86aea1cc09cabd4c7122a2a49f08f50937b887d8857cf34dbd1843eeb10bbd991620746b5679a"},
    {Alg::Sha512, 111, "72c2d5a9772b1473ff5865116426a3794d6cdd76331e67bf3cccf125bd1bfdd829904c3bf972e4ce8dc87767bc51cb06ef67a87b59205f0375b9710132c95914"},
    {Alg::Sha512, 112, "d058b2b14e3f3a9b8b914576250d7c1b2b92d5131af533368442b630a219c48a2c97dab22d3faf7554bcae58dc5249fa297bd7c258d6ec4e7158514f46962502"},
    {Alg::Sha512, 127, "d1b6418ae53af06b0ef85ee4b7f7b7ac6b300a4be2d2103ebf1662649de8f9c37eb66ca338fce74c1b60eb73c7dbf353c4826fbc08ca7d3d58d272f004094793"},
    {Alg::Sha512, 128, "73e456928289cc55e5cc09ae1544b43cb3cccba11f383e8d5191c556325fcda7d6c6bf9acdc750562d7fc0a1ee63b5d7376c14183e3392517270967a28b185e2"},
    {Alg::Sha512, 129, "7821a739e1b5dbf18964b2afe6470ace8d02264d1ba1ca845748bd82449dda3128e732145e83cbdcffb8bc1bfbc137153ed9baa6270c0376b4f8642bdcea808b"},
    {Alg::Sha512, 200, "f696b5ae2948a424820c50c5fedf101db291cf7ebedad89e9009f6ea8e48a53dc8ed4d37d8abc3be4bfcd18559a50dd30f0025071c8d631b3dbc02cc7aa8f1e3"},
    {Alg::Sha512, 1000, "24c75ddd82934ca6ed91d78791a00a51b5c605ef754aa4440b3c7ef4d2d8e2f0c8170cb7ae5b614ffe44761abdab94c5254be6dab4aa93495d5dc1661d4875d0"},
    {Alg::Sha512, 10007, "6de602f77773252d74364e2031a2edc0fe7bb8fe51d08e39d8646f567209e5ab0adb074ae1cecff45cad5d4deb8edcd497caf75f0a5d7f1f419e5bdc712487bc"},
    {Alg::Md5, 1, "dcb9be2f604e5df91deb9659bed4748d"},
    {Alg::Md5, 55, "63f2b43e0234f014ba086687f7ec7e4d"},
    {Alg::Md5, 56, "129a7df2069f6dcc689cbeed82142a42"},
    {Alg::Md5, 63, "95ae047ff945b6702ed7bd87e7ccd08d"},
    {Alg::Md5, 64, "0741d4196478884c19bf239ab5442e2f"},
    {Alg::Md5, 65, "913e0b1e4763382ffb6125227bb42e56"},
    {Alg::Md5, 111, "7d7d6b16f16245394550666da6d0ade2"},
    {Alg::Md5, 112, "3f0b51095db3978dfd35d74f57f41775"},
    {Alg::Md5, 127, "1e64802a75fd06dcdc53483bd621a1f3"},
    {Alg::Md5, 128, "4506929ce5cac6afcee12bd44aaf184f"},
    {Alg::Md5, 129, "be04c254e90b4c572685a02d1a10db90"},
    {Alg::Md5, 200, "f68674f3c396bf12dbb87682c1cd9a07"},
    {Alg::Md5, 1000, "ab2d9e9f4a241f8274c3132a64ab8abc"},
    {Alg::Md5, 10007, "207fad1e44786a40143d66dfabbd96dd"},
};

TEST(Hash, PaddingBoundariesAndLongMessages) {
    for (const PatternVector& v : kPatternVectors) {
        // Feeds each message in one Update; the next test runs the shorter ones again in pieces.
        EXPECT_EQ(Digest(v.alg, Pattern(v.length)), v.digest) << HashName(v.alg) << " length " << v.length;
    }
}

TEST(Hash, AnySplitOfTheMessageGivesTheSameDigest) {
    // {64} keeps to the 64-byte block edges, while {63} and {65} move one byte against them with
    // each piece. {127, 1, 129} fills a 128-byte block with a single last byte and then passes a
    // whole block plus one byte in one call. {200} hands over more than one block at a time for
    // either block size.
    const std::vector<std::vector<size_t>> splits = {{1}, {63}, {64}, {65}, {1, 63, 64, 65}, {127, 1, 129}, {200}};
    for (const PatternVector& v : kPatternVectors) {
        // Leaves out the 10007-byte rows, so 1000 bytes is the longest message split here.
        if (v.length > 1000) continue;
        for (const auto& split : splits) {
            // Compares with the digest from the table and not with an unsplit run, so an error
            // common to both ways of feeding would still show.
            EXPECT_EQ(Digest(v.alg, Pattern(v.length), split), v.digest)
                << HashName(v.alg) << " length " << v.length << " first piece " << split[0];
        }
    }
}

TEST(Hash, UpdateZerosFeedsZeroBytes) {
    // 300 zeros cover several blocks and end inside one: 4 * 64 + 44, or 2 * 128 + 44.
    const std::string zeros(300, '\0');
    SHA256 a;
    a.Update(HashSpan("x"));
    // The "x" fed before puts the zeros at offset 1 of the block, so they have to join a partly
    // filled block. The SHA384 and MD5 runs below start at offset 0.
    a.UpdateZeros(300);
    EXPECT_EQ(HashHexed(a.Final()), Digest(Alg::Sha256, "x" + zeros));
    SHA384 b;
    b.UpdateZeros(300);
    EXPECT_EQ(HashHexed(b.Final()), Digest(Alg::Sha384, zeros));
    MD5 c;
    c.UpdateZeros(300);
    EXPECT_EQ(HashHexed(c.Final()), Digest(Alg::Md5, zeros));
}

TEST(Hash, OneShotDigestAndInitStartAgain) {
    const std::string m = Pattern(150);
    // The Digest named through a class is that class's own one-call function; the plain Digest is
    // the helper above, which goes through Update and Final.
    EXPECT_EQ(HashHexed(SHA224::Digest(HashSpan(m))), Digest(Alg::Sha224, m));
    EXPECT_EQ(HashHexed(SHA512::Digest(HashSpan(m))), Digest(Alg::Sha512, m));
    EXPECT_EQ(HashHexed(MD5::Digest(HashSpan(m))), Digest(Alg::Md5, m));
    // A finished context hashes the next message only after Init.
    SHA384 h;
    h.Update(HashSpan("abc"));
    // The digest is dropped because the call serves only to leave the context finished.
    h.Final();
    // If anything of "abc" were left after Init, in the chaining state, the byte count or the
    // buffer, the digest of m would not match.
    h.Init();
    h.Update(HashSpan(m));
    EXPECT_EQ(HashHexed(h.Final()), Digest(Alg::Sha384, m));
}

TEST(Hash, ContextCopiedMidMessageFinishesIndependently) {
    const std::string m = Pattern(150);
    const auto bytes = HashSpan(m);
    SHA256 a;
    // 70 bytes are one full 64-byte block and 6 bytes over, so a copy must carry both the running
    // state and the unfinished block.
    a.Update(bytes.first(70));
    SHA256 copy = a;
    a.Update(bytes.subspan(70));
    // Both contexts get the same tail after the copy, and a is finished before the copy is.
    // Storage shared between them would take in the tail twice and spoil the result.
    copy.Update(bytes.subspan(70));
    const std::string digestA = HashHexed(a.Final());
    EXPECT_EQ(HashHexed(copy.Final()), digestA);
    EXPECT_EQ(digestA, Digest(Alg::Sha256, m));

    SHA512 b;
    // 130 bytes are one 128-byte block and 2 bytes over. This case goes through copy assignment
    // onto an existing object, where the SHA256 and MD5 cases use copy construction.
    b.Update(bytes.first(130));
    SHA512 copy512;
    copy512 = b;
    copy512.Update(bytes.subspan(130));
    EXPECT_EQ(HashHexed(copy512.Final()), Digest(Alg::Sha512, m));

    MD5 c;
    c.Update(bytes.first(99));
    MD5 copyMd5 = c;
    copyMd5.Update(bytes.subspan(99));
    EXPECT_EQ(HashHexed(copyMd5.Final()), Digest(Alg::Md5, m));
}

// The digests that `openssl dgst -<alg>` gives for the messages, in order; one openssl run for
// all of them. Nothing when openssl is missing or fails.
std::optional<std::vector<std::string>> OpensslDigests(const char* alg,
                                                      const std::vector<std::string>& messages) {
    if (!testsupport::HaveTool("openssl")) return std::nullopt;
    char dir[] = "/tmp/vq-hash-oracle-XXXXXX";
    // mkdtemp replaces the X characters in place, so dir must be a writable array, and from here
    // on it holds the real path.
    if (!mkdtemp(dir)) return std::nullopt;
    // Changing into the directory lets the files go by their short names m0, m1 and so on. They
    // are listed in message order, so output line i belongs to messages[i].
    std::string command = std::string("cd ") + dir + " && openssl dgst -r -" + alg;
    for (size_t i = 0; i < messages.size(); ++i) {
        std::string name = "m";
        name += std::to_string(i);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before openssl reads it. Binary mode keeps newline bytes in the random data
        // unchanged.
        std::ofstream(std::string(dir) + "/" + name, std::ios::binary) << messages[i];
        command += " " + name;
    }
    std::vector<std::string> digests;
    // Starts as a failure, so a run that never sets the status is not taken for a success.
    int status = -1;
    std::istringstream lines(testsupport::RunCommand(command + " 2>/dev/null", &status));
    for (std::string text; std::getline(lines, text);) {
        digests.push_back(text.substr(0, text.find(' ')));  // "-r": digest, blank, name
    }
    // With a non-empty message list, clearing the digests makes the size check below fail. A
    // failed run thus returns nothing, but only after the directory has been removed.
    if (status != 0) digests.clear();
    testsupport::RunShell(std::string("rm -rf ") + dir);
    if (digests.size() != messages.size()) return std::nullopt;
    return digests;
}

TEST(Hash, RandomMessagesAgreeWithOpenssl) {
    // The fixed seed gives the same messages and piece sizes on each run, so a mismatch can be
    // reproduced.
    std::mt19937 rng(20261213);
    std::vector<std::string> messages;
    for (int i = 0; i < 60; ++i) {
        // The first 40 messages have 0 to 299 bytes and the last 20 have 0 to 4999, so an empty
        // message is possible.
        const size_t n = i < 40 ? rng() % 300 : rng() % 5000;
        std::string m(n, '\0');
        for (auto& ch : m) ch = char(rng());
        messages.push_back(m);
    }
    for (Alg a : {Alg::Sha224, Alg::Sha256, Alg::Sha384, Alg::Sha512, Alg::Md5}) {
        const auto expected = OpensslDigests(HashName(a), messages);
        // The skip leaves the whole test: the remaining algorithms are not tried, while
        // comparisons already made still count.
        if (!expected) GTEST_SKIP() << "openssl is not available";
        // Each message is fed in pieces of one random size from 1 to 150, drawn anew for each
        // message and algorithm.
        for (size_t i = 0; i < messages.size(); ++i)
            EXPECT_EQ(Digest(a, messages[i], {size_t(1 + rng() % 150)}), (*expected)[i])
                << HashName(a) << " length " << messages[i].size();
    }
}

// SHA-1, SHA-224 and SHA-256 on each block path: the portable code and the processor's SHA
// instructions must give python's hashlib digests, whole and in pieces that cross the blocks at
// every offset.
class ShaPaths : public ::testing::TestWithParam<sha::Path> {
protected:
    // A skip in SetUp keeps the test body from running, so the digests are not computed on some
    // other path under this path's name. TearDown still runs.
    void SetUp() override {
        if (!sha::SelectPath(GetParam()))
            GTEST_SKIP() << "this processor has no SHA instructions (cpuid leaf 7, EBX bit 29): "
                            "only the portable code runs here";
    }
    // The chosen path outlasts the test, so without this later tests would go on using it.
    void TearDown() override { sha::SelectPath(sha::Path::Best); }
};

// These follow the 64-byte block of SHA-1, SHA-224 and SHA-256. 119 and 120 repeat the step
// between 55 and 56 one block later, as 119 + 1 + 8 is exactly 128. Line i of the hashlib output
// belongs to entry i, so the order matters.
const size_t kPathLengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 1 << 20};

// hashlib's digests of Pattern(n) for each length: "sha1 sha224 sha256" a line. One python run
// for the whole table, shared by both paths.
const std::vector<std::string>* HashlibDigests() {
    // The static is filled on the first call only, and a failed attempt is kept too, so python is
    // not started again. The lambda names its return type because it returns both nullopt and a
    // vector.
    static const std::optional<std::vector<std::string>> digests = []() -> std::optional<std::vector<std::string>> {
        std::string lengths;
        for (size_t n : kPathLengths) lengths += std::to_string(n) + "\n";
        // The script builds one 256-byte period of Pattern, repeats it and cuts it to length: for
        // 1000 it joins 1000 // 256 + 1 = 4 copies, 1024 bytes, and keeps the first 1000. The
        // constants 167 and 13 must stay equal to those in Pattern.
        const auto out = RunPython(
            "import hashlib, sys\n"
            "period = bytes((i * 167 + 13) & 255 for i in range(256))\n"
            "for n in map(int, open(sys.argv[1]).read().split()):\n"
            "    m = (period * (n // 256 + 1))[:n]\n"
            "    print(hashlib.sha1(m).hexdigest(), hashlib.sha224(m).hexdigest(), hashlib.sha256(m).hexdigest())\n",
            lengths);
        if (!out) return std::nullopt;
        std::vector<std::string> lines;
        std::istringstream in(*out);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // The test indexes the lines by length without a bounds check, so a short output has to be
        // refused here.
        if (lines.size() != std::size(kPathLengths)) return std::nullopt;
        return lines;
    }();
    // The pointer refers to the static above and stays valid for later tests; null means there are
    // no digests to compare with.
    return digests ? &*digests : nullptr;
}

TEST_P(ShaPaths, DigestsWholeAndInPiecesAgreeWithHashlib) {
    const auto* expected = HashlibDigests();
    if (!expected) GTEST_SKIP() << "python3 with hashlib is not available";
    // The empty list feeds the message whole. {3, 64, 129} adds up to 196, which is 3 * 64 + 4, so
    // each round starts 4 bytes further into a block. {4097} passes 64 blocks and one byte in a
    // single call.
    const std::vector<std::vector<size_t>> splits = {{}, {1}, {63}, {64}, {65}, {3, 64, 129}, {1000, 7}, {4097}};
    for (size_t i = 0; i < std::size(kPathLengths); ++i) {
        const std::string message = Pattern(kPathLengths[i]);
        // For the 1 << 20 length the {1} and {63} splits are passed over. The size check comes
        // before split[0], so the empty list is never indexed.
        for (const auto& split : splits) {
            // Short pieces over a megabyte add nothing the shorter messages do not show.
            if (message.size() > 4096 && split.size() == 1 && split[0] < 64) continue;
            // The order and the single blanks must match the script's print line, since the three
            // digests are compared as one string.
            const std::string got = DigestOf<SHA1>(message, split) + " " + DigestOf<SHA224>(message, split) + " " +
                                    DigestOf<SHA256>(message, split);
            EXPECT_EQ(got, (*expected)[i]) << sha::PathName() << ", length " << message.size() << ", "
                                           << (split.empty() ? "whole" : "first piece " + std::to_string(split[0]));
        }
    }
}

// The last argument names the two runs, which would otherwise be numbered. gtest allows only
// letters, digits and underscores in these names, so the "sha-ni" of PathName would not do.
INSTANTIATE_TEST_SUITE_P(Hash, ShaPaths, ::testing::Values(sha::Path::Portable, sha::Path::ShaNi),
                         [](const auto& info) { return info.param == sha::Path::ShaNi ? "ShaNi" : "Portable"; });

TEST(ShaPathChoice, BestIsTheProcessorsInstructionsWhereItHasThem) {
    // A null engine means that the SHA instructions cannot be used; the checks below must agree
    // with this answer.
    const bool haveShaNi = sha::ShaNiEngine() != nullptr;
    ASSERT_TRUE(sha::SelectPath(sha::Path::Best));
    EXPECT_STREQ(sha::PathName(), haveShaNi ? "sha-ni" : "portable");
    // Asking for the instructions must succeed exactly when the engine exists. The call may change
    // the path, so Best is selected again afterwards.
    EXPECT_EQ(sha::SelectPath(sha::Path::ShaNi), haveShaNi);
    sha::SelectPath(sha::Path::Best);
}

std::string HmacMd5(const std::string& key, const std::string& message) {
    return HashHexed(Hmac<MD5>::Digest(HashSpan(key), HashSpan(message)));
}

TEST(HmacMd5, PublishedTestCases) {
    // Becomes the 25 bytes 1 to 25, a key shorter than the 64-byte MD5 block.
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(char(i));
    // The 80-byte keys are longer than the 64-byte block and so take the branch that hashes the
    // key first. The "Test With Truncation" case is compared here with all 32 hex digits, not a
    // shortened value.
    const struct {
        std::string key, message;
        const char* mac;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) EXPECT_EQ(HmacMd5(c.key, c.message), c.mac) << c.message;
}

TEST(HmacMd5, KeyOfOneBlockIsUsedAsItIsALongerOneIsHashedFirst) {
    std::string key64, key65;
    // The key starts with a zero byte, so code that took it for a C string would see an empty key.
    for (int i = 0; i < 64; ++i) key64.push_back(char(i));
    key65 = key64 + char(64);
    EXPECT_EQ(HmacMd5(key64, "abc"), "a0d72bdfa6e9cd3a56e660eca892bfb0");
    EXPECT_EQ(HmacMd5(key65, "abc"), "5b85979048f0effd21a05556dfa2faac");
    // HMAC replaces a key longer than the block by its digest, so both sides must agree. FromHex
    // is needed because the replacement is the 16 raw bytes; the 32 hex characters would be a
    // different key.
    EXPECT_EQ(HmacMd5(key65, "abc"), HmacMd5(FromHex(Digest(Alg::Md5, key65)), "abc"));
}

}  // namespace
