/*
 * Checks the vlib line-file editors against files inside a sandbox. The editors cover field
 * matching, field-line removal, insertion and extraction, key=value lines, substring replacement,
 * commenting out and in, hash writing, temporary names, line reversal, line reading and numbering,
 * and the RewriteFile helper. Each editor rewrites its target through a temporary copy that is
 * renamed over it, so the tests check content, kept permission bits, the code VLIBErrGet reports,
 * and that no extra /etc entry is left beside the target. A replacement rename in this program
 * lets a test force that final rename to fail.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_file.h"
#include "vlib_hash.h"
#include "vlib_linefile.h"
#include "vlib_list.h"

using vexo::test::SandboxTest;

// A rename that fails on request, standing in for a target the system will
// not let us replace. Defined here, it takes the place of the C library's
// for this test program only.
namespace {
// Set by a test to make every rename in the process fail; TearDown clears it so an aborted test
// cannot carry the failure into the next one.
bool gFailRename = false;
}
// With the flag set, it fails with EXDEV without touching either path; otherwise it hands both
// paths to renameat relative to the current directory, which resolves them exactly as rename
// would.
extern "C" int rename(const char* from, const char* to) noexcept {
    if (gFailRename) {
        errno = EXDEV;
        return -1;
    }
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace {

// Comment line, blank-separated and tab-separated fields, and a last line
// without its newline.
const char kFstab[] =
    "#/dev/sda1 /mnt ext3 defaults 0 0\n"
    "/dev/root / ext3 defaults 1 1\n"
    "/dev/sda1 /mnt ext3 defaults 0 0\n"
    "none /proc proc defaults 0 0\n"
    "/dev/sdb1\t/mnt vfat defaults 0 0";
// Newline is a delimiter too, so a line's trailing newline never becomes part of its last field;
// the MatchFields case with a plain " " shows the opposite.
const char kDelim[] = " \t\n";

// Owns one list block and frees it on destruction; library calls get &p because a push may grow
// the list into a new block and replace the pointer.
struct SzList {
    VLIBSZLIST* p = PslVLIBSzListAlloc(0);
    SzList() = default;
    // p already holds an empty list from its member initializer before this body runs, so items
    // are pushed onto it in the order given.
    SzList(std::initializer_list<const char*> items) {
        for (const char* s : items) VLIBSzListPush(&p, s);
    }
    ~SzList() { VLIBSzListFree(p); }
    // Copies every item as a string; All never inspects items, so the strings keep whatever
    // newline the library stored.
    std::vector<std::string> All() const {
        std::vector<std::string> v;
        for (int i = 0; i < p->nItem; ++i) v.push_back(p->pszItem[i]);
        return v;
    }
};

// SetUp snapshots /etc once the sandbox is ready, so Entries later reports only names a test
// created, such as a leftover temporary copy.
class LineFileTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Taken after the base SetUp so entries the sandbox itself prepares count as baseline, not
        // as leftovers.
        baseline_ = ListDir("/etc");
    }
    void TearDown() override { gFailRename = false; }

    // The entries of /etc a test made: a leftover temporary copy shows up here.
    std::vector<std::string> Entries(const std::string& dir) const {
        // Keeps ListDir's sorted order, so expected Names literals must be written in sorted
        // order.
        std::vector<std::string> names;
        for (const auto& n : ListDir(dir))
            if (std::find(baseline_.begin(), baseline_.end(), n) == baseline_.end()) names.push_back(n);
        return names;
    }
    std::vector<std::string> ListDir(const std::string& dir) const {
        std::vector<std::string> names;
        // A directory that cannot be opened yields an empty list rather than a failure.
        if (DIR* d = opendir(sb.P(dir).c_str())) {
            while (dirent* e = readdir(d))
                if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // True when any captured syslog line contains the text as a substring.
    bool Logged(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    int Mode(const std::string& logical) const {
        struct stat st;
        // stat follows links, so a link at the path reports its target's bits; the link test uses
        // lstat for that reason. The mask keeps the setuid, setgid and sticky bits along with the
        // permissions.
        return stat(sb.P(logical).c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

private:
    std::vector<std::string> baseline_;
};

using Names = std::vector<std::string>;

// ---- field matching -------------------------------------------------------------

TEST_F(LineFileTest, MatchFieldsTable) {
    // An empty first key accepts any first field, so these keys select lines whose second field is
    // exactly /mnt.
    SzList emptyThenMnt{"", "/mnt"};
    SzList none;
    // The rows show that a matching line needs at least as many fields as there are keys, that
    // runs of delimiters do not produce empty fields, that lines starting with # or ; never match,
    // and that a null or empty key list matches any line.
    struct Case {
        const char* line;
        const VLIBSZLIST* keys;
        const char* delim;
        int want;
    } cases[] = {
        {"/dev/sda1 /mnt ext3\n", emptyThenMnt.p, kDelim, 1},
        {"  /dev/sda1 \t /mnt\n", emptyThenMnt.p, kDelim, 1},   // empty fields skipped
        {"/dev/sda1 /mnt2 ext3\n", emptyThenMnt.p, kDelim, 0},  // byte for byte
        {"/dev/sda1\n", emptyThenMnt.p, kDelim, 0},             // fewer fields than keys
        {"#/dev/sda1 /mnt\n", emptyThenMnt.p, kDelim, 0},
        {";/dev/sda1 /mnt\n", emptyThenMnt.p, kDelim, 0},
        {"/dev/sda1 /mnt\n", emptyThenMnt.p, " ", 0},           // the newline stays in the field
        {"anything\n", nullptr, kDelim, 1},
        {"anything\n", none.p, kDelim, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(VLIBLineMatchFields(c.line, c.keys, c.delim), c.want) << c.line;
    // A null line is refused with -1 and the bad-parameter code rather than treated as a
    // non-match.
    EXPECT_EQ(VLIBLineMatchFields(nullptr, emptyThenMnt.p, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- field editors on the fstab fixture -----------------------------------------------

TEST_F(LineFileTest, RemoveFieldLinesBySecondField) {
    // Written with 0640 so the rewrite can be checked to keep the old file's mode.
    sb.Write("/etc/fstab", kFstab, 0640);
    SzList keys{"", "/mnt"};
    // Two lines match, the sda1 line and the unterminated sdb1 line; the commented line is kept,
    // so the result ends with the proc line's own newline.
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", keys.p, nullptr, kDelim), 2);
    EXPECT_EQ(sb.Read("/etc/fstab"),
              "#/dev/sda1 /mnt ext3 defaults 0 0\n"
              "/dev/root / ext3 defaults 1 1\n"
              "none /proc proc defaults 0 0\n");
    EXPECT_EQ(Mode("/etc/fstab"), 0640);
    // Only fstab itself is new under /etc, so the temporary copy was renamed away and not left
    // behind.
    EXPECT_EQ(Entries("/etc"), Names{"fstab"});
}

TEST_F(LineFileTest, RemoveFieldLinesReplacesEachMatch) {
    sb.Write("/etc/fstab", kFstab);
    SzList keys{"", "/mnt"};
    // Each matched line is replaced by the text, which gets a newline of its own even where the
    // matched line was the unterminated last one.
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", keys.p, "gone /x none", kDelim), 2);
    EXPECT_EQ(sb.Read("/etc/fstab"),
              "#/dev/sda1 /mnt ext3 defaults 0 0\n"
              "/dev/root / ext3 defaults 1 1\n"
              "gone /x none\n"
              "none /proc proc defaults 0 0\n"
              "gone /x none\n");
    SzList absent{"/dev/none"};
    // Zero matches give 0, even with an empty replacement text.
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", absent.p, "", kDelim), 0);
}

TEST_F(LineFileTest, RemoveFieldLinesRefusesBadArguments) {
    sb.Write("/etc/fstab", kFstab);
    SzList none, keys{"", "/mnt"};
    // Unlike MatchFields, this editor refuses an empty key list; a null list, null delimiters and
    // a replacement containing a newline are refused as well.
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", none.p, nullptr, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", nullptr, nullptr, kDelim), -1);
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", keys.p, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/fstab", keys.p, "a\nb", kDelim), -1);  // a second line
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // Cleared so the next check proves the open failure sets VLIB_ERR_OPEN itself.
    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileRemoveFieldLines("/etc/missing", keys.p, nullptr, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    // None of the refused calls touched the file or left a copy, and the failures were logged
    // under the function's name.
    EXPECT_EQ(sb.Read("/etc/fstab"), kFstab);
    EXPECT_EQ(Entries("/etc"), Names{"fstab"});
    EXPECT_TRUE(Logged("VLIBFileRemoveFieldLines"));
}

TEST_F(LineFileTest, SetFieldLineInsertsNextToTheFirstMatch) {
    const std::string fresh = "/dev/sdc1 /mnt2 ext3 defaults 0 0";
    SzList sda1{"/dev/sda1"}, sdb1{"/dev/sdb1"}, mnt{"", "/mnt"};

    sb.Write("/etc/fstab", kFstab);
    // The commented line never matches, so the first match is the sda1 line at index 2 and the new
    // line lands at index 3; a successful call logs nothing.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", sda1.p, fresh.c_str(), VLIB_FIELD_LINE_AFTER, kDelim), 1);
    EXPECT_EQ(sb.SyslogLines().size(), 0u);
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/etc/fstab"))[3], fresh);

    sb.Write("/etc/fstab", kFstab);
    // With flags 0 the line goes before the first of the two /mnt matches only, so five lines
    // become six; a text that already ends in a newline gets no second one.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", mnt.p, (fresh + "\n").c_str(), 0, kDelim), 1);
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/etc/fstab"))[2], fresh);  // before, once only
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/etc/fstab")).size(), 6u);

    // After an unterminated last line: the line is ended first.
    sb.Write("/etc/fstab", kFstab);
    // The sdb1 match is the unterminated last line, so a newline is written after it before the
    // new line and its own newline.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", sdb1.p, fresh.c_str(), VLIB_FIELD_LINE_AFTER, kDelim), 1);
    EXPECT_EQ(sb.Read("/etc/fstab"), std::string(kFstab) + "\n" + fresh + "\n");

    // No keys and no flags: before the first line, comment or not.
    sb.Write("/etc/fstab", kFstab);
    // A null key list with flags 0 prepends the line before everything, including the leading
    // comment.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", nullptr, fresh.c_str(), 0, kDelim), 1);
    EXPECT_EQ(sb.Read("/etc/fstab"), fresh + "\n" + kFstab);
    EXPECT_EQ(Entries("/etc"), Names{"fstab"});
}

TEST_F(LineFileTest, SetFieldLineWithoutMatchOrKeys) {
    SzList absent{"/dev/none"}, none;
    sb.Write("/etc/fstab", kFstab);
    // With keys that match nothing, the call returns 0 and leaves the file as it was; only an
    // absent key list appends.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", absent.p, "x y", VLIB_FIELD_LINE_AFTER, kDelim), 0);
    EXPECT_EQ(sb.Read("/etc/fstab"), kFstab);

    // No keys with flags: appended as given, after the last line is ended.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", none.p, "tail /t", VLIB_FIELD_LINE_AFTER, kDelim), 0);
    // The old last line is ended first, but the appended text is written as given, so "tail /t"
    // stays unterminated.
    EXPECT_EQ(sb.Read("/etc/fstab"), std::string(kFstab) + "\ntail /t");
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", nullptr, "more\n", VLIB_FIELD_LINE_AFTER, kDelim), 0);
    EXPECT_EQ(sb.Read("/etc/fstab"), std::string(kFstab) + "\ntail /t\nmore\n");
    // A missing file is created for an append with no keys; with keys the same missing path fails
    // with VLIB_ERR_OPEN and nothing is created.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/new", nullptr, "first\n", VLIB_FIELD_LINE_AFTER, kDelim), 0);
    EXPECT_EQ(sb.Read("/etc/new"), "first\n");

    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", absent.p, nullptr, 0, kDelim), 1);
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", absent.p, "x", 0, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A text with an embedded newline is refused under flag 0x200 with an empty key list.
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/fstab", none.p, "x\n/dev/evil /", 0x200, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileSetFieldLine("/etc/missing", absent.p, "x", 0, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(sb.Exists("/etc/missing"));
    // new.conf is the file created by the keyless append above; nothing else was added.
    EXPECT_EQ(Entries("/etc"), (Names{"fstab", "new"}));
}

TEST_F(LineFileTest, GetFieldLinesPushesMatchesWithTheirNewline) {
    sb.Write("/etc/fstab", kFstab);
    SzList keys{"", "/mnt"}, found{"kept"};
    // The found list is seeded with "kept" to show matches are pushed after the existing items,
    // each with the newline it has in the file. The result is 3 while two lines matched, so it
    // equals the list's item count after the pushes.
    EXPECT_EQ(VLIBFileGetFieldLines("/etc/fstab", keys.p, &found.p, kDelim), 3);
    EXPECT_EQ(found.All(), (Names{"kept", "/dev/sda1 /mnt ext3 defaults 0 0\n",
                                    "/dev/sdb1\t/mnt vfat defaults 0 0"}));
    SzList all;
    // With no keys every line matches, giving five items in the empty list.
    EXPECT_EQ(VLIBFileGetFieldLines("/etc/fstab", nullptr, &all.p, kDelim), 5);

    // A null address for the output list is refused with the bad-parameter code.
    EXPECT_EQ(VLIBFileGetFieldLines("/etc/fstab", keys.p, nullptr, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileGetFieldLines("/etc/fstab", keys.p, &all.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetFieldLines("/etc/missing", keys.p, &all.p, kDelim), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

// ---- key lines ----------------------------------------------------------------------

TEST_F(LineFileTest, RemoveLinesSkipsCommentedMatches) {
    // Key "a" removes "a=1" and " a =4", so spaces around a key are ignored; "#a=2" is a comment
    // and "ab=5" has a different key. The 0600 mode is kept.
    sb.Write("/etc/daemon.conf", "a=1\n#a=2\nb=3\n a =4\nab=5\n", 0600);
    EXPECT_EQ(VLIBFileRemoveLines("/etc/daemon.conf", "a"), 2);
    EXPECT_EQ(sb.Read("/etc/daemon.conf"), "#a=2\nb=3\nab=5\n");
    EXPECT_EQ(Mode("/etc/daemon.conf"), 0600);

    VLIBErrSet(0);
    // No matching key gives 0 yet still sets VLIB_ERR_NOT_FOUND, and the file is left as it was.
    EXPECT_EQ(VLIBFileRemoveLines("/etc/daemon.conf", "zz"), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sb.Read("/etc/daemon.conf"), "#a=2\nb=3\nab=5\n");
    EXPECT_EQ(Entries("/etc"), Names{"daemon.conf"});

    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileRemoveLines("/etc/missing", "a"), -1);
    EXPECT_EQ(VLIBErrGet(), 0);  // no code for a file that cannot be opened
    EXPECT_EQ(VLIBFileRemoveLines("/etc/daemon.conf", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(LineFileTest, AddKeyValueOnlyWhenAbsent) {
    // A missing file is created, and with no format the line is written as key=value plus a
    // newline.
    EXPECT_EQ(VLIBFileAddKeyValue("/etc/new.conf", "k", "v", nullptr), 1);
    EXPECT_EQ(sb.Read("/etc/new.conf"), "k=v\n");
    VLIBErrSet(0);
    // An existing key is not overwritten: the result is 0 with VLIB_ERR_EXISTS, and the content is
    // unchanged.
    EXPECT_EQ(VLIBFileAddKeyValue("/etc/new.conf", "k", "other", nullptr), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_EXISTS);
    EXPECT_EQ(sb.Read("/etc/new.conf"), "k=v\n");

    // A commented line does not count; an unterminated last line is ended.
    sb.Write("/etc/x.conf", "#k=0\nlast=1", 0640);
    // The format takes the key, then the value; the unterminated "last=1" is ended before the new
    // line is appended, and the 0640 mode is kept.
    EXPECT_EQ(VLIBFileAddKeyValue("/etc/x.conf", "k", "a b", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(sb.Read("/etc/x.conf"), "#k=0\nlast=1\nk=\"a b\"\n");
    EXPECT_EQ(Mode("/etc/x.conf"), 0640);
    // The format is text, never a printf format of its own.
    EXPECT_EQ(VLIBFileAddKeyValue("/etc/x.conf", "p", "1", "%s %d=%s\n"), 1);
    // The %d is copied literally while the two %s take the key and value.
    EXPECT_EQ(vexo::test::SplitLines(sb.Read("/etc/x.conf")).back(), "p %d=1");
    EXPECT_EQ(Entries("/etc"), (Names{"new.conf", "x.conf"}));
}

TEST_F(LineFileTest, AddKeyValueRefusals) {
    // Every refusal here reports VLIB_ERR_BAD_PARAM, including a directory path, a value with a
    // newline and a path under a missing directory; VLIBFileRemoveLines instead leaves the code at
    // 0 for a file it cannot open.
    sb.Mkdir("/etc/dir");
    sb.Write("/etc/x.conf", "a=1\n");
    struct Case {
        const char* path;
        const char* key;
        const char* value;
    } cases[] = {
        {nullptr, "k", "v"}, {"/etc/x.conf", nullptr, "v"}, {"/etc/x.conf", "k", nullptr},
        {"/etc/dir", "k", "v"}, {"/etc/x.conf", "k", "v\nroot=1"}, {"/nodir/x.conf", "k", "v"},
    };
    for (const auto& c : cases) {
        // Cleared per case so each row must set the code itself.
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileAddKeyValue(c.path, c.key, c.value, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(sb.Read("/etc/x.conf"), "a=1\n");
    EXPECT_EQ(Entries("/etc"), (Names{"dir", "x.conf"}));
}

TEST_F(LineFileTest, SetOrAddKeyValue) {
    sb.Write("/etc/x.conf", "a=1\nb=2\n");
    // An existing key has its value replaced where it stands, a new key is appended at the end,
    // and both calls return 1.
    EXPECT_EQ(VLIBFileSetOrAddKeyValue("/etc/x.conf", "a", "9", nullptr), 1);
    EXPECT_EQ(VLIBFileSetOrAddKeyValue("/etc/x.conf", "c", "3", nullptr), 1);
    EXPECT_EQ(sb.Read("/etc/x.conf"), "a=9\nb=2\nc=3\n");
    EXPECT_EQ(VLIBFileSetOrAddKeyValue(nullptr, "c", "3", nullptr), -1);
}

// ---- substrings ------------------------------------------------------------------------

TEST_F(LineFileTest, ReplaceSubStrNeverSearchesWrittenText) {
    sb.Write("/etc/s", "aaaa\nbab\n", 0600);
    // The scan is left to right without overlap: "aaaa" holds two "aa", giving "aa", and the
    // shorter output is not searched again.
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/s", "aa", "a"), 2);
    EXPECT_EQ(sb.Read("/etc/s"), "aa\nbab\n");
    // "aa" has two a's and "bab" one, so there are three replacements; the inserted "aa" text is
    // never rescanned, so the loop cannot grow without end.
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/s", "a", "aa"), 3);
    EXPECT_EQ(sb.Read("/etc/s"), "aaaa\nbaab\n");
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/s", "zz", "y"), 0);
    EXPECT_EQ(Mode("/etc/s"), 0600);

    // An empty search string is refused with the bad-parameter code.
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/s", "", "y"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileReplaceSubStr("/etc/missing", "a", "y"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(Entries("/etc"), Names{"s"});
}

// ---- commenting out and in -----------------------------------------------------------------

const char kComments[] =
    "abc one\n"
    "#abc hash\n"
    ";abc two\n"
    "x abc three\n"
    "last";

TEST_F(LineFileTest, CommentOutAndIn) {
    // Each row rewrites kComments fresh, applies the text and flags, and compares the whole file.
    // For example, the first row prefixes ';' only to "abc one", since "#abc hash" and ";abc two"
    // are already commented and "x abc three" does not begin with abc. The 0x000 row strips the
    // ';' from ";abc two" and leaves "#abc hash" alone.
    struct Case {
        const char* text;
        int flags;
        const char* want;
    } cases[] = {
        {"abc", 0x100, ";abc one\n#abc hash\n;abc two\nx abc three\nlast"},
        {"abc", 0x101, "abc one\n#abc hash\n;abc two\n;x abc three\nlast"},
        {" abc", 0x103, ";abc one\n#abc hash\n;abc two\nx abc three\nlast"},  // must begin with it
        {"last", 0x101, "abc one\n#abc hash\n;abc two\nx abc three\n;last"},
        {"abc", 0x000, "abc one\n#abc hash\nabc two\nx abc three\nlast"},
        {" abc", 0x002, "abc one\n#abc hash\nabc two\nx abc three\nlast"},
        {"two", 0x002, kComments},  // uncomment: ";abc two" does not begin with "two"
    };
    for (const auto& c : cases) {
        sb.Write("/etc/c.conf", kComments, 0640);
        VLIBErrSet(0);
        // A row whose expected text equals the input expects result 0 and VLIB_ERR_NOT_FOUND; any
        // other row expects 1.
        const bool changes = strcmp(c.want, kComments) != 0;
        EXPECT_EQ(ErrVLIBFileComment(c.text, "/etc/c.conf", c.flags), changes ? 1 : 0) << c.flags;
        EXPECT_EQ(sb.Read("/etc/c.conf"), c.want) << c.flags;
        if (!changes) {
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
        }
        EXPECT_EQ(Mode("/etc/c.conf"), 0640);
        EXPECT_EQ(Entries("/etc"), Names{"c.conf"});
    }
}

TEST_F(LineFileTest, CommentFailuresLeaveNoCopy) {
    sb.Write("/etc/c.conf", kComments);
    VLIBErrSet(0);
    // A text found on no line gives 0 with VLIB_ERR_NOT_FOUND, not an error result.
    EXPECT_EQ(ErrVLIBFileComment("zzz", "/etc/c.conf", 0x100), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(ErrVLIBFileComment("abc", "/etc/c.conf", 0x001), -1);  // uncommenting the last match
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    EXPECT_EQ(ErrVLIBFileComment("", "/etc/c.conf", 0x100), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A missing file and a missing directory both report VLIB_ERR_READ here, where the other
    // editors use VLIB_ERR_OPEN.
    EXPECT_EQ(ErrVLIBFileComment("abc", "/etc/missing", 0x100), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);
    EXPECT_EQ(ErrVLIBFileComment("abc", "/nodir/c.conf", 0x100), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_READ);

    gFailRename = true;  // no shell move is tried instead
    EXPECT_EQ(ErrVLIBFileComment("abc", "/etc/c.conf", 0x100), -1);
    // A failed rename is reported here as VLIB_ERR_RENAME, where the other editors report
    // VLIB_ERR_WRITE.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_RENAME);
    gFailRename = false;

    // After every failure the file is intact and no copy remains; no /etc/skel entry was made and
    // the sandbox recorded no tool calls.
    EXPECT_EQ(sb.Read("/etc/c.conf"), kComments);
    EXPECT_EQ(Entries("/etc"), Names{"c.conf"});
    EXPECT_FALSE(sb.Exists("/etc/skel"));
    EXPECT_TRUE(sb.ToolCalls().empty());
}

// ---- failed final rename --------------------------------------------------------------------

TEST_F(LineFileTest, FailedRenameIsAWriteFailure) {
    sb.Write("/etc/fstab", kFstab);
    sb.Write("/etc/s", "a=1\naa\n");
    SzList keys{"", "/mnt"};
    gFailRename = true;
    // Clears the code after each check so the next call must set VLIB_ERR_WRITE on its own.
    auto expectWriteFailure = [&](int result) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
        VLIBErrSet(0);
    };
    expectWriteFailure(VLIBFileRemoveFieldLines("/etc/fstab", keys.p, nullptr, kDelim));
    expectWriteFailure(VLIBFileSetFieldLine("/etc/fstab", keys.p, "x", 0, kDelim));
    expectWriteFailure(VLIBFileSetFieldLine("/etc/fstab", nullptr, "x", 0x200, kDelim));
    expectWriteFailure(VLIBFileReplaceSubStr("/etc/s", "a", "b"));
    expectWriteFailure(VLIBFileAddKeyValue("/etc/s", "new", "1", nullptr));
    expectWriteFailure(VLIBFileReverseLines("/etc/s"));
    // The rename failure is logged with its errno, and the five failed rewrites above left no
    // temporary copies.
    EXPECT_TRUE(Logged("lib/vexofile line 1400: fail to rename errno="));
    EXPECT_EQ(Entries("/etc"), (Names{"fstab", "s"}));
    // The key-line remover leaves no copy behind either.
    expectWriteFailure(VLIBFileRemoveLines("/etc/s", "a"));
    EXPECT_EQ(Entries("/etc"), (Names{"fstab", "s"}));
    gFailRename = false;

    EXPECT_EQ(sb.Read("/etc/fstab"), kFstab);
    EXPECT_EQ(sb.Read("/etc/s"), "a=1\naa\n");
    // Once rename works again, "a=1" is removed and "aa" is kept because its key differs, giving
    // 1.
    EXPECT_EQ(VLIBFileRemoveLines("/etc/s", "a"), 1);
    EXPECT_EQ(Entries("/etc"), (Names{"fstab", "s"}));
}

// ---- hash, temporary names, reverse, read lines, line numbers ---------------------------------

TEST_F(LineFileTest, WriteHashReplacesTheFileWhole) {
    VLIBSZHASH* hash = PshVLIBSzHashAlloc(0);
    // ASSERT stops the test here so a null hash never reaches the calls below.
    ASSERT_NE(hash, nullptr);
    VLIBSzHashSetValue(&hash, "abc", "1");
    sb.Write("/etc/h.conf", "old=1\nolder=2\n", 0640);
    // The file is replaced as a whole, so old keys vanish; success returns 0 and the 0640 mode is
    // kept.
    EXPECT_EQ(VLIBFileWriteHash("/etc/h.conf", hash, "%s=\"%s\"\n"), 0);
    EXPECT_EQ(sb.Read("/etc/h.conf"), "abc=\"1\"\n");
    EXPECT_EQ(Mode("/etc/h.conf"), 0640);

    // A rejected format or a failed rename keeps the old content.
    EXPECT_EQ(VLIBFileWriteHash("/etc/h.conf", hash, "%s %s\n"), -1);
    // "%s %s\n" is refused with the bad-parameter code, and the previous content survives, as does
    // the failed rename after it.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    gFailRename = true;
    EXPECT_EQ(VLIBFileWriteHash("/etc/h.conf", hash, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_WRITE);
    gFailRename = false;
    EXPECT_EQ(sb.Read("/etc/h.conf"), "abc=\"1\"\n");

    EXPECT_EQ(VLIBFileWriteHash("/etc/new.conf", hash, nullptr), 0);
    // With no format a pair is written as key=value plus a newline.
    EXPECT_EQ(sb.Read("/etc/new.conf"), "abc=1\n");
    EXPECT_EQ(VLIBFileWriteHash("/etc/h.conf", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(Entries("/etc"), (Names{"h.conf", "new.conf"}));
    VLIBSzHashFree(hash);
}

TEST_F(LineFileTest, TempNameSequence) {
    // Names are the base, the process id, a dash and a counter that each call advances.
    const std::string prefix = "/tmp/x" + std::to_string(getpid()) + "-";
    char a[64], b[64];
    ASSERT_EQ(VLIBFileTempName("/tmp/x", a, sizeof a), 0);
    ASSERT_EQ(VLIBFileTempName("/tmp/x", b, sizeof b), 0);
    ASSERT_EQ(std::string(a).compare(0, prefix.size(), prefix), 0) << a;
    ASSERT_EQ(std::string(b).compare(0, prefix.size(), prefix), 0) << b;
    const long n = strtol(a + prefix.size(), nullptr, 10);
    // The second call's number is exactly one past the first's.
    EXPECT_EQ(std::string(b), prefix + std::to_string(n + 1));

    // Exactly the name and its terminator fit; one byte less does not, and
    // the buffer is left zeroed. A name that does not fit still uses a number.
    char c[64];
    memset(c, 'x', sizeof c);
    // tooSmall is the next name's length with no byte for its terminator. For instance, a ten-byte
    // prefix with a one-digit number needs size 12; size 11 fails.
    const int tooSmall = int((prefix + std::to_string(n + 2)).size());
    EXPECT_EQ(VLIBFileTempName("/tmp/x", c, tooSmall), -1);
    // The failing call zero-fills the whole size it was given, and its number n+2 is consumed, so
    // the next successful name uses n+3.
    EXPECT_EQ(std::string(c, size_t(tooSmall)), std::string(size_t(tooSmall), '\0'));
    const std::string next = prefix + std::to_string(n + 3);
    EXPECT_EQ(VLIBFileTempName("/tmp/x", c, int(next.size() + 1)), 0);
    EXPECT_EQ(std::string(c), next);

    // A null base, a null buffer and a negative size each return -1.
    EXPECT_EQ(VLIBFileTempName(nullptr, c, 64), -1);
    EXPECT_EQ(VLIBFileTempName("/tmp/x", nullptr, 64), -1);
    EXPECT_EQ(VLIBFileTempName("/tmp/x", c, -1), -1);
}

TEST_F(LineFileTest, ReverseLinesKeepsLongLinesWhole) {
    const std::string longLine(3000, 'L');
    // The 3000-byte middle line is moved whole, and the unterminated "3" gains a newline when it
    // becomes the first line; the 0600 mode is kept.
    sb.Write("/etc/r", "1\n" + longLine + "\n3", 0600);
    EXPECT_EQ(VLIBFileReverseLines("/etc/r"), 0);
    EXPECT_EQ(sb.Read("/etc/r"), "3\n" + longLine + "\n1\n");
    EXPECT_EQ(Mode("/etc/r"), 0600);
    sb.Write("/etc/empty", "");
    // An empty file is left empty with result 0; a missing file or a null path gives -1.
    EXPECT_EQ(VLIBFileReverseLines("/etc/empty"), 0);
    EXPECT_EQ(sb.Read("/etc/empty"), "");
    EXPECT_EQ(VLIBFileReverseLines("/etc/missing"), -1);
    EXPECT_EQ(VLIBFileReverseLines(nullptr), -1);
    EXPECT_EQ(Entries("/etc"), (Names{"empty", "r"}));
}

TEST_F(LineFileTest, ReadLinesSplitsAt1023Bytes) {
    const std::string l1500(1500, 'a'), l1023(1023, 'b');
    sb.Write("/etc/l", "one\n" + l1500 + "\n" + l1023 + "\nlast");
    SzList lines{"kept"};
    EXPECT_EQ(VLIBFileReadLines("/etc/l", &lines.p), 0);
    // Reading splits lines into pieces of at most 1023 bytes: 1500 a's become 1023 plus 477 with
    // the newline. The 1023 b's fill a piece exactly, so their newline arrives as its own "\n"
    // item. Items are appended after "kept".
    EXPECT_EQ(lines.All(), (Names{"kept", "one\n", std::string(1023, 'a'), std::string(477, 'a') + "\n",
                                    l1023, "\n", "last"}));
    EXPECT_EQ(VLIBFileReadLines("/etc/missing", &lines.p), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBFileReadLines("/etc/l", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(LineFileTest, GetLineNoCountsPiecesOf1023Bytes) {
    const std::string l1500(1500, 'a');
    sb.Write("/etc/l", "one\n" + l1500 + "\ntwo\nlast");
    // Pieces are numbered the way VLIBFileReadLines splits them: "one" is 1, the two pieces of the
    // long line are 2 and 3, "two" is 4 and the unterminated "last" is 5.
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", "one"), 1);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", std::string(1023, 'a').c_str()), 2);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", std::string(477, 'a').c_str()), 3);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", "two"), 4);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", "last"), 5);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", "absent"), 0);
    // The whole 1500-byte text spans two pieces and so matches neither, giving 0 just like an
    // absent text.
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", l1500.c_str()), 0);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/missing", "one"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBFileGetLineNo("/etc/l", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// ---- the rewrite helper's modes -----------------------------------------------------------

// The copy's mode is in place before the first byte: the old file's, or a
// forced one whatever mode the old file had (the caller's, or the one the
// system's own secret files always get); a new file gets the caller's.
TEST_F(LineFileTest, RewriteForcedModeWinsOverTheOldFilesMode) {
    // Rows show the old file's mode kept, 0644 for a new file, an asked-for mode winning over the
    // old one, and fixed modes for the shadow, smbpasswd and rsyncd.secrets paths, which an
    // explicit ForceMode still overrides.
    struct Case {
        const char* path;
        int before;  // -1: no file yet
        int forced;  // -1: none asked for
        int want;
    } cases[] = {
        {"/etc/plain.conf", 0666, -1, 0666},
        {"/etc/plain.conf", -1, -1, 0644},
        {"/volume1/backup.cfg", 0666, 0600, 0600},
        {"/volume1/backup.cfg", 0604, 0640, 0640},
        {"/volume1/backup.cfg", -1, 0600, 0600},
        {"/etc/shadow", 0644, -1, 0600},
        {"/usr/vexo/etc/private/smbpasswd", 0666, -1, 0600},
        {"/etc/rsyncd.secrets", 0666, -1, 0640},
        {"/etc/shadow", 0644, 0640, 0640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.before) + " " + std::to_string(c.forced));
        // Removed first so rows with before == -1 really start with no file, whatever an earlier
        // row left there.
        unlink(sb.P(c.path).c_str());
        if (c.before >= 0) sb.Write(c.path, "old\n", c.before);
        sb.Mkdir(std::string(c.path).substr(0, std::string(c.path).rfind('/')));
        vexo::RewriteFile rw(c.path);
        if (c.forced >= 0) rw.ForceMode(mode_t(c.forced));
        ASSERT_TRUE(rw.Open());
        struct stat st;
        // The copy is checked right after Open, before any Puts, so the mode is in place before
        // the first byte is written.
        ASSERT_EQ(stat(rw.TempPath().c_str(), &st), 0);
        EXPECT_EQ(int(st.st_mode & 07777), c.want);
        ASSERT_TRUE(rw.Puts("new\n"));
        // Commit returns kOk once the copy has replaced the target, which then shows the same mode
        // and the new content.
        ASSERT_EQ(rw.Commit(), vexo::RewriteFile::kOk);
        EXPECT_EQ(Mode(c.path), c.want);
        EXPECT_EQ(sb.Read(c.path), "new\n");
    }
}

// A link at the name lends neither mode nor owner and is replaced by a
// private file, never written through; a copy left at the temporary name,
// which someone may hold open, never receives the new bytes.
TEST_F(LineFileTest, RewriteNeverWritesThroughALinkOrALeftoverCopy) {
    // Sets up a link at /etc/shadow pointing to /etc/victim, plus an existing empty 0644 file at
    // /etc/shadow.tmp held open for reading.
    sb.Write("/etc/victim", "victim\n", 0644);
    ASSERT_EQ(symlink(sb.P("/etc/victim").c_str(), sb.P("/etc/shadow").c_str()), 0);
    sb.Write("/etc/shadow.tmp", "", 0644);
    const int held = open(sb.P("/etc/shadow.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);

    vexo::RewriteFile rw("/etc/shadow");
    ASSERT_TRUE(rw.Open());
    ASSERT_TRUE(rw.Puts("root:$1$ab$hash:1:0:99999:7:::\n"));
    ASSERT_EQ(rw.Commit(), vexo::RewriteFile::kOk);

    struct stat st;
    ASSERT_EQ(lstat(sb.P("/etc/shadow").c_str(), &st), 0);
    // lstat shows a regular file at the name, not the link, with the 0600 that path always gets;
    // the link's target keeps its content and 0644.
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(sb.Read("/etc/shadow"), "root:$1$ab$hash:1:0:99999:7:::\n");
    EXPECT_EQ(sb.Read("/etc/victim"), "victim\n");
    EXPECT_EQ(Mode("/etc/victim"), 0644);
    char buf[64];
    // The held descriptor still reads zero bytes, so the new content went to a different file than
    // the leftover one at shadow.tmp.
    EXPECT_EQ(read(held, buf, sizeof buf), 0);
    close(held);
}

}  // namespace
