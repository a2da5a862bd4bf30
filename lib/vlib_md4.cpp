// MD4 digest (RFC 1320), the hash under the NT password hash.
#include <cstdint>
#include <cstring>

#include "vlib_err.h"
#include "vlib_hash_pw.h"

namespace {

// Rotates left by s bits; every shift used here lies between 3 and 19, so neither shift count
// reaches 32.
inline uint32_t Rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
// F takes y where x has a one bit and z where it has a zero; G below is the bitwise majority of
// the three words and H their parity.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

// Reads four bytes as a little-endian word: bytes 01 02 03 04 give 0x04030201.
uint32_t LoadLe(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void StoreLe(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The state stays on the caller's stack: no digest shares it with another.
struct Md4State {
    uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
    uint32_t x[16] = {};

    void Transform(const unsigned char* block) {
        for (int i = 0; i < 16; ++i) x[i] = LoadLe(block + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];

        static const int kS1[4] = {3, 7, 11, 19};
        for (int i = 0; i < 16; ++i) {
            uint32_t t = a + F(b, c, d) + x[i];
            a = d; d = c; c = b;
            b = Rotl(t, kS1[i % 4]);
        }
        static const int kS2[4] = {3, 5, 9, 13};
        for (int i = 0; i < 16; ++i) {
            // Round two reads the words column-wise: i = 0..3 use x[0], x[4], x[8], x[12], then i
            // = 4 starts again at x[1].
            const int k = (i % 4) * 4 + i / 4;
            uint32_t t = a + G(b, c, d) + x[k] + 0x5A827999u;
            a = d; d = c; c = b;
            b = Rotl(t, kS2[i % 4]);
        }
        static const int kS3[4] = {3, 9, 11, 15};
        static const int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
        for (int i = 0; i < 16; ++i) {
            uint32_t t = a + H(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u;
            a = d; d = c; c = b;
            b = Rotl(t, kS3[i % 4]);
        }
        // Adding the round result into the chaining words makes each block's output depend on
        // every block before it.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
    }

    // The message words are cleared through a volatile pointer so the stores are not dropped as
    // dead when the state goes out of scope.
    ~Md4State() {
        volatile uint32_t* p = x;
        for (int i = 0; i < 16; ++i) p[i] = 0;
    }
};

}  // namespace

extern "C" void VLIBMD4Digest(const unsigned char* pData, int cbData, unsigned char* pOut) {
    if (!pOut || cbData < 0 || (!pData && cbData > 0)) {
        VLIBErrSet(VLIB_ERR_BAD_PARAM);
        return;
    }
    Md4State st;
    size_t left = size_t(cbData);
    const unsigned char* p = pData;
    // The test is strictly greater so that at least one byte or a full 64-byte tail is left for
    // the padding step; exactly 64 bytes leave left = 64, which then takes two blocks.
    while (left > 64) {
        st.Transform(p);
        p += 64;
        left -= 64;
    }
    // The last 0..64 bytes, 0x80, zeros and the length in bits (little-endian,
    // 64 bits as published) fill one block, or two past 55 bytes.
    unsigned char buf[128] = {};
    if (left) memcpy(buf, p, left);
    buf[left] = 0x80;
    // With left = 55 the 0x80 lands at 55 and the length fills 56..63 of one block; with left = 56
    // no room remains for the 8-byte length, so a second block is used.
    const size_t blocks = left > 55 ? 2 : 1;
    const uint64_t bits = uint64_t(cbData) * 8;
    for (int i = 0; i < 8; ++i) buf[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t b = 0; b < blocks; ++b) st.Transform(buf + 64 * b);
    volatile unsigned char* wipe = buf;
    for (size_t i = 0; i < sizeof buf; ++i) wipe[i] = 0;
    for (int i = 0; i < 4; ++i) StoreLe(pOut + 4 * i, st.h[i]);
}
