// LAN Manager and NT password hashes for the file-sharing password file.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "vlib_err.h"
#include "vlib_hash_pw.h"
#include "vlib_unicode.h"

namespace {

const int kMaxNtChars = 128;   // UTF-16 units hashed at most
const int kTextBuf = 128;      // upper-cased and converted text
const int kLmBytes = 14;
const unsigned char kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

void Wipe(void* p, size_t n) {
    volatile unsigned char* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Wipes a buffer that held password text when it goes out of scope.
struct SecretBuf {
    std::vector<unsigned char> data;
    explicit SecretBuf(size_t n) : data(n, 0) {}
    ~SecretBuf() { Wipe(data.data(), data.size()); }
    char* chars() { return reinterpret_cast<char*>(data.data()); }
};

// A converted text of the Unicode layer: a result that did not fit (the
// layer leaves the buffer empty and reports the length) is a failure, as is
// an empty result of a non-empty source.
bool Converted(int result, int cbBuf, const char* src, const char* out) {
    if (result < 0) return false;
    if (result >= cbBuf) {
        VLIBErrSet(VLIB_ERR_BUFFER_TOO_SMALL);
        return false;
    }
    if (*src && !*out) {
        VLIBErrSet(VLIB_ERR_UNICODE);
        return false;
    }
    return true;
}

int HashNT(const char* szPassword, unsigned char* pOut) {
    // Native-order UTF-16 from the Unicode layer, written out little-endian.
    const int cb = VLIBUnicodeStrUTF8ToCP(VLIB_CODEPAGE_UTF16, szPassword, nullptr, 0);
    if (cb < 0) return -1;
    SecretBuf native(size_t(cb) + 2);
    if (VLIBUnicodeStrUTF8ToCP(VLIB_CODEPAGE_UTF16, szPassword, native.chars(), cb + 2) != cb)
        return Fail(VLIB_ERR_UNICODE);
    int units = cb / 2;
    if (units > kMaxNtChars) units = kMaxNtChars;
    SecretBuf le(size_t(units) * 2 + 1);
    for (int i = 0; i < units; ++i) {
        uint16_t u;
        memcpy(&u, native.data.data() + 2 * i, sizeof u);
        le.data[size_t(2 * i)] = static_cast<unsigned char>(u & 0xFF);
        le.data[size_t(2 * i + 1)] = static_cast<unsigned char>(u >> 8);
    }
    VLIBMD4Digest(le.data.data(), units * 2, pOut);
    return 0;
}

int HashLM(const char* szPassword, unsigned char* pOut) {
    SecretBuf upper(kTextBuf);
    int r = VLIBUnicodeUTF8StrUpper(szPassword, upper.chars(), kTextBuf);
    if (!Converted(r, kTextBuf, szPassword, upper.chars())) return -1;
    int idx = 0;
    if (VLIBUnicodeGetCodepageIdx(VLIB_CODEPAGE_TYPE_SMB, &idx) < 0) return -1;
    SecretBuf cp(kTextBuf);
    r = VLIBUnicodeStrUTF8ToCP(idx, upper.chars(), cp.chars(), kTextBuf);
    if (!Converted(r, kTextBuf, upper.chars(), cp.chars())) return -1;

    unsigned char key[kLmBytes] = {};
    const size_t n = strnlen(cp.chars(), kLmBytes);
    memcpy(key, cp.data.data(), n);
    VLIBDESCryptBlock(pOut, kLmMagic, key, 1);
    VLIBDESCryptBlock(pOut + 8, kLmMagic, key + 7, 1);
    Wipe(key, sizeof key);
    return 0;
}

}  // namespace

extern "C" {

int VLIBHashNTPassword(const char* szPassword, unsigned char* pOut, int cbOut) {
    if (!szPassword || !pOut) return Fail(VLIB_ERR_BAD_PARAM);
    if (cbOut < VLIB_PW_HASH_SIZE) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    try {
        unsigned char hash[VLIB_PW_HASH_SIZE];
        if (HashNT(szPassword, hash) < 0) return -1;
        memcpy(pOut, hash, sizeof hash);
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VLIBHashLMPassword(const char* szPassword, unsigned char* pOut, int cbOut) {
    if (!pOut) return Fail(VLIB_ERR_BAD_PARAM);
    if (cbOut < VLIB_PW_HASH_SIZE) return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    if (!szPassword) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        unsigned char hash[VLIB_PW_HASH_SIZE];
        if (HashLM(szPassword, hash) < 0) return -1;
        memcpy(pOut, hash, sizeof hash);
        return 0;
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
