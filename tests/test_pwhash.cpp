/*
 * Checks the password hash primitives against published answers: MD4 digests, DES on bit arrays
 * and on 7-byte keys, and the NT and LAN Manager hashes built on them. The helpers in the unnamed
 * namespace convert between hex text, byte vectors and the one-char-per-bit arrays that the DES
 * bit interface takes. PwHashTest writes the file-sharing code page into the sandbox's
 * /etc/vexoinfo.conf before each test, because the LAN Manager hash depends on it and fails when
 * none is configured.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_hash_pw.h"

using vexo::test::SandboxTest;

namespace {

// Two uppercase hex digits per byte, high nibble first, so {0x0A, 0xFF} gives "0AFF".
std::string Hex(const unsigned char* p, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 15];
    }
    return s;
}

// Reads two digits at a time; an odd last digit is dropped, and a pair that is not hex makes
// std::stoi throw.
std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Md4(const std::string& data) {
    unsigned char out[16];
    VLIBMD4Digest(reinterpret_cast<const unsigned char*>(data.data()), int(data.size()), out);
    return Hex(out, 16);
}

std::string Nt(const char* pw) {
    unsigned char out[16];
    EXPECT_EQ(VLIBHashNTPassword(pw, out, sizeof out), 0) << pw;
    return Hex(out, 16);
}

std::string Lm(const char* pw) {
    unsigned char out[16];
    EXPECT_EQ(VLIBHashLMPassword(pw, out, sizeof out), 0) << pw;
    return Hex(out, 16);
}

// The 56 key bits of an 8-byte DES key (parity dropped), packed into 7 bytes.
std::vector<unsigned char> Key7(const std::vector<unsigned char>& key8) {
    std::vector<unsigned char> k(7, 0);
    // Bit i of the result comes from byte i/7 of the input at bit 7 - i%7, skipping each byte's
    // lowest (parity) bit: i = 7 is the top bit of key8[1] and lands in the lowest bit of k[0].
    for (int i = 0; i < 56; ++i) {
        const int bit = (key8[size_t(i / 7)] >> (7 - i % 7)) & 1;
        if (bit) k[size_t(i / 8)] = static_cast<unsigned char>(k[size_t(i / 8)] | (0x80 >> (i % 8)));
    }
    return k;
}

void ToBits(char* bits, const std::vector<unsigned char>& bytes) {
    // Each element is 0 or 1, with the most significant bit of each byte first.
    for (int i = 0; i < 64; ++i) bits[i] = char((bytes[size_t(i / 8)] >> (7 - i % 8)) & 1);
}

std::string FromBits(const char* bits) {
    unsigned char b[8] = {};
    for (int i = 0; i < 64; ++i)
        if (bits[i]) b[i / 8] = static_cast<unsigned char>(b[i / 8] | (0x80 >> (i % 8)));
    return Hex(b, 8);
}

}  // namespace

// RFC 1320 appendix A.5, and the padding edges (one block up to 55 bytes of
// tail, two from 56) checked against another implementation.
TEST(MD4, PublishedVectorsAndPaddingEdges) {
    // MD4 pads with one 0x80 byte and an 8-byte length, so 55 + 1 + 8 = 64 fills one block and 56
    // spills into a second; 119 and 120 mark the same edge between two and three blocks.
    struct Case { std::string data; const char* digest; };
    const Case cases[] = {
        {"", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"a", "BDE52CB31DE33E46245E05FBDBD6FB24"},
        {"abc", "A448017AAF21D8525FC10AE87AA6729D"},
        {"message digest", "D9130A8164549FE818874806E1C7014B"},
        {"abcdefghijklmnopqrstuvwxyz", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "043F8582F241DB351CE627E153E7F0E4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "E33B4DDC9C38F2199C3E7B164FCC0536"},
        {std::string(55, 'a'), "C889C81DD86C4D2E025778944EA02881"},
        {std::string(56, 'a'), "D5F9A9E9257077A5F08B0B92F348B0AD"},
        {std::string(63, 'a'), "7EA3DA77432D44C323671097D1348FC8"},
        {std::string(64, 'a'), "52F5076FABD22680234A3FA9F9DC5732"},
        {std::string(65, 'a'), "330E377BF231F3CACFECC2C182FE7E5B"},
        {std::string(119, 'a'), "E65DD227CCEF97FA1D34D70189120F76"},
        {std::string(120, 'a'), "B03DDBD470B47C013E0C7AB2DDD763DB"},
        {std::string(128, 'a'), "CB4A20A561558E29460190C91DCED59F"},
    };
    for (const Case& c : cases) EXPECT_EQ(Md4(c.data), c.digest) << c.data.size() << " bytes";
}

TEST(MD4, BadArgumentsLeaveTheOutputAlone) {
    unsigned char out[16];
    memset(out, 0x5A, sizeof out);
    // A null data pointer sets VLIB_ERR_BAD_PARAM.
    VLIBMD4Digest(nullptr, 3, out);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A negative length leaves the 0x5A fill in place.
    VLIBMD4Digest(reinterpret_cast<const unsigned char*>("abc"), -1, out);
    EXPECT_EQ(Hex(out, 16), "5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A5A");
    VLIBMD4Digest(reinterpret_cast<const unsigned char*>("abc"), 3, nullptr);  // no crash
}

// FIPS 46 / FIPS 81 known answers on the bit arrays (keys with parity), and
// decryption back to the plain text.
TEST(DES, KnownAnswersOnBitArrays) {
    struct Case { const char* key; const char* plain; const char* cipher; };
    const Case cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
        {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    };
    for (const Case& c : cases) {
        char key[64], in[64], out[64], back[64];
        ToBits(key, Bytes(c.key));
        ToBits(in, Bytes(c.plain));
        // The last argument 1 encrypts and 0 decrypts; decrypting the cipher bits must give the
        // plain block back.
        VLIBDESCryptBits(out, in, key, 1);
        EXPECT_EQ(FromBits(out), c.cipher) << c.key;
        VLIBDESCryptBits(back, out, key, 0);
        EXPECT_EQ(FromBits(back), c.plain) << c.key;
    }
}

TEST(DES, SevenByteKeysAndTheirExpansion) {
    // The expansion gives each byte seven key bits and a zero parity bit.
    const std::vector<unsigned char> k7 = Key7(Bytes("0123456789ABCDEF"));
    unsigned char k8[8];
    VLIBDESExpandKey(k7.data(), k8);
    // Each output byte is the input key byte with its lowest bit cleared, so 01 23 45 becomes 00
    // 22 44, and seven bytes of FF become eight of FE.
    EXPECT_EQ(Hex(k8, 8), "0022446688AACCEE");
    const unsigned char ones[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    VLIBDESExpandKey(ones, k8);
    EXPECT_EQ(Hex(k8, 8), "FEFEFEFEFEFEFEFE");

    const std::vector<unsigned char> plain = Bytes("4E6F772069732074");
    unsigned char out[8], back[8];
    // The 7-byte form of the key gives the same cipher as the 8-byte key with parity in the
    // known-answer table of DES.KnownAnswersOnBitArrays.
    VLIBDESCryptBlock(out, plain.data(), k7.data(), 1);
    EXPECT_EQ(Hex(out, 8), "3FA40E8A984D4815");
    VLIBDESCryptBlock(back, out, k7.data(), 0);
    EXPECT_EQ(Hex(back, 8), "4E6F772069732074");

    // The two halves of the LAN Manager hash of "password".
    const unsigned char magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
    // LAN Manager upper-cases the password, pads it with zeros to 14 bytes and uses the halves as
    // two 7-byte keys that each encrypt the same 8 bytes; "PASSWORD" splits into "PASSWOR" and "D"
    // with six zeros, and the outputs joined give the hash checked in WellKnownHashes.
    VLIBDESCryptBlock(out, magic, reinterpret_cast<const unsigned char*>("PASSWOR"), 1);
    EXPECT_EQ(Hex(out, 8), "E52CAC67419A9A22");
    const unsigned char d[7] = {'D', 0, 0, 0, 0, 0, 0};
    VLIBDESCryptBlock(out, magic, d, 1);
    EXPECT_EQ(Hex(out, 8), "4A3B108F3FA6CB6D");
}

class PwHashTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // 437 is the code page each test starts with unless it writes another.
        SetCodepage("437");
    }
    void SetCodepage(const std::string& id) { sb.Write("/etc/vexoinfo.conf", "codepage=\"" + id + "\"\n"); }
};

TEST_F(PwHashTest, WellKnownHashes) {
    EXPECT_EQ(Lm("password"), "E5991052A854EFB93B16FA52F622F879");
    EXPECT_EQ(Nt("password"), "88710D362516B0F75D6E48043025A8D9");
    EXPECT_EQ(Lm(""), "AAD3B435B51404EEAAD3B435B51404EE");
    EXPECT_EQ(Nt(""), "31D6CFE0D16AE931B73C59D7E0C089C0");
}

TEST_F(PwHashTest, LetterCaseAndLength) {
    // LAN Manager upper-cases, NT keeps the case.
    EXPECT_EQ(Lm("PassWord"), Lm("password"));
    EXPECT_NE(Nt("PassWord"), Nt("password"));
    // Only the first 14 bytes count for LAN Manager.
    EXPECT_EQ(Lm("abcdefghijklmnopqrst"), Lm("ABCDEFGHIJKLMN"));
    // The 14th byte still counts: dropping "n" changes the hash.
    EXPECT_NE(Lm("abcdefghijklmn"), Lm("abcdefghijklm"));
    // NT hashes at most 128 characters.
    const std::string a127(127, 'a'), a128(128, 'a'), a130(130, 'a');
    // 130 characters hash like their first 128, while 127 characters hash differently.
    EXPECT_EQ(Nt(a130.c_str()), Nt(a128.c_str()));
    EXPECT_NE(Nt(a128.c_str()), Nt(a127.c_str()));
}

TEST_F(PwHashTest, NtHashesLittleEndianUtf16) {
    // U+00E9 is E9 00; U+1F600 is the surrogate pair D83D DE00.
    EXPECT_EQ(Nt("\xC3\xA9"), "E77286D072C7858E9110CC3A011D2AC8");
    // Hashing the four bytes directly with MD4 gives the same result, so the NT hash is MD4 of the
    // UTF-16LE text.
    EXPECT_EQ(Nt("\xF0\x9F\x98\x80"), Md4(std::string("\x3D\xD8\x00\xDE", 4)));
}

TEST_F(PwHashTest, LmUsesTheFileSharingCodePage) {
    // "é" upper-cases to "É": 0x90 in code page 850, 0xC9 in 1252.
    SetCodepage("850");
    // The same password hashes differently in the two code pages, since the upper-cased byte
    // differs.
    EXPECT_EQ(Lm("\xC3\xA9"), "980F6842FEBB93BAAAD3B435B51404EE");
    SetCodepage("1252");
    EXPECT_EQ(Lm("\xC3\xA9"), "788049B18976B67AAAD3B435B51404EE");
}

TEST_F(PwHashTest, FailuresLeaveTheOutputAlone) {
    unsigned char out[16];
    const std::string untouched(32, 'C');
    auto expectFail = [&](int result, int code, const char* what) {
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(VLIBErrGet(), code) << what;
        EXPECT_EQ(Hex(out, 16), untouched) << what;
        // Clears the code so each later failure must set its own.
        VLIBErrSet(0);
    };
    // 0xCC in every byte is what the 32 "C" digits compare against after each failure.
    memset(out, 0xCC, sizeof out);
    expectFail(VLIBHashNTPassword("x", out, 15), VLIB_ERR_BUFFER_TOO_SMALL, "NT size 15");
    expectFail(VLIBHashLMPassword("x", out, 15), VLIB_ERR_BUFFER_TOO_SMALL, "LM size 15");
    expectFail(VLIBHashNTPassword(nullptr, out, 16), VLIB_ERR_BAD_PARAM, "NT NULL password");
    expectFail(VLIBHashLMPassword(nullptr, out, 16), VLIB_ERR_BAD_PARAM, "LM NULL password");
    // A null output buffer fails too.
    EXPECT_EQ(VLIBHashNTPassword("x", nullptr, 16), -1);
    EXPECT_EQ(VLIBHashLMPassword("x", nullptr, 16), -1);
    VLIBErrSet(0);

    // Broken UTF-8 and an upper-cased text beyond 127 bytes.
    EXPECT_EQ(VLIBHashNTPassword("a\xC3", out, 16), -1);
    EXPECT_EQ(VLIBHashLMPassword("a\xC3", out, 16), -1);
    // 128 ASCII letters are still 128 bytes when upper-cased, one past the limit, even though only
    // 14 of them would be hashed.
    EXPECT_EQ(VLIBHashLMPassword(std::string(128, 'a').c_str(), out, 16), -1);
    EXPECT_EQ(Hex(out, 16), untouched);

    // No file-sharing code page configured.
    sb.Write("/etc/vexoinfo.conf", "other=\"1\"\n");
    // Without a codepage entry the LAN Manager hash fails and writes nothing.
    EXPECT_EQ(VLIBHashLMPassword("x", out, 16), -1);
    EXPECT_EQ(Hex(out, 16), untouched);
}
