/*
 * Exercises the library's key-value file routines: reading every pair of a file into a string
 * hash, the one-pass writer that moves hash entries into matching lines, the per-key writer, and
 * the main settings setter that writes under a named file lock. Each test runs in a sandbox
 * fixture whose sb.P turns a logical path such as /etc/... into the real path used with system
 * calls. Small helpers own a hash for one test and probe the lock from a forked child. They also
 * check that a line has the setter's key="value" shape. The last test forks one reader and eight
 * writers to check that concurrent setter calls lose no key and never expose a partial file.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_keys.h"
#include "vlib_list.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;

namespace {

// Both are logical paths: the library is handed them as they are, while direct system calls such
// as the lock probe first pass them through sb.P.
const char* const kInfo = "/etc/vexoinfo.conf";
const char* const kInfoLock = "/tmp/lock/lock_vexoinfo";

// Owns one library hash for a test and frees it at scope exit; p stays public because library
// calls take either the pointer or its address.
struct Hash {
    VLIBSZHASH* p = PshVLIBSzHashAlloc(512);
    ~Hash() { VLIBSzHashFree(p); }
    // A missing key maps to the text "<absent>" so tests compare plain strings, while a present
    // empty value comes back as "", keeping the two cases apart.
    std::string Get(const char* key) const {
        const char* v = SzVLIBSzHashGetValue(p, key);
        return v ? v : "<absent>";
    }
    // Set and VLIBFileGetKeys take the address of p, so the library can store a different hash
    // pointer there; the 300-key getter test relies on the caller's hash being updated through it.
    void Set(const char* key, const char* value) { VLIBSzHashSetValue(&p, key, value); }
    int Count() const { return VLIBSzHashGetCount(p); }
};

using Holder = vexo::test::LockHolder;

// The child opens the lock file and tries a nonblocking exclusive flock; its exit drops whatever
// it took, so probing leaves no lock behind. True only when the child exited 0, so a lock file
// that cannot be opened counts as not free.
bool LockFree(const std::string& physical) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(physical.c_str(), O_RDONLY);
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One line as the setter writes it: key="value" of [a-z0-9_].
bool WholeLine(const std::string& text, size_t begin, size_t end) {
    // Advances i over a run of lowercase letters, digits and underscores, never past end, and
    // reports whether at least one character was taken.
    auto word = [&](size_t& i) {
        const size_t from = i;
        while (i < end && (islower((unsigned char)text[i]) || isdigit((unsigned char)text[i]) || text[i] == '_')) ++i;
        return i > from;
    };
    size_t i = begin;
    // The key must be nonempty and be followed by =" ; checking i + 1 < end first keeps both
    // text[i] and text[i + 1] inside the line.
    if (!word(i) || i + 1 >= end || text[i] != '=' || text[i + 1] != '"') return false;
    i += 2;
    // The value may be empty, so its result is ignored and key="" still passes.
    word(i);
    // Accepts only when the closing quote is the last character before end: for w0_k1="v0_1", i
    // stops on the final quote and i + 1 == end.
    return i + 1 == end && text[i] == '"';
}

// The tests read row 0 of the lock table as the settings file's lock: pFile shows whether it is
// still open, nRef how many references remain.
const VLIBFILELOCK& InfoRow() { return VLIBLockTable[0]; }

class KeysTest : public SandboxTest {
protected:
    // Keeps the permission and special bits only, so the result compares directly with octal
    // literals such as 0640.
    mode_t Mode(const char* logical) {
        struct stat st;
        stat(sb.P(logical).c_str(), &st);
        return st.st_mode & 07777;
    }
};

}  // namespace

// ---- Reading every key ------------------------------------------------------------------------

TEST_F(KeysTest, GetKeysReadsEveryPairLastLineWinning) {
    // Six lines yield pairs (a twice, #b, q, empty, last); the return of 6 counts pairs read,
    // duplicates included. The lines without '=' and with an empty key are skipped.
    sb.Write("/etc/k.conf", "a=1\n#b=2\na=3\nnovalue\n=x\n  \"q\" = \"quoted value\"\nempty=\nlast=end");
    Hash h;
    h.Set("before", "1");
    // A marker code set beforehand shows that a successful read leaves the error code as it was.
    VLIBErrSet(0x1234);
    EXPECT_EQ(VLIBFileGetKeys("/etc/k.conf", &h.p), 6);
    EXPECT_EQ(VLIBErrGet(), 0x1234);  // skipped lines are no failure
    EXPECT_EQ(h.Get("a"), "3");
    EXPECT_EQ(h.Get("#b"), "2");  // comments are not special here
    EXPECT_EQ(h.Get("q"), "quoted value");
    EXPECT_EQ(h.Get("empty"), "");
    EXPECT_EQ(h.Get("last"), "end");
    EXPECT_EQ(h.Get("novalue"), "<absent>");
    // The getter adds to the hash and does not clear what the caller put there.
    EXPECT_EQ(h.Get("before"), "1");

    // A missing file and a null hash address both return -1 but set different codes.
    EXPECT_EQ(VLIBFileGetKeys("/etc/none", &h.p), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBFileGetKeys("/etc/k.conf", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(KeysTest, GetKeysGrowsTheCallersHash) {
    std::string text;
    // 300 distinct keys; checking the first and the last shows none was dropped while the hash
    // took them in.
    for (int i = 0; i < 300; ++i) text += "key" + std::to_string(i) + "=value" + std::to_string(i) + "\n";
    sb.Write("/etc/many.conf", text);
    Hash h;
    EXPECT_EQ(VLIBFileGetKeys("/etc/many.conf", &h.p), 300);
    EXPECT_EQ(h.Get("key0"), "value0");
    EXPECT_EQ(h.Get("key299"), "value299");
}

// ---- One-pass writer ----------------------------------------------------------------------------

TEST_F(KeysTest, SetKeysReplacesFirstLinesAndAppendsTheRest) {
    // Key a is on two lines: only the first is replaced and a=2 is kept. b is not in the hash and
    // stays, and c, found on no line, is appended. The return of 2 counts a and c.
    sb.Write("/etc/k.conf", "a=1\na=2\nb=5\n", 0640);
    Hash h;
    h.Set("a", "9");
    h.Set("c", "7");
    EXPECT_EQ(VLIBFileSetKeys("/etc/k.conf", h.p, nullptr), 2);
    EXPECT_EQ(sb.Read("/etc/k.conf"), "a=9\na=2\nb=5\nc=7\n");
    // The hash keeps only c: a was removed when written into its line, while the appended c stays.
    EXPECT_EQ(h.Count(), 1);
    EXPECT_EQ(h.Get("a"), "<absent>");
    EXPECT_EQ(h.Get("c"), "7");
    // The rewrite keeps mode 0640 and leaves no .tmp copy beside the file.
    EXPECT_EQ(Mode("/etc/k.conf"), 0640u);
    EXPECT_FALSE(sb.Exists("/etc/k.conf.tmp"));
}

TEST_F(KeysTest, SetKeysLinesAsTheMultiKeyWriterSeesThem) {
    // Comments after blanks are comments here; a key line's key is trimmed
    // and rewritten in the caller's format; an open last line is ended.
    sb.Write("/etc/k.conf", "# a=0\n  ;a=0\n\n  a = \"1\"\nx=1");
    Hash h;
    h.Set("a", "2");
    h.Set("new", "3");
    // The format receives the key, then the value; the return of 2 again counts the in-place key a
    // and the appended key new.
    EXPECT_EQ(VLIBFileSetKeys("/etc/k.conf", h.p, "%s=\"%s\"\n"), 2);
    EXPECT_EQ(sb.Read("/etc/k.conf"), "# a=0\n  ;a=0\n\na=\"2\"\nx=1\nnew=\"3\"\n");
}

TEST_F(KeysTest, SetKeysFailuresLeaveTheFileAlone) {
    Hash h;
    h.Set("a", "1");
    VLIBErrSet(0);
    // This writer never creates: a missing file gives -1 with VLIB_ERR_OPEN and nothing appears at
    // the name.
    EXPECT_EQ(VLIBFileSetKeys("/etc/none.conf", h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(sb.Exists("/etc/none.conf"));
    EXPECT_EQ(VLIBFileSetKeys(nullptr, h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    sb.Write("/etc/k.conf", "a=0\n");
    Hash bad;
    // A newline in a value would add a line of its own (root=1), so the whole call is refused and
    // the file keeps its text.
    bad.Set("a", "1\nroot=1");
    EXPECT_EQ(VLIBFileSetKeys("/etc/k.conf", bad.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read("/etc/k.conf"), "a=0\n");

    // Nothing to write: the file is unchanged.
    Hash none;
    // Adding then removing leaves an empty hash, for which the writer returns 0.
    none.Set("gone", "x");
    SzVLIBSzHashRemoveKey(none.p, "gone");
    EXPECT_EQ(VLIBFileSetKeys("/etc/k.conf", none.p, nullptr), 0);
    EXPECT_EQ(sb.Read("/etc/k.conf"), "a=0\n");
}

// VLIBILineKeyMoveHash2File handles one input line. It returns 0 when the line is empty, blank, a
// comment or holds a key not in the hash, and 1 when it writes the hash's value for that key and
// removes the entry.
TEST_F(KeysTest, LineStepMovesOneKey) {
    Hash h;
    h.Set("a", "9");
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    for (const char* skipped : {"", "   \n", "#a=1\n", " ;a=1\n", "b=1\n"})
        EXPECT_EQ(VLIBILineKeyMoveHash2File(out, skipped, h.p, nullptr), 0) << skipped;
    // The line's key " a " is trimmed to a and matches; the format gets the key then the hash's
    // value 9, so out receives "a: 9\n".
    EXPECT_EQ(VLIBILineKeyMoveHash2File(out, " a = 1\n", h.p, "%s: %s\n"), 1);
    EXPECT_EQ(h.Count(), 0);
    // With a gone from the hash the same key no longer matches.
    EXPECT_EQ(VLIBILineKeyMoveHash2File(out, "a=1\n", h.p, nullptr), 0);  // already moved
    rewind(out);
    char buf[64] = {};
    // The first line in out is the moved key, so none of the skipped lines was written ahead of
    // it.
    ASSERT_NE(fgets(buf, sizeof buf, out), nullptr);
    EXPECT_STREQ(buf, "a: 9\n");
    fclose(out);
    VLIBErrSet(0);
    // A null output stream is refused with BAD_PARAM.
    EXPECT_EQ(VLIBILineKeyMoveHash2File(nullptr, "a=1", h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- Per-key writer ---------------------------------------------------------------------------------

TEST_F(KeysTest, SetKeyValuesWritesEveryKey) {
    sb.Write("/etc/k.conf", "a=1\nb=2\n");
    Hash h;
    h.Set("a", "10");
    h.Set("c", "30");
    EXPECT_EQ(VLIBFileSetKeyValues("/etc/k.conf", h.p, "%s=\"%s\"\n"), 0);
    char buf[16];
    // The reader returns the value length plus one: "10" gives 3, and the untouched b=2 gives 2.
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/k.conf", "a", buf, sizeof buf, 0), 3);
    EXPECT_STREQ(buf, "10");
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/k.conf", "c", buf, sizeof buf, 0), 3);
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/k.conf", "b", buf, sizeof buf, 0), 2);
    // Unlike VLIBFileSetKeys, this writer leaves both entries in the hash.
    EXPECT_EQ(h.Count(), 2);  // this writer leaves the hash alone

    Hash empty;
    VLIBErrSet(0);
    // An empty hash is a failure here (VLIB_ERR_EXEC), whereas VLIBFileSetKeys returns 0 for it.
    EXPECT_EQ(VLIBFileSetKeyValues("/etc/k.conf", empty.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXEC);
    EXPECT_EQ(VLIBFileSetKeyValues(nullptr, h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    sb.Mkdir("/etc/dir.conf");
    // A directory at the target name fails with VLIB_ERR_WRITE.
    EXPECT_EQ(VLIBFileSetKeyValues("/etc/dir.conf", h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
}

// ---- Main settings setter -----------------------------------------------------------------------

TEST_F(KeysTest, InfoSetterWritesQuotedValueAndReleasesItsLock) {
    // The existing workgroup line is replaced in place with a quoted value, language is kept, and
    // the new timezone key is appended.
    sb.Write(kInfo, "workgroup=\"WORKGROUP\"\nlanguage=\"enu\"\n", 0644);
    EXPECT_EQ(VEXOINFOSetKeyValue("workgroup", "OFFICE"), 0);
    EXPECT_EQ(VEXOINFOSetKeyValue("timezone", "Amsterdam"), 0);
    EXPECT_EQ(sb.Read(kInfo), "workgroup=\"OFFICE\"\nlanguage=\"enu\"\ntimezone=\"Amsterdam\"\n");
    // After success the lock row's file is closed and another process can take the lock file
    // exclusively.
    EXPECT_EQ(InfoRow().pFile, nullptr);
    EXPECT_TRUE(LockFree(sb.P(kInfoLock)));
}

TEST_F(KeysTest, InfoSetterRefusesLineBreaksAndQuotesBeforeLocking) {
    sb.Write(kInfo, "a=\"1\"\n");
    ASSERT_EQ(VLIBFileLockInit(), 0);
    // Because another holder has the lock exclusively, BAD_PARAM on each call shows the values are
    // checked before any lock is tried.
    Holder other(sb.P(kInfoLock), LOCK_EX);  // would give 0x0400 if the lock were tried
    ASSERT_TRUE(other.Locked());
    // A line feed, a carriage return and a double quote could each end the quoted value early.
    for (const char* value : {"x\nroot=\"1\"", "x\r", "x\" evil=\"1"}) {
        VLIBErrSet(0);
        EXPECT_EQ(VEXOINFOSetKeyValue("a", value), -1) << value;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VEXOINFOSetKeyValue(nullptr, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOINFOSetKeyValue("a", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read(kInfo), "a=\"1\"\n");
}

TEST_F(KeysTest, InfoSetterWaitsForTheLockThenGivesUp) {
    sb.Write(kInfo, "a=\"1\"\n");
    ASSERT_EQ(VLIBFileLockInit(), 0);
    // While another holder keeps the lock, the setter fails with VLIB_ERR_LOCK and the file is
    // unchanged; once Stop releases it, the same call succeeds.
    Holder other(sb.P(kInfoLock), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    VLIBErrSet(0);
    EXPECT_EQ(VEXOINFOSetKeyValue("a", "2"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(sb.Read(kInfo), "a=\"1\"\n");
    other.Stop();
    EXPECT_EQ(VEXOINFOSetKeyValue("a", "2"), 0);
    EXPECT_EQ(sb.Read(kInfo), "a=\"2\"\n");
}

TEST_F(KeysTest, InfoSetterReleasesOnlyALockItTook) {
    sb.Write(kInfo, "a=\"1\"\n");
    // The caller's exclusive lock: nested, and still held afterwards.
    ASSERT_EQ(ErrVLIBFileLock(0x806, 5), 0);
    EXPECT_EQ(VEXOINFOSetKeyValue("a", "2"), 0);
    // nRef back at 1 means the setter dropped only its own reference, and the file stays locked
    // because the caller still holds it.
    EXPECT_EQ(InfoRow().nRef, 1);
    EXPECT_FALSE(LockFree(sb.P(kInfoLock)));
    // The caller releases its lock before the next case so each case starts from no holder.
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);

    // The caller's shared lock cannot become exclusive: refused, and the
    // caller's reference is left as it was.
    ASSERT_EQ(ErrVLIBFileLock(0x805, 5), 0);
    VLIBErrSet(0);
    EXPECT_EQ(VEXOINFOSetKeyValue("a", "3"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(InfoRow().nRef, 1);
    EXPECT_NE(InfoRow().pFile, nullptr);
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
    // The file still holds 2 from the first case, so the refused call wrote nothing.
    EXPECT_EQ(sb.Read(kInfo), "a=\"2\"\n");

    // A failing setter still releases the lock.
    ASSERT_EQ(unlink(sb.P(kInfo).c_str()), 0);
    // Putting a directory at the settings path makes the setter fail after its argument checks
    // pass.
    sb.Mkdir(kInfo);
    EXPECT_EQ(VEXOINFOSetKeyValue("a", "4"), -1);
    EXPECT_EQ(InfoRow().pFile, nullptr);
    EXPECT_TRUE(LockFree(sb.P(kInfoLock)));
}

TEST_F(KeysTest, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
    constexpr int kWriters = 8, kKeys = 200;
    sb.Write(kInfo, "seed=\"0\"\n");

    // stop signals the reader to finish: the parent closes its write end, so the reader's read
    // returns 0. reading carries the reader's report of its first read.
    int stop[2], reading[2];
    ASSERT_EQ(pipe(stop), 0);
    ASSERT_EQ(pipe(reading), 0);
    const pid_t reader = fork();
    if (reader == 0) {
        close(stop[1]);
        close(reading[0]);
        // Nonblocking, so an empty pipe makes read fail at once and the loop goes on; only end of
        // file means stop.
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        const std::string path = sb.P(kInfo);
        size_t lastCount = 0, reads = 0;
        for (;;) {
            char c;
            // stopping is taken before the file is read, so the read that follows the signal sees
            // the file after every writer has exited.
            const bool stopping = read(stop[0], &c, 1) == 0;
            std::string text = sb.Read(kInfo);
            // After its first read the reader reports to the parent and closes the pipe; if either
            // step fails it exits with 14.
            if (++reads == 1 && (write(reading[1], "r", 1) != 1 || close(reading[1]) != 0)) _exit(14);
            // Each failed check has its own exit code (10 to 13), which the parent prints, telling
            // which property broke.
            if (text.empty() || text.back() != '\n') _exit(10);
            size_t count = 0, start = 0;
            for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1, ++count)
                if (!WholeLine(text, start, nl)) _exit(11);
            // Writers only add keys, so the line count can never shrink between reads.
            if (count < lastCount) _exit(12);  // a write went missing, if only for a while
            lastCount = count;
            // Requiring more than one read ensures the reader read the file again after the
            // writers began.
            if (stopping) _exit(reads > 1 ? 0 : 13);
        }
    }
    close(stop[0]);
    close(reading[1]);
    // The writers start once the reader has read the file before them.
    char c = 0;
    // Blocks until the reader has read the file once.
    ASSERT_EQ(read(reading[0], &c, 1), 1);
    close(reading[0]);

    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Seeding from the pid gives each writer different backoff delays.
            srand(unsigned(getpid()));
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "w" + std::to_string(w) + "_k" + std::to_string(k);
                const std::string value = "v" + std::to_string(w) + "_" + std::to_string(k);
                // Under contention the lock may time out: the file is then
                // unchanged, and the writer tries again.
                while (VEXOINFOSetKeyValue(key.c_str(), value.c_str()) != 0) {
                    // Any failure other than a lock timeout ends the writer with 20.
                    if (VLIBErrGet() != VLIB_ERR_LOCK) _exit(20);
                    // Backs off between 500 and 3499 microseconds before retrying.
                    usleep(useconds_t(500 + rand() % 3000));
                }
            }
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Closing the last write end of stop gives the reader end of file, but only after all writers
    // were reaped.
    close(stop[1]);
    int status = 0;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);

    Hash h;
    // 8 writers times 200 keys is 1600 pairs, plus the seed line, giving 1601.
    EXPECT_EQ(VLIBFileGetKeys(kInfo, &h.p), kWriters * kKeys + 1);
    for (int w = 0; w < kWriters; ++w)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "w" + std::to_string(w) + "_k" + std::to_string(k);
            ASSERT_EQ(h.Get(key.c_str()), "v" + std::to_string(w) + "_" + std::to_string(k));
        }
    EXPECT_EQ(h.Get("seed"), "0");
}
