#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_crypt.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

// A rename that fails on request, standing in for a file the system will not
// let us replace. It takes the place of the C library's for this program.
namespace {
bool gFailRename = false;
}
extern "C" int rename(const char* from, const char* to) noexcept {
    if (gFailRename) {
        errno = EXDEV;
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// The rotor machine as the historical command wrote it (signed seed,
// unsigned random shifted right), under the appliance's built-in key. Files
// enciphered by earlier builds depend on both staying as they are.
class Reference {
public:
    Reference() {
        const char* hash = crypt("Vx7#kq2Lm", "vX");
        char key[13] = {};
        memcpy(key, hash, 12);
        int32_t seed = 123;
        for (int i = 0; i < 13; ++i) seed = Wrap(int64_t(seed) * key[i] + i);
        for (int i = 0; i < 256; ++i) {
            t1_[i] = uint8_t(i);
            t3_[i] = 0;
        }
        for (int i = 0; i < 256; ++i) {
            seed = Wrap(int64_t(seed) * 5 + key[i % 13]);
            unsigned random = unsigned(seed % 65521);
            const int k = 255 - i;
            int ic = int((random & 0377) % unsigned(k + 1));
            random >>= 8;
            std::swap(t1_[k], t1_[ic]);
            if (t3_[k] != 0) continue;
            ic = int((random & 0377) % unsigned(k));
            while (t3_[ic] != 0) ic = (ic + 1) % k;
            t3_[k] = uint8_t(ic);
            t3_[ic] = uint8_t(k);
        }
        for (int i = 0; i < 256; ++i) t2_[t1_[i]] = uint8_t(i);
    }
    uint8_t Transform(uint8_t in, int x, int y) const {
        return uint8_t(t2_[(t3_[(t1_[(in + x) & 255] + y) & 255] - y) & 255] - x);
    }
    std::string Run(const std::string& in) const {
        std::string out(in.size(), '\0');
        int x = 0, y = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            out[i] = char(Transform(uint8_t(in[i]), x, y));
            if (++x == 256) {
                x = 0;
                y = (y + 1) & 255;
            }
        }
        return out;
    }

private:
    static int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
    uint8_t t1_[256], t2_[256], t3_[256];
};

std::string Hex(const std::string& s) {
    static const char kDigits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += kDigits[c >> 4];
        h += kDigits[c & 15];
    }
    return h;
}

// Deterministic bytes of every value, zeros included.
std::string Noise(size_t n) {
    std::string s(n, '\0');
    uint32_t v = 2463534242u;
    for (size_t i = 0; i < n; ++i) {
        v ^= v << 13;
        v ^= v >> 17;
        v ^= v << 5;
        s[i] = char(v & 0xFF);
    }
    return s;
}

std::string StrCrypt(const std::string& in) {
    std::vector<char> out(in.size() + 1, 'x');
    EXPECT_EQ(VEXOStrCrypt(in.c_str(), out.data(), int(out.size())), 0);
    return std::string(out.data(), in.size());
}

class CipherTest : public SandboxTest {
protected:
    void TearDown() override { gFailRename = false; }
    std::vector<std::string> Entries(const std::string& logicalDir) const {
        std::vector<std::string> names;
        DIR* d = opendir(sb.P(logicalDir).c_str());
        if (!d) return names;
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
        std::sort(names.begin(), names.end());
        return names;
    }
    bool Logged(const std::string& text) const {
        for (const std::string& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(CipherTest, StringsFollowTheRotorMachine) {
    const Reference ref;
    // The built-in key stays what it was: pinned, as stored secrets need it.
    EXPECT_EQ(Hex(StrCrypt("password")), Hex(ref.Run("password")));
    EXPECT_EQ(Hex(StrCrypt("password")), "1d316dfa2945997a");

    // Past 256 bytes the second counter steps: byte 257 runs with x 0, y 1.
    const std::string text(600, 'a');
    const std::string out = StrCrypt(text);
    EXPECT_EQ(out, ref.Run(text));
    EXPECT_EQ(uint8_t(out[256]), ref.Transform('a', 0, 1));
    // The reflector pairs distinct values, so no byte ever stays itself.
    for (size_t i = 0; i < text.size(); ++i) EXPECT_NE(out[i], text[i]) << i;

    // The same call deciphers.
    EXPECT_EQ(StrCrypt(StrCrypt("password")), "password");
}

TEST_F(CipherTest, StringBuffer) {
    char out[9];
    memset(out, 'x', sizeof out);
    // Eight bytes and the terminator fit in nine; the rest of the buffer is zeroed.
    EXPECT_EQ(VEXOStrCrypt("abc", out, sizeof out), 0);
    EXPECT_EQ(std::string(out + 3, 6), std::string(6, '\0'));
    EXPECT_EQ(VEXOStrCrypt("12345678", out, sizeof out), 0);
    EXPECT_EQ(std::string(out, 8), StrCrypt("12345678"));

    memset(out, 'x', sizeof out);
    EXPECT_EQ(VEXOStrCrypt("123456789", out, sizeof out), -1);
    EXPECT_TRUE(Logged("3 sdk/vexocrypt VEXOStrCrypt(183): iLen is not enough!!"));
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(VEXOStrCrypt(nullptr, out, sizeof out), -1);
    EXPECT_EQ(VEXOStrCrypt("a", nullptr, 4), -1);
    EXPECT_TRUE(Logged("3 sdk/vexocrypt VEXOStrCrypt(176): wrong parameters"));
    EXPECT_EQ(VEXOStrCrypt("", out, 0), -1);

    // The output may be the input's own buffer.
    char same[16] = "password";
    EXPECT_EQ(VEXOStrCrypt(same, same, sizeof same), 0);
    EXPECT_EQ(std::string(same, 8), StrCrypt("password"));
}

TEST_F(CipherTest, FileTwiceGivesItBack) {
    const Reference ref;
    const std::string plain = Noise(70000);  // y wraps past 255 too
    sb.Write("/var/keep/secret", plain, 0600);
    ASSERT_EQ(VEXOFileCrypt("/var/keep/secret"), 0);
    EXPECT_EQ(sb.Read("/var/keep/secret"), ref.Run(plain));
    ASSERT_EQ(VEXOFileCrypt("/var/keep/secret"), 0);
    EXPECT_EQ(sb.Read("/var/keep/secret"), plain);
    // The deciphered file keeps its private mode; no copy is left beside it.
    struct stat st;
    ASSERT_EQ(stat(sb.P("/var/keep/secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Entries("/var/keep"), std::vector<std::string>{"secret"});

    sb.Write("/var/keep/empty", "");
    EXPECT_EQ(VEXOFileCrypt("/var/keep/empty"), 0);
    EXPECT_EQ(sb.Read("/var/keep/empty"), "");
}

TEST_F(CipherTest, FileFailuresLeaveItWhole) {
    EXPECT_EQ(VEXOFileCrypt(nullptr), -1);

    // A missing source: nothing is created.
    sb.Mkdir("/var/keep");
    EXPECT_EQ(VEXOFileCrypt("/var/keep/missing"), -1);
    EXPECT_TRUE(Logged("Failed to open source file.(No such file or directory) "));
    EXPECT_TRUE(Entries("/var/keep").empty());

    // A source that cannot be read to its end never replaces anything.
    sb.Mkdir("/var/keep/dir");
    EXPECT_EQ(VEXOFileCrypt("/var/keep/dir"), -1);
    EXPECT_EQ(Entries("/var/keep"), std::vector<std::string>{"dir"});

    // A copy that cannot be moved over the file is removed; the file stays.
    sb.Write("/var/keep/secret", "plain text\n");
    gFailRename = true;
    EXPECT_EQ(VEXOFileCrypt("/var/keep/secret"), -1);
    gFailRename = false;
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    EXPECT_EQ(sb.Read("/var/keep/secret"), "plain text\n");
    EXPECT_EQ(Entries("/var/keep"), (std::vector<std::string>{"dir", "secret"}));
}
