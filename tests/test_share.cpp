// Share reader and share queries over the root's smb.conf, passwd and group.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_share.h"
#include "vlib_err.h"
#include "vlib_list.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;

namespace {

// Size of one pointer slot. The expected sizes below add one slot for each listed name and for
// each string field of a record.
const int kPtr = int(sizeof(char*));

// Most lists pad real entries with "nobody" at both ends, and Get is expected to strip that
// padding ("nobody,carol,nobody" reads back as "carol"). [global] and [HOMES] must never be
// listed. The usbshare1 and satashare names decide those shares' kind. [snaps] sits on a ".snap"
// path that the snapshot path cases use.
const char kSmbConf[] =
    "[global]\n"
    "\tsecurity = user\n"
    "[public]\n"
    "\tcomment = Public\n"
    "\tpath = /volume1/public\n"
    "\twrite list = nobody,@users,nobody\n"
    "\tread list = nobody,nobody\n"
    "\tinvalid users = nobody,nobody\n"
    "\tguest ok = no\n"
    "\twriteable = no\n"
    "\tbrowseable = No\n"
    "[doc]\n"
    "\tpath=/volume1/doc\n"
    "\twrite list=nobody,erin,nobody\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[docs]\n"
    "\tcomment=\"\"\n"
    "\tpath=/volume1/docs\n"
    "\twrite list=nobody,alice,nobody\n"
    "\tread list=nobody,bob,@team,nobody\n"
    "\tinvalid users=nobody,carol,nobody\n"
    "\tguest ok=yes\n"
    "\twriteable=no\n"
    "\tbrowseable=no\n"
    "[HOMES]\n"
    "\tpath=/volume1/homes\n"
    "[usbshare1]\n"
    "\tpath=/volume2/usb\n"
    "\twrite list=nobody,alice,nobody\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[satashare]\n"
    "\tpath=/volume2/sata\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[media]\n"
    "\tpath=/volume2/media\n"
    "\twrite list=nobody,Alice,nobody\n"
    "\tguest ok=yes\n"
    "\twriteable=yes\n"
    "[snaps]\n"
    "\tpath=/volume1/docs.snap\n"
    "\tread list=nobody,alice,nobody\n"
    "\tguest ok=no\n"
    "\twriteable=no\n";

// Matches a substring rather than a whole line, so a fragment of a longer syslog message is
// enough. No captured lines means false.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// Each test starts from a sandbox root seeded with the same share configuration, passwd, shadow
// and group files, written in SetUp before the test body runs.
class ShareTest : public SandboxTest {
protected:
    void SetUp() override {
        // The base SetUp has to run first so the sandbox exists before any file is written into
        // it.
        SandboxTest::SetUp();
        sb.Write("/usr/vexo/etc/smb.conf", kSmbConf);
        // The GIDs matter. alice, bob, carol and admin have primary group 100 (users), while
        // outsider has 500. That is how "@users" matches alice but not outsider in the list cases.
        sb.Write("/etc/passwd",
                 "root:x:0:0::/:/bin/sh\n"
                 "alice:x:1024:100::/:/bin/sh\n"
                 "bob:x:1025:100::/:/bin/sh\n"
                 "carol:x:1026:100::/:/bin/sh\n"
                 "outsider:x:1027:500::/:/bin/sh\n"
                 "admin:x:1028:100::/:/bin/sh\n");
        sb.Write("/etc/shadow", "");
        // team (65536) names dave and admin as members. dave has no passwd line, yet the list
        // cases expect him to match "@team" through this line.
        sb.Write("/etc/group",
                 "users:x:100:nobody,alice,bob,nobody\n"
                 "team:x:65536:nobody,dave,admin,nobody\n");
    }
    // One share read into a vector big enough for it.
    VEXOSHARE* Get(const char* name, std::vector<char>& buf) {
        // Two-call pattern. The first call passes a null buffer and size 0 and only reports the
        // size.
        int needed = 0;
        // The sizing call must return 0. Anything else, such as an unknown share or a rejected
        // record, returns nullptr and leaves the library's error code for the test to check.
        if (VEXOShareGet(1, name, nullptr, 0, &needed) != 0) return nullptr;
        // The buffer is exactly needed bytes, so the tests' size assertions check needed itself.
        // The record header sits at offset 0.
        buf.assign(size_t(needed), 'x');
        VEXOSHARE* s = reinterpret_cast<VEXOSHARE*>(buf.data());
        // A filled record is reported as 1, unlike the 0 of the sizing call.
        return VEXOShareGet(1, name, s, needed, &needed) == 1 ? s : nullptr;
    }
    // Same two-call pattern for share names filtered by a kind mask. The sizing call returns 0,
    // not a count.
    std::vector<std::string> Enum(int mask) {
        int needed = 0;
        EXPECT_EQ(VEXOShareEnum1(nullptr, 0, &needed, mask), 0);
        std::vector<char> buf(static_cast<size_t>(needed));
        // The buffer begins with a char* array whose entries point at name strings stored later in
        // the same buffer.
        char** names = reinterpret_cast<char**>(buf.data());
        const int n = VEXOShareEnum1(names, needed, &needed, mask);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.emplace_back(names[i]);
        // A null pointer must follow the last name. That terminator is part of needed, as the
        // worked size further down shows.
        EXPECT_EQ(names[n], nullptr);
        return out;
    }
};

// Kind is decided by name alone. USB takes a "usbshare" or "usbbackup" prefix in all-lowercase or
// all-uppercase, optionally followed by digits, so "usbshare1a" and mixed-case "UsbBackup" are not
// USB. SATA only accepts the lowercase spellings, so "SATAshare" is neither kind.
TEST(ShareKind, NamesDecideTheKind) {
    struct { const char* name; int usb; int sata; } cases[] = {
        {"usbshare12", 1, 0}, {"USBSHARE", 1, 0}, {"usbshare", 1, 0}, {"usbbackup", 1, 0},
        {"usbshare1a", 0, 0}, {"UsbBackup", 0, 0}, {"satashare", 0, 1}, {"satabackup", 0, 1},
        {"SATAshare", 0, 0}, {"docs", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BlSHAREIIsUSBShare(c.name), c.usb) << c.name;
        EXPECT_EQ(BlSHAREIIsSATAShare(c.name), c.sata) << c.name;
    }
    // A null name counts as neither kind rather than being an error.
    EXPECT_EQ(BlSHAREIIsUSBShare(nullptr), 0);
    EXPECT_EQ(BlSHAREIIsSATAShare(nullptr), 0);
}

TEST_F(ShareTest, EnumListsSharesByKindInFileOrderWithoutReservedSections) {
    // Names come back in smb.conf order. [global] and [HOMES] are skipped. Of the seven listed,
    // the normal mask keeps five because usbshare1 and satashare belong to their own kinds.
    EXPECT_EQ(Enum(VEXO_SHARE_KIND_ALL),
              (std::vector<std::string>{"public", "doc", "docs", "usbshare1", "satashare", "media", "snaps"}));
    EXPECT_EQ(Enum(VEXO_SHARE_KIND_SATA), (std::vector<std::string>{"satashare"}));
    EXPECT_EQ(Enum(VEXO_SHARE_KIND_NORMAL).size(), 5u);

    // A three-section file makes the size small enough to work by hand.
    sb.Write("/usr/vexo/etc/smb.conf", "[global]\n[public]\n[usbshare1]\n");
    int needed = -1;
    // Only usbshare1 matches the USB mask. Worked on 64-bit: 8 for its pointer + 10 for
    // "usbshare1" and NUL + 8 for the terminator = 26.
    EXPECT_EQ(VEXOShareEnum1(nullptr, 0, &needed, VEXO_SHARE_KIND_USB), 0);
    EXPECT_EQ(needed, kPtr + 10 + kPtr);  // the NULL, then "usbshare1" with its pointer
    std::vector<char> buf(static_cast<size_t>(needed));
    // The raw mask 2 is expected to pick the same single share as the USB mask used for sizing.
    EXPECT_EQ(VEXOShareEnum1(reinterpret_cast<char**>(buf.data()), needed, &needed, 2), 1);
    // One byte short of needed fails with -1 and sets buffer-too-small, so needed is an exact
    // minimum.
    EXPECT_EQ(VEXOShareEnum1(reinterpret_cast<char**>(buf.data()), needed - 1, &needed, 2), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
}

TEST_F(ShareTest, EnumRefusesBadArgumentsAndAFileWithoutSections) {
    char* buf[4];
    int needed = 0;
    // The mask-less call rejects three shapes: a null needed pointer, a nonzero size with a null
    // buffer, and a buffer with size 0. The error code is checked after the last one.
    EXPECT_EQ(VEXOShareEnum(nullptr, 0, nullptr), -1);
    EXPECT_EQ(VEXOShareEnum(nullptr, 8, &needed), -1);
    EXPECT_EQ(VEXOShareEnum(buf, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A file holding only a comment has no sections. Enumerating it fails instead of returning an
    // empty list.
    sb.Write("/usr/vexo/etc/smb.conf", "; nothing\n");
    EXPECT_EQ(VEXOShareEnum(nullptr, 0, &needed), -1);
}

TEST_F(ShareTest, GetPacksTheRecordWithoutFillers) {
    std::vector<char> buf;
    VEXOSHARE* s = Get("docs", buf);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->szName, "docs");
    // The quoted "" comment in the file reads back as an empty string.
    EXPECT_STREQ(s->szComment, "");
    EXPECT_STREQ(s->szPath, "/volume1/docs");
    EXPECT_STREQ(s->szDenyList, "carol");
    EXPECT_STREQ(s->szRWList, "alice");
    EXPECT_STREQ(s->szROList, "bob,@team");
    EXPECT_EQ(s->fType, VEXO_SHARE_RO);  // guest ok yes, writeable no
    // Lowercase "browseable=no" turns browsing off.
    EXPECT_EQ(s->fBrowseable, 0);
    // Each string sits inside the buffer; the fillers are counted in the size.
    const int expect = (4 + 1 + kPtr) + (0 + 1 + kPtr) + (13 + 1 + kPtr) + (19 + 1 + kPtr) +
                       (19 + 1 + kPtr) + (23 + 1 + kPtr) + 8;
    // Each term is raw length + NUL + one pointer, so the padded lists count at full length:
    // "nobody,carol,nobody" is 19 and "nobody,bob,@team,nobody" is 23. On 64-bit:
    // 13+9+22+28+28+32+8 = 140.
    EXPECT_EQ(int(buf.size()), expect);
    // Every string must start after the fixed record and end inside the caller's buffer, so the
    // record needs nothing outside it.
    for (char* p : {s->szName, s->szComment, s->szPath, s->szDenyList, s->szRWList, s->szROList})
        EXPECT_TRUE(p >= buf.data() + sizeof(VEXOSHARE) && p < buf.data() + buf.size());

    // "@users" in a list decides the right whatever guest ok and writeable say.
    s = Get("public", buf);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->szRWList, "@users");
    // The read list held only fillers, so it reads back empty.
    EXPECT_STREQ(s->szROList, "");
    EXPECT_EQ(s->fType, VEXO_SHARE_RW);
    EXPECT_EQ(s->fBrowseable, 1);  // "No" is not "no"

    // Missing keys share the buffer's last byte.
    s = Get("satashare", buf);
    ASSERT_NE(s, nullptr);
    // Absent comment and invalid users keys do not get their own bytes. Both point at the last
    // byte of the buffer.
    EXPECT_EQ(s->szComment, &buf.back());
    EXPECT_EQ(s->szDenyList, &buf.back());
    // Only name (9) and path (13) take string bytes. The four other fields cost just their pointer
    // slots. On 64-bit: 18+22+32+8 = 80.
    EXPECT_EQ(int(buf.size()), (9 + 1 + kPtr) + (13 + 1 + kPtr) + 4 * kPtr + 8);
}

TEST_F(ShareTest, GetDecidesEveryonesRight) {
    // 1 is the RO value and 2 the RW value (see the docs case). A deny entry "@USERS" wins over an
    // "@users" read list and guest/writeable yes. Three combinations are refused with the unicode
    // error: guest ok=no with writeable=yes, a capitalised "Yes", and a missing writeable.
    struct { const char* lines; int type; } cases[] = {
        {"invalid users=nobody,@USERS,nobody\nread list=@users\nguest ok=yes\nwriteable=yes\n", 4},
        {"read list=nobody,@users,nobody\n", 1},
        {"guest ok=yes\nwriteable=yes\n", 2},
        {"guest ok=yes\nwriteable=no\n", 1},
        {"guest ok=no\nwriteable=no\n", 4},
        {"guest ok=no\nwriteable=yes\n", -1},
        {"guest ok=Yes\nwriteable=yes\n", -1},
        {"guest ok=yes\n", -1},
    };
    for (const auto& c : cases) {
        // Each case rewrites a one-share file, so only that case's keys decide the right.
        sb.Write("/usr/vexo/etc/smb.conf", std::string("[s]\npath=/volume1/s\n") + c.lines);
        std::vector<char> buf;
        VEXOSHARE* s = Get("s", buf);
        if (c.type < 0) {
            EXPECT_EQ(s, nullptr) << c.lines;
            EXPECT_EQ(VLIBErrGet(), VLIB_ERR_UNICODE);
        } else {
            ASSERT_NE(s, nullptr) << c.lines;
            EXPECT_EQ(s->fType, c.type) << c.lines;
        }
    }
    EXPECT_TRUE(Logged(sb.SyslogLines(), "gpl/vexoshare"));
    // This message is expected from the case where writeable is absent after guest ok=yes.
    EXPECT_TRUE(Logged(sb.SyslogLines(), "unknown error!, szTempName:yes szTempName2:NULL"));
}

TEST_F(ShareTest, GetFailuresAndSmallBuffers) {
    int needed = 0;
    // [HOMES] exists in the file but cannot be read as a share. It fails the same way as an
    // unknown name.
    EXPECT_EQ(VEXOShareGet(1, "HOMES", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SUCH_SHARE);
    EXPECT_EQ(VEXOShareGet(1, "nosuch", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SUCH_SHARE);
    // The first argument only accepts 1 here. 2 is rejected as a bad parameter and logged.
    EXPECT_EQ(VEXOShareGet(2, "docs", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexoshare: VEXOShareGet: bad parameters!"));

    // The size is taken first, then the error is cleared. That lets the check after the loop show
    // that short buffers leave it untouched.
    ASSERT_EQ(VEXOShareGet(1, "docs", nullptr, 0, &needed), 0);
    VLIBErrSet(VLIB_ERR_NONE);
    // Smaller than the record itself: nothing is written past the buffer.
    for (int size : {needed - 1, 8}) {
        // Sixteen spare 'z' bytes past the declared size act as a guard. The byte at index size
        // must stay 'z'.
        std::vector<char> buf(size_t(size) + 16, 'z');
        EXPECT_EQ(VEXOShareGet(1, "docs", reinterpret_cast<VEXOSHARE*>(buf.data()), size, &needed), -1);
        EXPECT_EQ(buf[size_t(size)], 'z');
    }
    // A short record buffer fails with -1 but does not set buffer-too-small, unlike the
    // enumeration and path calls.
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NONE);
    // Every read released its shared lock: the process may now lock exclusively.
    EXPECT_EQ(ErrVLIBFileLock(VLIB_LOCK_SMB | VLIB_LOCK_EX_NB, 0), 0);
    VLIBErrVLIBFileUnlock(VLIB_LOCK_SMB);
}

TEST_F(ShareTest, PathGetCopiesThePathOrFails) {
    char buf[64];
    EXPECT_EQ(VEXOSharePathGet("docs", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/volume1/docs");
    // Exactly the path and its NUL fit; one byte less would name another directory.
    EXPECT_EQ(VEXOSharePathGet("docs", buf, 14), 0);
    EXPECT_STREQ(buf, "/volume1/docs");
    EXPECT_EQ(VEXOSharePathGet("docs", buf, 13), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // An unknown share fails. A zero-size buffer fails as a bad parameter.
    EXPECT_EQ(VEXOSharePathGet("nosuch", buf, sizeof buf), -1);
    EXPECT_EQ(VEXOSharePathGet("docs", buf, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A section without a path key fails and is logged.
    sb.Write("/usr/vexo/etc/smb.conf", "[x]\ncomment=c\n");
    EXPECT_EQ(VEXOSharePathGet("x", buf, sizeof buf), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "key [path] not found or error!!"));
}

TEST_F(ShareTest, LocalUserInListThroughNamesAndGroups) {
    // Names compare regardless of case. "@group" matches through the primary GID in passwd or
    // through the member list in group. An unknown group such as "@nogroup" is skipped and later
    // names are still checked. A user absent from passwd stops at the first group entry.
    struct { const char* user; const char* list; int in; } cases[] = {
        {"ALICE", "bob,alice", 1},
        {"alice", "nobody,bob,nobody", 0},
        {"alice", "@users", 1},          // primary GID 100
        {"outsider", "@users", 0},       // GID 500
        {"ghost", "@users,ghost", 0},    // not local: @users ends the test
        {"Dave", "@team", 1},
        {"bob", "@team", 0},
        {"bob", "@nogroup,bob", 1},
        {"nobody", "nobody,nobody", 0},  // fillers never match
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlSHAREILocalUserInList(c.user, c.list), c.in) << c.user << " in " << c.list;
    // A null user is simply not in the list.
    EXPECT_EQ(BlSHAREILocalUserInList(nullptr, "a"), 0);
}

TEST_F(ShareTest, PathAccessFollowsTheFirstShareOnAComponentBoundary) {
    // The paths must exist on disk. The two snapshot directories differ only in a ten- versus
    // nine-character component.
    for (const char* d : {"/volume1/doc/x", "/volume1/docs/x", "/volume1/homes/alice/x",
                          "/volume1/.snapshot/ABCDEFGHIJ/docs", "/volume1/.snapshot/ABCDEFGHI/docs"})
        sb.Mkdir(d);
    // The first share whose path covers the target on a whole-component boundary decides. In
    // homes, a user reaches his own directory regardless of case, root reaches every home and
    // homes itself, and others get 0. After .snapshot, a ten-character component followed by a
    // share name is checked against [snaps] rather than [docs].
    struct { const char* user; const char* path; int result; } cases[] = {
        {"alice", "/volume1/docs/x", 1},
        {"bob", "/volume1/docs/x", 1},
        {"admin", "/volume1/docs", 1},   // through @team in the read list
        {"carol", "/volume1/docs/x", 0}, // denied
        {"erin", "/volume1/docs/x", 0},  // only in [doc]: /volume1/doc does not cover docs
        {"erin", "/volume1/doc/x", 1},
        {"alice", "/volume1/nosuch", 0},
        {"alice", "/volume1", 0},
        {"alice", "/", 0},
        {"alice", "/volume1/homes/alice/x", 1},
        {"ALICE", "/volume1/homes/alice", 1},
        {"root", "/volume1/homes/alice/x", 1},
        {"bob", "/volume1/homes/alice/x", 0},
        {"alice", "/volume1/homes", 0},
        {"root", "/volume1/homes", 1},
        {"alice", "/volume1/.snapshot/ABCDEFGHIJ/docs", 1},  // tested as the [snaps] path
        {"bob", "/volume1/.snapshot/ABCDEFGHIJ/docs", 0},
        {"alice", "/volume1/.snapshot/ABCDEFGHI/docs", 0},   // nine characters
        {"alice", "/volume1/.snapshot/ABCDEFGHIJ", 0},       // no share component
    };
    for (const auto& c : cases)
        EXPECT_EQ(VEXOShareIsUnderValidPath(c.user, c.path), c.result) << c.user << " " << c.path;
    // A null user is an error (-1), not a plain 0.
    EXPECT_EQ(VEXOShareIsUnderValidPath(nullptr, "/volume1"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ShareTest, ParseCreateParamFillsARecord) {
    std::vector<char> buf(512);
    VEXOSHARE* s = reinterpret_cast<VEXOSHARE*>(buf.data());
    // The fields are colon-separated. This case shows name, comment, path, an empty field, RW
    // list, RO list, type word and browseable flag. The empty comment points at the buffer's last
    // byte.
    ASSERT_EQ(SHAREParseCreateParam("docs::/volume1/docs::admin::SHARE_RW:1", s, int(buf.size())), 1);
    EXPECT_STREQ(s->szName, "docs");
    EXPECT_EQ(s->szComment, &buf.back());
    EXPECT_STREQ(s->szPath, "/volume1/docs");
    EXPECT_STREQ(s->szRWList, "admin");
    EXPECT_STREQ(s->szROList, "");
    EXPECT_EQ(s->fType, 2);
    EXPECT_EQ(s->fBrowseable, 1);

    struct { const char* word; int type; } words[] = {
        {"SHARE_ro", 1}, {"X_RW", 2}, {"RW", 4}, {"SHARE_", 4}, {"SHARE_NA", 4}};
    for (const auto& w : words) {
        const std::string text = std::string("a:b:c:d:e:f:") + w.word + ":0";
        ASSERT_EQ(SHAREParseCreateParam(text.c_str(), s, int(buf.size())), 1) << w.word;
        EXPECT_EQ(s->fType, w.type) << w.word;
        EXPECT_EQ(s->fBrowseable, 0);
    }
    // Too few fields is a bad parameter. A text with no colon fails too.
    EXPECT_EQ(SHAREParseCreateParam("a:b:c", s, int(buf.size())), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(SHAREParseCreateParam("noseparator", s, int(buf.size())), -1);
    std::vector<char> small(sizeof(VEXOSHARE) + 16, 'z');
    // With a declared size of 16 the record cannot fit. The call fails with buffer-too-small and
    // writes nothing at byte 16.
    EXPECT_EQ(SHAREParseCreateParam("name:c:/volume1/name:::admin:SHARE_RW:1",
                                    reinterpret_cast<VEXOSHARE*>(small.data()), 16),
              -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(small[16], 'z');
}

TEST_F(ShareTest, GetCaseLessReadsTheStoredName) {
    // The lookup ignores case but returns the name as stored. The record is heap-allocated and
    // must be released with VEXOShareFree, which also accepts null.
    VEXOSHARE* s = VEXOShareGetCaseLess("DOCS");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->szName, "docs");
    EXPECT_STREQ(s->szPath, "/volume1/docs");
    VEXOShareFree(s);
    EXPECT_EQ(VEXOShareGetCaseLess("nosuch"), nullptr);
    // An unknown name returns null, and so does an empty name, which sets bad-param.
    EXPECT_EQ(VEXOShareGetCaseLess(""), nullptr);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    VEXOShareFree(nullptr);
}

TEST_F(ShareTest, EnumByVolumeCountsOnlyNormalSharesOfThatVolume) {
    int needed = 0;
    // Only normal shares whose path is under /volumeN/ count. This size has no null-terminator
    // slot: "media" and NUL (6) plus one pointer.
    EXPECT_EQ(VEXOShareEnumByVolume(2, nullptr, 0, &needed), 1);  // media; not usbshare1, satashare
    EXPECT_EQ(needed, 6 + kPtr);
    std::vector<char> buf(static_cast<size_t>(needed));
    char** names = reinterpret_cast<char**>(buf.data());
    int again = 0;
    ASSERT_EQ(VEXOShareEnumByVolume(2, names, needed, &again), 1);
    EXPECT_STREQ(names[0], "media");
    EXPECT_EQ(VEXOShareEnumByVolume(2, names, needed - 1, &again), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    needed = 0;
    // Volume 1 holds four normal shares and volume 3 none. Volume 5 is rejected as a bad
    // parameter.
    EXPECT_EQ(VEXOShareEnumByVolume(1, nullptr, 0, &needed), 4);  // public, doc, docs, snaps
    EXPECT_EQ(VEXOShareEnumByVolume(3, nullptr, 0, &needed), 0);
    EXPECT_EQ(VEXOShareEnumByVolume(5, nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // "/volume10" is not volume 1.
    sb.Write("/usr/vexo/etc/smb.conf", "[a]\npath=/volume10/a\nguest ok=yes\nwriteable=yes\n");
    EXPECT_EQ(VEXOShareEnumByVolume(1, nullptr, 0, &needed), 0);
}

TEST_F(ShareTest, WriteableGetNamesSharesWithADirectory) {
    sb.Mkdir("/volume1/docs");
    sb.Mkdir("/volume2/usb");
    char* out = nullptr;
    // Only shares whose directory exists count. The result is a heap string with ":name" for each
    // share in file order, and the count is returned. media matches because its write list has
    // "Alice", and names compare regardless of case.
    EXPECT_EQ(VEXOShareWriteableGet("alice", &out), 2);  // media has no directory
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, ":docs:usbshare1");
    free(out);
    sb.Mkdir("/volume2/media");
    EXPECT_EQ(VEXOShareWriteableGet("ALICE", &out), 3);
    EXPECT_STREQ(out, ":docs:usbshare1:media");
    free(out);
    // Even with no shares the caller gets an empty heap string to free.
    EXPECT_EQ(VEXOShareWriteableGet("bob", &out), 0);  // read list only
    EXPECT_STREQ(out, "");
    free(out);
    // A null user fails.
    EXPECT_EQ(VEXOShareWriteableGet(nullptr, &out), -1);
}

TEST_F(ShareTest, WriteableGetLetsTheDenyListWin) {
    // [both] lists alice for writing and ALICE as invalid. The deny entry wins regardless of case.
    sb.Write("/usr/vexo/etc/smb.conf", std::string(kSmbConf) +
                                           "[both]\n\tpath=/volume1/both\n\twrite list=nobody,alice,nobody\n"
                                           "\tinvalid users=nobody,ALICE,nobody\n\tguest ok=yes\n\twriteable=yes\n");
    sb.Mkdir("/volume1/docs");
    sb.Mkdir("/volume1/both");
    char* out = nullptr;
    EXPECT_EQ(VEXOShareWriteableGet("alice", &out), 1);
    EXPECT_STREQ(out, ":docs");
    free(out);
    // The same answer as the path check gives.
    EXPECT_EQ(VEXOShareIsUnderValidPath("alice", "/volume1/both"), 0);
}

TEST_F(ShareTest, ParseRightListSplitsSortsAndChecks) {
    // Items are "name - RIGHT" and come back in per-right strings, each entry followed by a comma.
    // Malformed items and unknown rights are dropped. The result is 1 when a user is covered more
    // than once, even through a group or with the same right twice. The caller frees all three
    // strings.
    struct { const char* text; int result; const char* na; const char* rw; const char* ro; } cases[] = {
        {"alice - RW,alice - RO", 1, "", "alice,", "alice,"},
        {"alice - RW,bob - ro", 0, "", "alice,", ""},
        {"bob - RW,Alice - RW,carol - NA,", 0, "carol,", "Alice,bob,", ""},
        {"abc, - RW,dave - XX,x - RW", 0, "", "x,", ""},
        {"@team - NA,admin - RW", 1, "@team,", "admin,", ""},  // admin is in team
        {"@team - RO,admin - RO", 1, "", "", "@team,admin,"},  // same right twice
        {"", 0, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        char *na = nullptr, *rw = nullptr, *ro = nullptr;
        ASSERT_EQ(VEXOShareParseRightList(&text[0], &na, &rw, &ro), c.result) << c.text;
        EXPECT_STREQ(na, c.na) << c.text;
        EXPECT_STREQ(rw, c.rw) << c.text;
        EXPECT_STREQ(ro, c.ro) << c.text;
        free(na);
        free(rw);
        free(ro);
    }
    char *na, *rw, *ro;
    // A null text is a bad parameter.
    EXPECT_EQ(VEXOShareParseRightList(nullptr, &na, &rw, &ro), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(ShareTest, CheckRightListsTellsConflictsFromRepeats) {
    // Each list is created with room for 512 and filled through the list library's push.
    auto list = [](std::initializer_list<const char*> items) {
        VLIBSZLIST* l = PslVLIBSzListAlloc(512);
        for (const char* i : items) VLIBSzListPush(&l, i);
        return l;
    };
    VLIBSZLIST* na = list({"@team"});
    VLIBSZLIST* rw = list({"ADMIN"});
    VLIBSZLIST* ro = list({"bob", "BOB"});
    // 2 means one user is named in two different lists (ADMIN by name, admin through @team). 1
    // means a repeat inside one list, compared regardless of case (bob, BOB). 0 means neither, and
    // null lists are accepted.
    EXPECT_EQ(VEXOShareCheckRightLists(na, rw, ro), 2);   // admin through team (na) and by name (rw)
    EXPECT_EQ(VEXOShareCheckRightLists(nullptr, nullptr, ro), 1);
    EXPECT_EQ(VEXOShareCheckRightLists(na, nullptr, nullptr), 0);
    EXPECT_EQ(ro->nItem, 2);  // the caller's lists are left alone
    VLIBSzListFree(na);
    VLIBSzListFree(rw);
    VLIBSzListFree(ro);
}

TEST_F(ShareTest, DomainUsersMatchDomainGroupsThroughTheirGroupIds) {
    // security = ads switches user checks to the domain path. The stub tool prints the same group
    // id 30001 for the user's groups and for the group name lookup.
    sb.Write("/usr/vexo/etc/smb.conf",
             "[global]\n\tsecurity = ads\n\trealm = DOM.EXAMPLE\n"
             "[dshare]\n\tpath = /volume1/dshare\n\twrite list = nobody,@DOM\\staff,nobody\n"
             "\tguest ok = no\n\twriteable = no\n");
    sb.Mkdir("/volume1/dshare/x");
    // winbind: the user belongs to GID 30001, and DOM\staff is GID 30001.
    sb.ScriptTool("/usr/vexo/bin/wbinfo",
                  "case \"$1\" in -r) echo 30001;; -n) echo 'S-1-5-21-9 SID_DOM_GROUP (2)';;"
                  " -Y) echo 30001;; *) exit 1;; esac");
    char* out = nullptr;
    // DOM\bob matches "@DOM\staff" because both resolve to GID 30001.
    EXPECT_EQ(VEXOShareWriteableGet("DOM\\bob", &out), 1);
    EXPECT_STREQ(out, ":dshare");
    free(out);
    EXPECT_EQ(VEXOShareIsUnderValidPath("DOM\\bob", "/volume1/dshare/x"), 1);
    // A local user is never let in through a domain group.
    EXPECT_EQ(VEXOShareIsUnderValidPath("alice", "/volume1/dshare/x"), 0);

    // A domain name whose group ids cannot be read fails the call.
    EXPECT_EQ(VEXOShareIsUnderValidPath("stranger", "/volume1/dshare/x"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_DOMAIN_GROUPS);
    EXPECT_EQ(VEXOShareWriteableGet("stranger", &out), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "get domain user gid list fail"));
}

}  // namespace
