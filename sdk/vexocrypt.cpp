// The three-rotor cipher of the historical crypt(1) command over strings
// and files.
#include <crypt.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "vexo_crypt.h"
#include "vexo_internal.h"
#include "vlib_err.h"

namespace {

// The built-in key. Every appliance and every build must keep these three
// values: enciphered passwords are stored in files and compared across
// machines (rsync secrets), and only the same values decipher them.
const char kPassphrase[] = "Vx7#kq2Lm";
const char kSalt[] = "vX";
const int32_t kSeedStart = 123;

const int kRotor = 256;
const int kKeyLen = 13;
const size_t kChunk = 8192;

class Machine {
public:
    // Builds the rotors; false when the key text cannot be made.
    bool SetUp();
    unsigned char Transform(unsigned char in) {
        const int out = t2_[(t3_[(t1_[(in + x_) & 255] + y_) & 255] - y_) & 255] - x_;
        if (++x_ == kRotor) {
            x_ = 0;
            y_ = (y_ + 1) % kRotor;
        }
        return static_cast<unsigned char>(out & 255);
    }
    ~Machine() {
        volatile unsigned char* p[] = {t1_, t2_, t3_};
        for (auto* t : p)
            for (int i = 0; i < kRotor; ++i) t[i] = 0;
    }

private:
    unsigned char t1_[kRotor] = {};  // rotor
    unsigned char t2_[kRotor] = {};  // its inverse
    unsigned char t3_[kRotor] = {};  // reflector
    int x_ = 0;
    int y_ = 0;
};

bool KeyText(unsigned char (&key)[kKeyLen]) {
    std::unique_ptr<crypt_data> data(new (std::nothrow) crypt_data());
    if (!data) return false;
    const char* hash = crypt_r(kPassphrase, kSalt, data.get());
    // The traditional DES form is 13 characters; "*..." marks a failure.
    if (!hash || hash[0] == '*' || strlen(hash) != 13) return false;
    memcpy(key, hash, kKeyLen - 1);
    key[kKeyLen - 1] = 0;
    return true;
}

bool Machine::SetUp() {
    unsigned char key[kKeyLen];
    if (!KeyText(key)) {
        vexo::Log(LOG_ERR, "%s %s(%d): cannot build the cipher key", "sdk/vexocrypt", __FUNCTION__,
                  __LINE__);
        return false;
    }
    // 32-bit two's-complement arithmetic, wrapping on overflow.
    uint32_t seed = uint32_t(kSeedStart);
    for (int i = 0; i < kKeyLen; ++i) seed = seed * key[i] + uint32_t(i);
    for (int i = 0; i < kRotor; ++i) {
        t1_[i] = static_cast<unsigned char>(i);
        t3_[i] = 0;
    }
    for (int i = 0; i < kRotor; ++i) {
        seed = 5 * seed + key[i % kKeyLen];
        const int32_t r = int32_t(seed) % 65521;  // sign of the seed
        const int k = kRotor - 1 - i;
        int ic = (r & 255) % (k + 1);
        std::swap(t1_[k], t1_[ic]);
        if (t3_[k] != 0 || k == 0) continue;
        ic = ((r >> 8) & 255) % k;
        // Entries above k are all paired, so a free one lies below k.
        for (int n = 0; t3_[ic] != 0 && n < k; ++n) ic = (ic + 1) % k;
        t3_[k] = static_cast<unsigned char>(ic);
        t3_[ic] = static_cast<unsigned char>(k);
    }
    for (int i = 0; i < kRotor; ++i) t2_[t1_[i]] = static_cast<unsigned char>(i);
    volatile unsigned char* wipe = key;
    for (int i = 0; i < kKeyLen; ++i) wipe[i] = 0;
    return true;
}

int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

int FileCrypt(const char* szPath) {
    std::unique_ptr<FILE, vexo::FileCloser> in(fopen(vexo::Path(szPath).c_str(), "rbe"));
    if (!in) {
        vexo::Log(LOG_ERR, "Failed to open source file.(%s) ", strerror(errno));
        return Fail(VLIB_ERR_OPEN);
    }
    // The copy gets the file's mode and owner before a byte reaches it, so a
    // deciphered secret is never readable by more users than the file was.
    vexo::RewriteFile out(szPath, vexo::RewriteFile::kUnique, 0600);
    if (!out.Open()) {
        vexo::Log(LOG_ERR, "Failed to open target file.(%s) ", strerror(errno));
        return Fail(VLIB_ERR_OPEN);
    }
    Machine m;
    if (!m.SetUp()) return Fail(VLIB_ERR_SYSCALL);
    std::unique_ptr<unsigned char[]> buf(new unsigned char[kChunk]);
    size_t n;
    while ((n = fread(buf.get(), 1, kChunk, in.get())) > 0) {
        for (size_t i = 0; i < n; ++i) buf[i] = m.Transform(buf[i]);
        if (!out.Write(reinterpret_cast<const char*>(buf.get()), n)) {
            vexo::Log(LOG_ERR, "Failed to write date. (%s) ", strerror(errno));
            return Fail(VLIB_ERR_WRITE);
        }
    }
    memset(buf.get(), 0, kChunk);
    // A read error is not the end of the file: half a file never replaces it.
    if (ferror(in.get())) {
        vexo::Log(LOG_ERR, "%s %s(%d): failed to read %s (%s)", "sdk/vexocrypt", "VEXOFileCrypt",
                  __LINE__, szPath, strerror(errno));
        return Fail(VLIB_ERR_READ);
    }
    in.reset();
    if (fflush(out.Stream()) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fflush failed", "sdk/vexocrypt", 136);
        return Fail(VLIB_ERR_WRITE);
    }
    if (fsync(fileno(out.Stream())) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): fsync failed", "VEXOFileCrypt", 140);
        return Fail(VLIB_ERR_WRITE);
    }
    switch (out.Commit()) {
        case vexo::RewriteFile::kOk:
            return 0;
        case vexo::RewriteFile::kWriteFailed:
            vexo::Log(LOG_ERR, "%s %s(%d): failed to close the copy of %s", "sdk/vexocrypt",
                      "VEXOFileCrypt", __LINE__, szPath);
            return Fail(VLIB_ERR_WRITE);
        case vexo::RewriteFile::kRenameFailed:
            vexo::Log(LOG_ERR, "%s %s(%d): failed to rename the copy over %s (%s)", "sdk/vexocrypt",
                      "VEXOFileCrypt", __LINE__, szPath, strerror(errno));
            return Fail(VLIB_ERR_WRITE);
    }
    return Fail(VLIB_ERR_WRITE);
}

}  // namespace

extern "C" {

int VEXOStrCrypt(const char* szIn, char* szOut, int cbOut) {
    if (!szIn || !szOut) {
        vexo::Log(LOG_ERR, "%s %s(%d): wrong parameters", "sdk/vexocrypt", "VEXOStrCrypt", 176);
        return Fail(VLIB_ERR_BAD_PARAM);
    }
    const size_t len = strlen(szIn);
    if (cbOut <= 0 || len >= size_t(cbOut)) {
        vexo::Log(LOG_ERR, "%s %s(%d): iLen is not enough!!", "sdk/vexocrypt", "VEXOStrCrypt", 183);
        return Fail(VLIB_ERR_BUFFER_TOO_SMALL);
    }
    try {
        // A copy first: the output is zeroed whole, and may be the input itself.
        std::string src(szIn, len);
        memset(szOut, 0, size_t(cbOut));
        Machine m;
        bool ok = m.SetUp();
        if (ok)
            for (size_t i = 0; i < len; ++i)
                szOut[i] = char(m.Transform(static_cast<unsigned char>(src[i])));
        volatile char* wipe = &src[0];
        for (size_t i = 0; i < len; ++i) wipe[i] = 0;
        return ok ? 0 : Fail(VLIB_ERR_SYSCALL);
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

int VEXOFileCrypt(const char* szPath) {
    if (!szPath) return Fail(VLIB_ERR_BAD_PARAM);
    try {
        return FileCrypt(szPath);
    } catch (const std::bad_alloc&) {
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

}  // extern "C"
