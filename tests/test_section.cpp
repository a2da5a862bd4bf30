/*
 * Exercises the library's section and line functions on configuration text inside a sandboxed file
 * system. Every SectionTest or LineTest case starts from kSmbConf written at kConf with mode 0640,
 * so each test sees the same quirks and can check that a rewrite keeps that mode and leaves no
 * kConf.tmp behind. Hash and List each own one library container for a scope and pass the library
 * the address of their pointer, which lets it replace the container. Most error checks first clear
 * or preset the code with VLIBErrSet, so the value read afterwards shows what the call itself set
 * or left alone.
 */
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_list.h"
#include "vlib_section.h"

using vexo::test::SandboxTest;

namespace {

const char* const kConf = "/usr/vexo/etc/smb.conf";

// Blanks after "]" and inside brackets, comments inside sections (one that
// looks like a key line), a repeated key and no final newline.
const char* const kSmbConf =
    "; top comment\n"
    "[global]\n"
    "\tworkgroup = WORKGROUP\n"
    "\tsecurity=user\n"
    "; inside global\n"
    "\tworkgroup = HOME\n"
    "[public]  \t\n"
    "\tpath = /volume1/public\n"
    "\tcomment = \"Public share\"\n"
    "#guest ok = yes\n"
    "[ homes ]\n"
    "\tbrowseable = no\n"
    "[printers]\n"
    "\tpath = /var/spool\n"
    "\tprintable = yes";

// Get turns a missing key into "<absent>", so a failed lookup shows up readably in the EXPECT_EQ
// message instead of building a std::string from null.
struct Hash {
    VLIBSZHASH* p = PshVLIBSzHashAlloc(512);
    ~Hash() { VLIBSzHashFree(p); }
    std::string Get(const char* key) const {
        const char* v = SzVLIBSzHashGetValue(p, key);
        return v ? v : "<absent>";
    }
    void Set(const char* key, const char* value) { VLIBSzHashSetValue(&p, key, value); }
};

struct List {
    VLIBSZLIST* p = PslVLIBSzListAlloc(512);
    ~List() { VLIBSzListFree(p); }
};

class SectionTest : public SandboxTest {
protected:
    // The base SetUp runs first so sb is ready before the fixture is written; 0640 is the mode
    // that later tests expect to survive each rewrite.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(kConf, kSmbConf, 0640);
    }
    // Keeps only the permission bits through 07777, so a regular file written with 0640 compares
    // equal to 0640u without its file-type bits.
    mode_t Mode(const char* logical) {
        struct stat st;
        stat(sb.P(logical).c_str(), &st);
        return st.st_mode & 07777;
    }
};

class LineTest : public SectionTest {};

}  // namespace

// ---- Header predicates and the matcher -----------------------------------------------

TEST(SectionPredicates, HeaderLinesAndNames) {
    // A header is "[" in the first column, then text, then "]", followed only by blanks, tabs, CR
    // or LF within the given length; a length of -1 takes the whole string.
    EXPECT_TRUE(BlVLIBIIsSectionLine("[a]\n", 4));
    EXPECT_TRUE(BlVLIBIIsSectionLine("[a] \t\r\n", 7));
    EXPECT_TRUE(BlVLIBIIsSectionLine("[ a ]", -1));
    EXPECT_FALSE(BlVLIBIIsSectionLine(" [a]", -1));
    EXPECT_FALSE(BlVLIBIIsSectionLine("[a] x", -1));
    EXPECT_FALSE(BlVLIBIIsSectionLine("[a", -1));
    EXPECT_FALSE(BlVLIBIIsSectionLine("[a]", 2));  // only the given length counts
    EXPECT_FALSE(BlVLIBIIsSectionLine(nullptr, 0));

    // Returns 1 or 0, and -1 only for bad input. The name is compared exactly and
    // case-sensitively, yet "[ a ]" matches neither "a" nor " a ", so a header with blanks inside
    // its brackets can never be found by name.
    EXPECT_EQ(BlVLIBIIsSectionName("[a]  \n", -1, "a"), 1);
    EXPECT_EQ(BlVLIBIIsSectionName("[ a ]", -1, "a"), 0);
    EXPECT_EQ(BlVLIBIIsSectionName("[ a ]", -1, " a "), 0);
    EXPECT_EQ(BlVLIBIIsSectionName("[my share] ", -1, "my share"), 1);
    EXPECT_EQ(BlVLIBIIsSectionName("[A]", -1, "a"), 0);
    EXPECT_EQ(BlVLIBIIsSectionName("[ab]", -1, "a"), 0);
    EXPECT_EQ(BlVLIBIIsSectionName("[a]b]", -1, "a"), 0);
    VLIBErrSet(0);
    EXPECT_EQ(BlVLIBIIsSectionName(nullptr, 0, "a"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

// The table expects this. 0x004 makes the key end the line: a trailing newline is ignored and can
// never be matched. 0x002 makes the key start the line, and with both bits the start rule decides.
// With neither bit any substring matches, the empty key included. Lines that start with # or ;
// never match, not even a key that is the # itself. 0x400 folds case, also where one letter folds
// to two, as in the STRASSE row.
TEST(LineMatcher, FlagTable) {
    const struct { const char* line; const char* key; int flags; bool match; } cases[] = {
        {"abc\n", "bc", 0x004, true},
        {"abc", "bc", 0x004, true},
        {"abc\n", "c\n", 0x004, false},
        {"abc", "ab", 0x004, false},
        {"abc", "ab", 0x002, true},
        {"abc", "bc", 0x002, false},
        {"abc", "ab", 0x006, true},  // start wins over end
        {"abc", "bc", 0x006, false},
        {"xabcx", "abc", 0, true},
        {"xabcx", "abd", 0, false},
        {"abc", "", 0, true},
        {"#abc", "abc", 0, false},
        {";abc", "b", 0, false},
        {"#abc", "#", 0x002, false},
        {" #abc", "abc", 0, true},  // only the very first character makes a comment
        {"ABC", "abc", 0, false},
        {"ABC", "abc", 0x400, true},
        {"straße 1", "STRASSE", 0x402, true},
        {"\xc3\xa4rger\n", "\xc3\x84RGER", 0x404, true},
        {"abc", "ab", 0x201, true},  // the line functions' bits are not the matcher's
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlVLIBILineMatchKey(c.line, c.key, c.flags) != 0, c.match)
            << c.line << " / " << c.key << " / " << c.flags;
    EXPECT_FALSE(BlVLIBILineMatchKey(nullptr, "a", 0));
    EXPECT_FALSE(BlVLIBILineMatchKey("a", nullptr, 0));
    EXPECT_FALSE(BlVLIBILineMatchKey("a", "a", -1));
}

TEST(LineMatcher, TextTheUnicodeLayerRejectsDoesNotMatch) {
    // With 0x400 the text passes through the Unicode layer. When that layer rejects the bytes, the
    // result is no match and the preset code stays. Without 0x400 the same bytes are compared
    // plainly and do match.
    VLIBErrSet(0x1234);
    EXPECT_FALSE(BlVLIBILineMatchKey("\xff\xfe abc", "abc", 0x400));
    EXPECT_EQ(VLIBErrGet(), 0x1234);  // not a failure of the caller's call
    EXPECT_TRUE(BlVLIBILineMatchKey("\xff\xfe abc", "abc", 0));
}

// ---- Sections --------------------------------------------------------------------------------

TEST_F(SectionTest, EnumListsEveryHeaderInFileOrder) {
    List l;
    // Names are stored as written between the brackets, so " homes " keeps its blanks while the
    // blanks after the "]" of public are dropped; the return value is the list's size after
    // appending.
    EXPECT_EQ(VLIBFileEnumSection(kConf, &l.p), 4);
    ASSERT_EQ(l.p->nItem, 4);
    EXPECT_STREQ(SzVLIBSzListGet(l.p, 0), "global");
    EXPECT_STREQ(SzVLIBSzListGet(l.p, 1), "public");
    EXPECT_STREQ(SzVLIBSzListGet(l.p, 2), " homes ");
    EXPECT_STREQ(SzVLIBSzListGet(l.p, 3), "printers");
    // The count includes what the list held before.
    EXPECT_EQ(VLIBFileEnumSection(kConf, &l.p), 8);

    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileEnumSection("/etc/none", &l.p), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(VLIBFileEnumSection(kConf, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);

    // One header of 1100 characters makes the whole call fail with -1, although the valid "[a]"
    // comes before it.
    sb.Write("/etc/long.conf", "[a]\n[" + std::string(1100, 'x') + "]\n");
    EXPECT_EQ(VLIBFileEnumSection("/etc/long.conf", &l.p), -1);
}

TEST_F(SectionTest, GetReadsOneSectionIntoTheHash) {
    {
        Hash h;
        // The section has three key lines but only two keys, because the second workgroup replaces
        // the first, so the hash holds 2 entries and the call returns 2.
        EXPECT_EQ(VLIBFileGetSection(kConf, "global", &h.p), 2);
        EXPECT_EQ(h.Get("workgroup"), "HOME");  // the later line wins
        EXPECT_EQ(h.Get("security"), "user");
    }
    {
        Hash h;  // header with blanks after "]"; quotes trimmed; comments not special
        // The three entries are path, comment and "#guest ok": a line that starts with # is split
        // at "=" like any other.
        EXPECT_EQ(VLIBFileGetSection(kConf, "public", &h.p), 3);
        EXPECT_EQ(h.Get("path"), "/volume1/public");
        EXPECT_EQ(h.Get("comment"), "Public share");
        EXPECT_EQ(h.Get("#guest ok"), "yes");
    }
    {
        Hash h;  // last line without a newline; pairs held before are counted
        h.Set("old", "1");
        // Two pairs read plus the preset old entry give 3. This shows that the return is the
        // hash's size and that the unterminated printable line is still read.
        EXPECT_EQ(VLIBFileGetSection(kConf, "printers", &h.p), 3);
        EXPECT_EQ(h.Get("printable"), "yes");
    }
    {
        Hash h;  // never found by name: blanks inside the brackets
        VLIBErrSet(0x1234);
        EXPECT_EQ(VLIBFileGetSection(kConf, "homes", &h.p), 0);
        EXPECT_EQ(VLIBFileGetSection(kConf, " homes ", &h.p), 0);
        EXPECT_EQ(VLIBFileGetSection(kConf, "absent", &h.p), 0);
        // None of the three lookups finds a header, and a miss returns 0 without setting an error
        // code.
        EXPECT_EQ(VLIBErrGet(), 0x1234);
    }
    Hash h;
    EXPECT_EQ(VLIBFileGetSection(kConf, nullptr, &h.p), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetSection(kConf, "global", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetSection("/etc/none", "global", &h.p), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(SectionTest, AddAppendsANewSectionAfterEndingTheLastLine) {
    Hash h;
    h.Set("path", "/volumeUSB1/usbshare");
    // The format receives the key, then the value, for each pair. The fixture ends without a
    // newline, so a single "\n" ends its last line and the new header follows directly. The call
    // returns 1 once the section is written.
    EXPECT_EQ(ErrVLIBFileAddSection(kConf, "usbshare", h.p, "\t%s=%s\n"), 1);
    EXPECT_EQ(sb.Read(kConf), std::string(kSmbConf) + "\n[usbshare]\n\tpath=/volumeUSB1/usbshare\n");
    EXPECT_EQ(Mode(kConf), 0640u);
    EXPECT_FALSE(sb.Exists(std::string(kConf) + ".tmp"));

    // An existing section: 0, nothing changes.
    const std::string before = sb.Read(kConf);
    EXPECT_EQ(ErrVLIBFileAddSection(kConf, "public", h.p, nullptr), 0);
    EXPECT_EQ(sb.Read(kConf), before);

    // An empty file gets a blank line first.
    sb.Write("/etc/empty.conf", "");
    // A null format writes "key=value\n" without the tab the first call used, as the expected text
    // shows.
    EXPECT_EQ(ErrVLIBFileAddSection("/etc/empty.conf", "s", h.p, nullptr), 1);
    EXPECT_EQ(sb.Read("/etc/empty.conf"), "\n[s]\npath=/volumeUSB1/usbshare\n");
}

TEST_F(SectionTest, AddRefusesBeforeWritingAnything) {
    Hash h;
    h.Set("a", "1");
    // Each row must fail with -1 and its own code. The format needs "=" between the two %s and a
    // closing newline. A section name may not carry a newline that would start another header. A
    // missing file is reported as VLIB_ERR_OPEN and is not created.
    const struct { const char* path; const char* section; const char* format; int code; } cases[] = {
        {kConf, "s", "%s %s\n", VLIB_ERR_BAD_PARAM},     // no "=" between
        {kConf, "s", "%s=%s", VLIB_ERR_BAD_PARAM},       // no newline
        {kConf, "s\n[global", nullptr, VLIB_ERR_BAD_PARAM},
        {kConf, nullptr, nullptr, VLIB_ERR_BAD_PARAM},
        {"/etc/none.conf", "s", nullptr, VLIB_ERR_OPEN},  // never created
    };
    for (const auto& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(ErrVLIBFileAddSection(c.path, c.section, h.p, c.format), -1) << c.format;
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // A value that holds a newline is refused too. All the refusals together must leave the
    // fixture byte for byte as it was and create neither file.
    h.Set("b", "two\nlines");
    EXPECT_EQ(ErrVLIBFileAddSection(kConf, "s", h.p, nullptr), -1);
    EXPECT_EQ(sb.Read(kConf), kSmbConf);
    EXPECT_FALSE(sb.Exists("/etc/none.conf"));
    EXPECT_FALSE(sb.Exists(std::string(kConf) + ".tmp"));
}

TEST_F(SectionTest, SetReplacesPairsInPlaceKeepingComments) {
    Hash h;
    h.Set("workgroup", "OFFICE");
    // The section's pairs become exactly the hash's pairs. Both workgroup lines and security=user
    // go, the one new pair is written right after the header, and the comment line inside stays
    // where it was.
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "global", nullptr, h.p, "\t%s=%s\n"), 1);
    EXPECT_EQ(sb.Read(kConf),
              "; top comment\n"
              "[global]\n"
              "\tworkgroup=OFFICE\n"
              "; inside global\n"
              "[public]  \t\n"
              "\tpath = /volume1/public\n"
              "\tcomment = \"Public share\"\n"
              "#guest ok = yes\n"
              "[ homes ]\n"
              "\tbrowseable = no\n"
              "[printers]\n"
              "\tpath = /var/spool\n"
              "\tprintable = yes");
    EXPECT_EQ(Mode(kConf), 0640u);

    // Renamed at the same place; the last section without a final newline.
    Hash p;
    p.Set("path", "/var/spool/lpd");
    // A non-null third argument renames the header in place. The null format writes the pair
    // without a tab. The unterminated printable line is removed along with the other pair, and the
    // new text ends its last line with a newline.
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "printers", "print$", p.p, nullptr), 1);
    const std::string text = sb.Read(kConf);
    EXPECT_NE(text.find("\tbrowseable = no\n[print$]\npath=/var/spool/lpd\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("[printers]"), std::string::npos);
    EXPECT_EQ(text.find("printable"), std::string::npos);

    // Absent: 0 and the content as it was.
    const std::string before = sb.Read(kConf);
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "absent", nullptr, h.p, nullptr), 0);
    EXPECT_EQ(sb.Read(kConf), before);

    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "global", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A null hash or a format without "=" is refused with VLIB_ERR_BAD_PARAM, and neither refusal
    // touches the file.
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "global", nullptr, h.p, "%s %s\n"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(sb.Read(kConf), before);
    EXPECT_FALSE(sb.Exists(std::string(kConf) + ".tmp"));
}

TEST_F(SectionTest, SetRewritesARepeatedSectionAtBothPlaces) {
    sb.Write("/etc/twice.conf", "[a]\nx=1\n[b]\ny=2\n[a]\nz=3\n");
    Hash h;
    h.Set("k", "v");
    EXPECT_EQ(ErrVLIBFileSetSection("/etc/twice.conf", "a", nullptr, h.p, nullptr), 1);
    // Both headers named a receive the new pairs, and b between them is untouched.
    EXPECT_EQ(sb.Read("/etc/twice.conf"), "[a]\nk=v\n[b]\ny=2\n[a]\nk=v\n");
}

TEST_F(SectionTest, RemoveDropsHeaderAndPairsButKeepsComments) {
    // Returns 1 after dropping the header and its pairs. The "#guest ok = yes" line, which
    // VLIBFileGetSection reads as a pair, is kept here as a comment and ends up after global's
    // last pair.
    EXPECT_EQ(ErrVLIBFileRemoveSection(kConf, "public"), 1);
    EXPECT_EQ(sb.Read(kConf),
              "; top comment\n"
              "[global]\n"
              "\tworkgroup = WORKGROUP\n"
              "\tsecurity=user\n"
              "; inside global\n"
              "\tworkgroup = HOME\n"
              "#guest ok = yes\n"
              "[ homes ]\n"
              "\tbrowseable = no\n"
              "[printers]\n"
              "\tpath = /var/spool\n"
              "\tprintable = yes");
    const std::string before = sb.Read(kConf);
    EXPECT_EQ(ErrVLIBFileRemoveSection(kConf, "public"), 0);
    EXPECT_EQ(sb.Read(kConf), before);

    VLIBErrSet(0);
    // A missing file gives VLIB_ERR_OPEN and is not created.
    EXPECT_EQ(ErrVLIBFileRemoveSection("/etc/none.conf", "public"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(sb.Exists("/etc/none.conf"));
}

TEST_F(SectionTest, AnUnwritableCopyLeavesTheFileWhole) {
    // Creating the copy of kConf fails, so each of the four rewriting calls returns -1 (the
    // section setter with VLIB_ERR_OPEN), and the fixture stays whole.
    sb.InjectFault(std::string("copy ") + kConf);  // the copy cannot be created
    Hash h;
    h.Set("a", "1");
    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileSetSection(kConf, "global", nullptr, h.p, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(ErrVLIBFileAddSection(kConf, "new", h.p, nullptr), -1);
    EXPECT_EQ(VLIBFileSetLine(kConf, "security", "\tsecurity=share", 0), -1);
    EXPECT_EQ(VLIBFileAddLine(kConf, nullptr, "x", 0x200), -1);
    EXPECT_EQ(sb.Read(kConf), kSmbConf);
}

// ---- Lines -------------------------------------------------------------------------------------

TEST_F(LineTest, GetCopiesTheFirstOrLastMatch) {
    // Flag 0 takes the first match and 0x001 the last; 0x002 anchors the key at the start of the
    // line. The line is copied without its newline, and the return is its length plus the
    // terminator. For example, "\tworkgroup = HOME" has 17 characters, so the call returns 18.
    const struct { const char* key; int flags; const char* want; } cases[] = {
        {"workgroup", 0, "\tworkgroup = WORKGROUP"},
        {"workgroup", 0x001, "\tworkgroup = HOME"},
        {"\tpath", 0x002, "\tpath = /volume1/public"},
        {"\tpath", 0x003, "\tpath = /var/spool"},
        {"yes", 0x004, "\tprintable = yes"},  // the comment ending in yes is never matched
        {"WORKGROUP = home", 0x401, "\tworkgroup = HOME"},
    };
    for (const auto& c : cases) {
        char buf[64];
        EXPECT_EQ(VLIBFileGetLine(kConf, c.key, buf, sizeof buf, c.flags), int(strlen(c.want)) + 1)
            << c.key;
        EXPECT_STREQ(buf, c.want);
    }
    char buf[64] = "untouched";
    VLIBErrSet(0);
    // The text exists only in a comment line, which never matches. The call returns 0 with
    // VLIB_ERR_NOT_FOUND, unlike the section reader's silent miss, and leaves the buffer as it
    // was.
    EXPECT_EQ(VLIBFileGetLine(kConf, "inside global", buf, sizeof buf, 0), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_STREQ(buf, "untouched");
}

TEST_F(LineTest, GetWithASmallBuffer) {
    sb.Write("/etc/lines", "abcd\nabcde\n");
    char buf[5];
    memset(buf, 'x', sizeof buf);
    // "abcd" needs 5 bytes with its terminator, so it fits exactly and the call returns 5.
    EXPECT_EQ(VLIBFileGetLine("/etc/lines", "abcd", buf, 5, 0), 5);
    EXPECT_STREQ(buf, "abcd");
    memset(buf, 'x', sizeof buf);
    VLIBErrSet(0);
    // "abcde" needs 6 bytes. The call returns -1 with VLIB_ERR_BUFFER_TOO_SMALL, and all 5 bytes
    // of the buffer are zeroed rather than left holding a partial copy.
    EXPECT_EQ(VLIBFileGetLine("/etc/lines", "abcde", buf, 5, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));
    // The last match decides, even after an earlier one fitted.
    EXPECT_EQ(VLIBFileGetLine("/etc/lines", "abc", buf, 5, 0x001), -1);
    EXPECT_EQ(std::string(buf, 5), std::string(5, '\0'));

    for (int bad : {0, -1}) {
        VLIBErrSet(0);
        // A size of 0 or less, a null buffer or negative flags give VLIB_ERR_BAD_PARAM; a missing
        // file gives VLIB_ERR_OPEN.
        EXPECT_EQ(VLIBFileGetLine("/etc/lines", "a", buf, bad, 0), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VLIBFileGetLine("/etc/lines", "a", nullptr, 5, 0), -1);
    EXPECT_EQ(VLIBFileGetLine("/etc/lines", "a", buf, 5, -1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VLIBFileGetLine("/etc/none", "a", buf, 5, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(LineTest, SetReplacesOrDeletesExactlyOneLine) {
    // The given line has no newline, and the call adds one. Flag 0 replaces the first workgroup
    // line. A null line with 0x001 then deletes the last one, the HOME line. The unterminated last
    // line gains a newline when it is replaced.
    EXPECT_EQ(VLIBFileSetLine(kConf, "workgroup", "\tworkgroup = FIRST", 0), 1);
    EXPECT_EQ(VLIBFileSetLine(kConf, "workgroup", nullptr, 0x001), 1);  // deletes the last
    EXPECT_EQ(VLIBFileSetLine(kConf, "printable", "\tprintable = no", 0), 1);  // unterminated last line
    EXPECT_EQ(sb.Read(kConf),
              "; top comment\n"
              "[global]\n"
              "\tworkgroup = FIRST\n"
              "\tsecurity=user\n"
              "; inside global\n"
              "[public]  \t\n"
              "\tpath = /volume1/public\n"
              "\tcomment = \"Public share\"\n"
              "#guest ok = yes\n"
              "[ homes ]\n"
              "\tbrowseable = no\n"
              "[printers]\n"
              "\tpath = /var/spool\n"
              "\tprintable = no\n");
    EXPECT_EQ(Mode(kConf), 0640u);

    const std::string before = sb.Read(kConf);
    VLIBErrSet(0);
    // The key appears only in the comment "#guest ok = yes", so nothing matches: the call returns
    // 0 with VLIB_ERR_NOT_FOUND and changes nothing.
    EXPECT_EQ(VLIBFileSetLine(kConf, "guest ok", "x", 0), 0);  // only in a comment
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sb.Read(kConf), before);
}

TEST_F(LineTest, SetCreatesAMissingFileAndRefusesBadInput) {
    // A missing file is created holding just the line, although nothing matched the key; with a
    // null line it is created empty.
    EXPECT_EQ(VLIBFileSetLine("/etc/new", "k", "k line", 0), 1);
    EXPECT_EQ(sb.Read("/etc/new"), "k line\n");
    EXPECT_EQ(VLIBFileSetLine("/etc/new2", "k", nullptr, 0), 1);
    EXPECT_TRUE(sb.Exists("/etc/new2"));
    EXPECT_EQ(sb.Read("/etc/new2"), "");

    sb.Mkdir("/etc/dir");
    // Each row fails with VLIB_ERR_BAD_PARAM: a directory as the path, a null path or key,
    // negative flags, or a line with an LF or CR that would split it in two.
    const struct { const char* path; const char* key; const char* line; int flags; } bad[] = {
        {"/etc/dir", "k", "x", 0},
        {nullptr, "k", "x", 0},
        {kConf, nullptr, "x", 0},
        {kConf, "k", "x", -1},
        {kConf, "security", "security=user\n[evil]", 0},
        {kConf, "security", "security=user\r", 0},
    };
    for (const auto& c : bad) {
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileSetLine(c.path, c.key, c.line, c.flags), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(sb.Read(kConf), kSmbConf);
    // A missing directory: the file cannot be created.
    VLIBErrSet(0);
    // A file that cannot be created is reported here as VLIB_ERR_BAD_PARAM, not as the
    // VLIB_ERR_OPEN the section functions give for a missing file.
    EXPECT_EQ(VLIBFileSetLine("/nodir/f", "k", "x", 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(LineTest, SetTracesDefaultfsKeys) {
    sb.Write("/etc/fstab", "/dev/md0 / defaultfs rw\n");
    // A key of "defaultfs" makes the call log the key and the new line to syslog, and the test
    // looks for that exact entry among all recorded lines.
    EXPECT_EQ(VLIBFileSetLine("/etc/fstab", "defaultfs", "/dev/md0 / ext3 rw", 0), 1);
    bool traced = false;
    for (const auto& l : sb.SyslogLines())
        traced |= l == "3 szKey=defaultfs, szLine=/dev/md0 / ext3 rw";
    EXPECT_TRUE(traced);
}

TEST_F(LineTest, AddInsertsRelativeToTheMatchOrTheFile) {
    // With a null key, flag 0 inserts at the start of the file and 0x200 at its end. With a key, 0
    // inserts before the first match and 0x200 after it, while 0x001 inserts before the last match
    // and 0x201 after it. For example, "a=" with 0x001 puts new before "a=3".
    const struct { const char* key; int flags; const char* want; } cases[] = {
        {nullptr, 0, "new\na=1\nb=2\na=3\n"},
        {nullptr, 0x200, "a=1\nb=2\na=3\nnew\n"},
        {"a=", 0, "new\na=1\nb=2\na=3\n"},
        {"a=", 0x200, "a=1\nnew\nb=2\na=3\n"},
        {"a=", 0x001, "a=1\nb=2\nnew\na=3\n"},
        {"a=", 0x201, "a=1\nb=2\na=3\nnew\n"},  // after the file's last line
        {"b=", 0x200, "a=1\nb=2\nnew\na=3\n"},
    };
    for (const auto& c : cases) {
        sb.Write("/etc/three", "a=1\nb=2\na=3\n");
        EXPECT_EQ(VLIBFileAddLine("/etc/three", c.key, "new", c.flags), 1) << c.flags;
        EXPECT_EQ(sb.Read("/etc/three"), c.want) << (c.key ? c.key : "(none)") << " " << c.flags;
    }
    // An unterminated last line is ended before anything goes after it.
    sb.Write("/etc/open", "a=1\nb=2");
    EXPECT_EQ(VLIBFileAddLine("/etc/open", nullptr, "new", 0x200), 1);
    EXPECT_EQ(sb.Read("/etc/open"), "a=1\nb=2\nnew\n");
    sb.Write("/etc/open", "a=1\nb=2");
    EXPECT_EQ(VLIBFileAddLine("/etc/open", "b=", "new", 0x200), 1);
    EXPECT_EQ(sb.Read("/etc/open"), "a=1\nb=2\nnew\n");

    // The smb.conf fixture: before the public header, keeping its mode.
    EXPECT_EQ(VLIBFileAddLine(kConf, "[public]", "[extra]", 0), 1);
    EXPECT_NE(sb.Read(kConf).find("\tworkgroup = HOME\n[extra]\n[public]  \t\n"), std::string::npos);
    EXPECT_EQ(Mode(kConf), 0640u);
}

TEST_F(LineTest, AddWithoutAMatchOrWithBadInput) {
    sb.Write("/etc/three", "a=1\nb=2\na=3\n");
    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileAddLine("/etc/three", "zzz", "new", 0), 0);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_EQ(sb.Read("/etc/three"), "a=1\nb=2\na=3\n");

    // A missing file is created holding only the line, even though the key cannot match there.
    EXPECT_EQ(VLIBFileAddLine("/etc/created", "zzz", "first", 0x200), 1);
    EXPECT_EQ(sb.Read("/etc/created"), "first\n");

    sb.Mkdir("/etc/dir");
    for (const auto& args : std::vector<std::pair<const char*, const char*>>{
             {"/etc/dir", "x"}, {nullptr, "x"}, {"/etc/three", nullptr}, {"/etc/three", "x\ny"}}) {
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileAddLine(args.first, nullptr, args.second, 0), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    EXPECT_EQ(VLIBFileAddLine("/etc/three", nullptr, "x", -1), -1);
    EXPECT_EQ(sb.Read("/etc/three"), "a=1\nb=2\na=3\n");
}
