/*
 * Tests the library's error code, small file and system wrappers, string helpers, and the
 * single-key reader and writer, each inside the sandbox fixture. ErrTest covers the global error
 * code and wrappers that resolve paths under the sandbox root; KeyValueTest covers trimming,
 * tokenizing, line reading, reallocf, VLIBFileGetKeyValue and VLIBFileSetKeyValue. The writer
 * tests check that a rewritten file keeps its mode and leaves no .tmp copy. They also check that
 * links and line breaks are refused and that no file is made unless it can be written whole. A
 * forked child with a small file-size limit makes writes fail part way.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"

using vexo::test::SandboxTest;

class ErrTest : public SandboxTest {};
class KeyValueTest : public SandboxTest {
protected:
    // What a directory of the sandbox holds, by name.
    std::set<std::string> Entries(const std::string& logical) const { return vexo::test::Entries(sb.P(logical)); }
};

// The code starts at 0 and VLIBErrSet returns what it set; a successful call keeps the old code
// and each failure overwrites it.
TEST_F(ErrTest, CodeIsKeptUntilTheNextFailure) {
    EXPECT_EQ(VLIBErrGet(), 0);
    EXPECT_EQ(VLIBErrSet(0x2000), 0x2000);
    // Appending creates a missing file in an existing directory; a missing directory gives
    // VLIB_ERR_OPEN.
    EXPECT_EQ(VLIBFileAppendLine("/etc/x", "ok"), 0);
    EXPECT_EQ(VLIBErrGet(), 0x2000);
    EXPECT_EQ(VLIBFileAppendLine(nullptr, "x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileAppendLine("/nodir/x", "x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(ErrTest, AppendLineWritesPercentSignsLiterally) {
    // The line is written as text, not used as a printf format, and each call ends it with a
    // newline.
    ASSERT_EQ(VLIBFileAppendLine("/etc/a", "50%s done %d"), 0);
    ASSERT_EQ(VLIBFileAppendLine("/etc/a", "two"), 0);
    EXPECT_EQ(sb.Read("/etc/a"), "50%s done %d\ntwo\n");
}

TEST_F(ErrTest, TruncateCreatesOrEmpties) {
    EXPECT_EQ(VLIBFileTruncate("/var/log/new"), 0);
    EXPECT_TRUE(sb.Exists("/var/log/new"));
    sb.Write("/var/log/old", "content\n");
    EXPECT_EQ(VLIBFileTruncate("/var/log/old"), 0);
    EXPECT_EQ(sb.Read("/var/log/old"), "");
    // Truncate returns 0 even for a null path and a missing directory, so its result never reports
    // failure.
    EXPECT_EQ(VLIBFileTruncate(nullptr), 0);
    EXPECT_EQ(VLIBFileTruncate("/nodir/x"), 0);
}

TEST_F(ErrTest, SystemWithNullRunsNothing) {
    EXPECT_EQ(VLIBSysSystem(nullptr), 0);
    // A command's result is the raw wait status, so exit 3 comes back as 3 << 8, which is 768.
    EXPECT_EQ(VLIBSysSystem("exit 3"), 3 << 8);
}

TEST_F(ErrTest, SysWrappersResolveUnderTheRoot) {
    sb.Write("/etc/f", "x");
    EXPECT_EQ(VLIBSysRename("/etc/f", "/etc/g"), 0);
    EXPECT_TRUE(sb.Exists("/etc/g"));
    FILE* f = VLIBSysFopen("/etc/g", "rb+long-mode");  // at most 7 mode characters kept
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(VLIBSysUnlink("/etc/g"), 0);
    sb.Mkdir("/etc/d");
    EXPECT_EQ(VLIBSysRemove("/etc/d"), 0);
    // Remove already deleted the empty directory, so Rmdir finds nothing and returns -1.
    EXPECT_EQ(VLIBSysRmdir("/etc/d"), -1);
}

TEST_F(KeyValueTest, TrimSpace) {
    // Whitespace is trimmed from both ends, then one pair of surrounding quotes is dropped only
    // when both are there: a lone quote or "\"a" stays as is. The return is the new length, and a
    // non-null out receives the result.
    struct { const char* in; const char* out; int len; } cases[] = {
        {"  \"abc\"\n", "abc", 3}, {"\"", "\"", 1}, {" \t\r\n ", "", 0},
        {"\"\"", "", 0}, {"a b", "a b", 3}, {"\"a", "\"a", 2},
    };
    for (auto& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(VLIBStrTrimSpace(buf, nullptr), c.len) << c.in;
        EXPECT_STREQ(buf, c.out);
        char out[64];
        strcpy(buf, c.in);
        EXPECT_EQ(VLIBStrTrimSpace(buf, out), c.len);
        EXPECT_STREQ(out, c.out);
    }
    EXPECT_EQ(VLIBStrTrimSpace(nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(KeyValueTest, StrTokSkipsEmptyTokens) {
    // Runs of delimiters are skipped, so "==a==b=" yields a, then b, then null; a null cursor
    // address returns null.
    char text[] = "==a==b=";
    char* cur = text;
    EXPECT_STREQ(VLIBStrTok(&cur, "="), "a");
    EXPECT_STREQ(VLIBStrTok(&cur, "="), "b");
    EXPECT_EQ(VLIBStrTok(&cur, "="), nullptr);
    EXPECT_EQ(VLIBStrTok(nullptr, "="), nullptr);
}

TEST_F(KeyValueTest, FgetlnReturnsUnterminatedLastLine) {
    // For each size the unterminated last line comes back whole, with len equal to the size and no
    // newline added, and the next call returns null.
    for (size_t n : {size_t(5), size_t(256), size_t(512), size_t(9000)}) {
        std::string line(n, 'x');
        sb.Write("/etc/l", "first\n" + line);
        FILE* f = fopen(sb.P("/etc/l").c_str(), "r");
        size_t len = 0;
        char* p = fgetln(f, &len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(p, len), "first\n");
        p = fgetln(f, &len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(len, n);
        EXPECT_EQ(std::string(p, len), line);
        EXPECT_EQ(fgetln(f, &len), nullptr);
        fclose(f);
    }
}

TEST_F(KeyValueTest, ReallocfFreesOnZero) {
    void* p = malloc(10);
    // Size zero frees p and returns null; a null pointer makes reallocf allocate like malloc.
    EXPECT_EQ(reallocf(p, 0), nullptr);  // ASan reports a leak if p survived
    void* q = reallocf(nullptr, 16);
    ASSERT_NE(q, nullptr);
    free(q);
}

TEST_F(KeyValueTest, GetValueSizesAndBuffers) {
    sb.Write("/etc/c", "a=\"x y\"\n");
    char buf[16] = "untouched";
    // 4 is the length of "x y" plus one. A buffer of 3 is too small and gives -1, and a null
    // buffer of size 0 returns the size needed, 4.
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", "a", buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "x y");
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", "a", buf, 3, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", "a", nullptr, 0, 0), 4);
}

TEST_F(KeyValueTest, GetValueLineRules) {
    // Flags 0 takes the first matching line and 1 the last. An empty value or a missing '=' counts
    // as not found and leaves the buffer, while "\"\"" gives an empty string with result 1. A
    // comment mark counts only at the start of the line. Keys are trimmed, unquoted and compared
    // whole and case-sensitively, and values are trimmed: " b = c " gives "b = c", result 6.
    struct { const char* file; const char* key; int flags; int result; const char* value; } cases[] = {
        {"a=1\na=2\n", "a", 0, 2, "1"},
        {"a=1\na=2\n", "a", 1, 2, "2"},
        {"a=\n", "a", 0, 0, nullptr},
        {"a\n", "a", 0, 0, nullptr},
        {"a=\na=5\n", "a", 0, 0, nullptr},  // the first matching line decides
        {"a=\"\"\n", "a", 0, 1, ""},
        {"#a=1\n;a=1\n", "a", 0, 0, nullptr},
        {" #a=1\n", "#a", 0, 2, "1"},
        {"abc=1\n", "ab", 0, 0, nullptr},
        {" a =1\n", "a", 0, 2, "1"},
        {"\"a\"=1\n", "a", 0, 2, "1"},
        {"a= b = c \n", "a", 0, 6, "b = c"},
        {"A=1\n", "a", 0, 0, nullptr},
        {"x=1\na=last", "a", 0, 5, "last"},
    };
    for (auto& c : cases) {
        sb.Write("/etc/c", c.file);
        char buf[32] = "untouched";
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", c.key, buf, sizeof buf, c.flags), c.result) << c.file;
        if (c.value) {
            EXPECT_STREQ(buf, c.value) << c.file;
        } else {
            EXPECT_STREQ(buf, "untouched") << c.file;
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
        }
    }
}

TEST_F(KeyValueTest, GetValueBadArguments) {
    char buf[8];
    EXPECT_EQ(VLIBFileGetKeyValue(nullptr, "a", buf, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", "a", nullptr, 8, 0), -1);
    // Negative flags are refused like a null buffer.
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/c", "a", buf, 8, -1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetKeyValue("/etc/missing", "a", buf, 8, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(KeyValueTest, SetValueRewrites) {
    // Unlike VLIBFileSetKeys, every line with the key collapses into one: the first is replaced
    // and a=3 is dropped. A null format writes key=value. A matched line keeps its own key text,
    // spaces included. A commented key does not match, so the value is appended after the
    // unterminated b=2 once that line is ended.
    struct { const char* before; const char* key; const char* value; const char* format; const char* after; } cases[] = {
        {"a=1\nb=2\na=3\nc=4\n", "a", "9", nullptr, "a=9\nb=2\nc=4\n"},
        {" x =0\n", "x", "1", "%s=\"%s\"\n", " x =\"1\"\n"},
        {"x=0\n", "x", "1", nullptr, "x=1\n"},
        {"#a=1\nb=2", "a", "5", nullptr, "#a=1\nb=2\na=5\n"},
        {"", "k", "v", "%s=\"%s\"\n", "k=\"v\"\n"},
        {"a=1\n", "a", "2", "%s=%d%n%s\n", "a=%d%n2\n"},   // only the two %s are substituted
        {" x\r\n", "x", "1", "%s=\"%s\"\n", " x=\"1\"\n"},  // reused key text loses its CR/LF
        {"a=1\n", "b", "  ", nullptr, "a=1\nb=  \n"},
    };
    for (auto& c : cases) {
        sb.Write("/etc/s", c.before, 0640);
        EXPECT_EQ(VLIBFileSetKeyValue("/etc/s", c.key, c.value, c.format), 1) << c.before;
        EXPECT_EQ(sb.Read("/etc/s"), c.after) << c.before;
        struct stat st;
        stat(sb.P("/etc/s").c_str(), &st);
        // Each rewrite keeps mode 0640 and leaves no .tmp copy.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_FALSE(sb.Exists("/etc/s.tmp"));
    }
}

TEST_F(KeyValueTest, SetValueCreatesMissingFile) {
    // Unlike VLIBFileSetKeys, this writer creates a missing file.
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/new.conf", "a", "1", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(sb.Read("/etc/new.conf"), "a=\"1\"\n");
}

// A missing file is made at its own name only: a dangling link there fails
// with the create error and nothing is made where it points.
TEST_F(KeyValueTest, SetValueNeverCreatesThroughALink) {
    sb.Mkdir("/var/elsewhere");
    struct Case {
        const char* link;
        const char* target;
    } cases[] = {
        {"/tmp/update.message", "/var/elsewhere/made"},
        {"/etc/new.conf", "/var/elsewhere/none/made"},
    };
    for (const Case& c : cases) {
        // The first link points into an existing directory, the second into a missing one; both
        // are refused with BAD_PARAM and the link itself stays.
        ASSERT_EQ(symlink(sb.P(c.target).c_str(), sb.P(c.link).c_str()), 0) << c.link;
        const std::string dir = std::filesystem::path(c.link).parent_path();
        const std::set<std::string> before = Entries(dir);
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileSetKeyValue(c.link, "percent", "10", nullptr), -1) << c.link;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << c.link;
        struct stat st;
        ASSERT_EQ(lstat(sb.P(c.link).c_str(), &st), 0) << c.link;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.link;
        EXPECT_FALSE(sb.Exists(c.target)) << c.link;
        EXPECT_EQ(Entries(dir), before) << c.link;
    }
}

// A new file that cannot be written whole (the disk fills half way) is not
// made at all: no half line at the name, no copy beside it. The writer is a
// child whose files may grow to a few bytes only.
TEST_F(KeyValueTest, SetValueMakesNoFileItCannotWriteWhole) {
    const struct {
        const char* path;
        rlim_t limit;  // bytes the child may write into one file
    } cases[] = {{"/etc/new.conf", 6}, {"/etc/new.conf", 0}, {"/etc/vexonetbkp.conf", 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " limit " + std::to_string(c.limit));
        const std::set<std::string> before = Entries("/etc");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG, as on a full disk
            rlimit lim;
            getrlimit(RLIMIT_FSIZE, &lim);
            lim.rlim_cur = c.limit;
            // -2 marks a failed setrlimit apart from the writer's -1; the result and the error
            // code go back through the pipe because the call runs in the child.
            const int got[2] = {setrlimit(RLIMIT_FSIZE, &lim) == 0
                                    ? VLIBFileSetKeyValue(c.path, "password", "secret", nullptr)
                                    : -2,
                                VLIBErrGet()};
            _exit(write(report[1], got, sizeof got) == ssize_t(sizeof got) ? 0 : 1);
        }
        close(report[1]);
        int got[2] = {0, 0};
        const ssize_t n = read(report[0], got, sizeof got);
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(n, ssize_t(sizeof got));
        EXPECT_EQ(got[0], -1);
        EXPECT_EQ(got[1], VLIB_ERR_WRITE);
        // Neither the name nor any copy beside it remains: the directory lists as before.
        EXPECT_FALSE(sb.Exists(c.path)) << sb.Read(c.path);
        EXPECT_EQ(Entries("/etc"), before);
    }
    // With room enough the same call makes the file whole.
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/new.conf", "password", "secret", nullptr), 1);
    EXPECT_EQ(sb.Read("/etc/new.conf"), "password=secret\n");
    EXPECT_EQ(Entries("/etc").count("new.conf"), 1u);
}

// A missing file of secrets starts with its private mode, whatever the umask.
TEST_F(KeyValueTest, SetValueCreatesASecretFilePrivate) {
    // With umask 0 the ordinary file gets 0666, while the two secret files still start at 0600 and
    // 0640.
    const mode_t old = umask(0);
    const struct {
        const char* path;
        mode_t mode;
    } cases[] = {{"/etc/vexonetbkp.conf", 0600}, {"/etc/rsyncd.secrets", 0640}, {"/etc/plain.conf", 0666}};
    for (const auto& c : cases) {
        EXPECT_EQ(VLIBFileSetKeyValue(c.path, "pass", "secret", nullptr), 1) << c.path;
        struct stat st;
        ASSERT_EQ(stat(sb.P(c.path).c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
        EXPECT_EQ(sb.Read(c.path), "pass=secret\n") << c.path;
    }
    umask(old);
}

TEST_F(KeyValueTest, SetValueRefusals) {
    sb.Mkdir("/etc/dir");
    // A directory target, a null key and a missing directory all fail; the directory and
    // missing-directory cases give BAD_PARAM, not an open error.
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/dir", "a", "1", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/x", nullptr, "1", nullptr), -1);
    EXPECT_EQ(VLIBFileSetKeyValue("/nodir/x", "a", "1", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A value with a line break would add a line of its own: refused, file kept.
    sb.Write("/etc/s", "a=1\n");
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/s", "a", "2\nadmin=1", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read("/etc/s"), "a=1\n");
}

TEST_F(KeyValueTest, SetValueFailureLeavesFileWhole) {
    sb.Write("/etc/s", "a=1\n");
    // Making the copy's creation fail gives VLIB_ERR_OPEN and keeps the original text.
    sb.InjectFault("copy /etc/s");  // the copy cannot be created
    EXPECT_EQ(VLIBFileSetKeyValue("/etc/s", "a", "2", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(sb.Read("/etc/s"), "a=1\n");
}

TEST_F(KeyValueTest, DefaultfsIsTraced) {
    // The result is ignored: the test checks only that the call logs exactly one syslog line
    // naming the key and value.
    VLIBFileSetKeyValue("/etc/s", "defaultfs", "ext3", nullptr);
    auto lines = sb.SyslogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "3 szKey=defaultfs, szValue=ext3");
}

TEST_F(KeyValueTest, LinePredicates) {
    char line[] = " key = v=w\n";
    // The check cuts the line in place at the first '=', leaving " key ", and compares the trimmed
    // key.
    EXPECT_TRUE(BlVLIBILineHasKey(line, "key"));
    EXPECT_STREQ(line, " key ");
    char comment[] = "#key=1";
    // A comment line never matches, even when the key asked for is "#key".
    EXPECT_FALSE(BlVLIBILineHasKey(comment, "#key"));
    EXPECT_FALSE(BlVLIBILineHasKey(line, nullptr));
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // A null format is accepted; a given one must have '=' between the two %s and end with a
    // newline.
    EXPECT_TRUE(BlVLIBIIsKeyValueFormat(nullptr));
    EXPECT_TRUE(BlVLIBIIsKeyValueFormat("%s=\"%s\"\n"));
    EXPECT_TRUE(BlVLIBIIsKeyValueFormat("%s=%s\n"));
    EXPECT_FALSE(BlVLIBIIsKeyValueFormat("%s %s\n"));
    EXPECT_FALSE(BlVLIBIIsKeyValueFormat("%s=%s"));
}
