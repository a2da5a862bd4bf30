// Configuration backup of the accounts: users with their password hashes,
// groups, shares and user quotas. Accounts are made with the library's own
// writers on the sandbox's files; quotas go through the simulated quota
// control on a simulated array md2 mounted as /volume1. Payloads written by
// hand stand for a hostile file fetched from a remote server.
#include <crypt.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "accounts.h"
#include "lockholder.h"
#include "sandbox.h"
#include "sysbkp.h"
#include "vexo_quota.h"
#include "vexo_raid.h"
#include "vexo_share.h"
#include "vexo_sysbackup.h"
#include "vexo_user.h"
#include "vlib_err.h"

namespace {

using vexo::test::L;
using vexo::test::S;
using vexo::test::Sandbox;
using vexo::test::SplitLines;

// Sandbox path of the file-sharing password file. Its lines run name:uid:LM:NT:flags:LCT-stamp:,
// as the hand-written alice line further down shows.
const char kSmbpw[] = "/usr/vexo/etc/private/smbpasswd";
// Default LM and NT hashes for User(). Both are 32 characters, the length the import accepts; a
// 3-character LM hash is refused in the malformed cases.
const std::string kLM(32, 'A'), kNT(32, 'B');


// Returns the first line of a sandbox file that starts with name followed by a colon, or "" if
// there is none. Because the colon is part of the match, "al" never matches "alice".
std::string Line(const Sandbox& a, const char* file, const std::string& name) {
    for (const auto& l : SplitLines(a.Read(file)))
        if (l.compare(0, name.size() + 1, name + ":") == 0) return l;
    return "";
}

// Splits on every colon and keeps empty fields. It starts with one empty field, so "" gives {""}
// and "a::b" gives {"a","","b"}; shadow index 1 is the hash and smbpasswd indexes 2 and 3 are LM
// and NT.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> f(1);
    for (char c : line) {
        if (c == ':')
            f.emplace_back();
        else
            f.back() += c;
    }
    return f;
}

// A smbpasswd line without its "LCT-" stamp, and the stamp as a number.
std::string WithoutStamp(const std::string& line, unsigned long* stamp) {
    // Only the first ":LCT-" counts; everything from that colon on is treated as the stamp and the
    // trailing fields.
    const size_t at = line.find(":LCT-");
    // With no stamp the line comes back whole and *stamp is left as the caller set it, which is
    // why callers start both stamps at 0.
    if (at == std::string::npos) return line;
    *stamp = strtoul(line.c_str() + at + 5, nullptr, 16);
    return line.substr(0, at);
}

// One record of a user block, in the order name, hash, description, LM, NT, then L(0) and an empty
// S. Callers put the record count in front with L(n).
std::string User(const std::string& name, const std::string& hash, const std::string& lm = kLM,
                 const std::string& nt = kNT, const std::string& desc = "") {
    return S(name) + S(hash) + S(desc) + S(lm) + S(nt) + L(0) + S("");
}

// One record of a group block: L(1), name, gid, description, member count, then each member name.
// The count comes from the vector, so it always matches the names that follow.
std::string Group(const std::string& name, int32_t gid, const std::vector<std::string>& members,
                  const std::string& desc = "d") {
    std::string out = L(1) + S(name) + L(gid) + S(desc) + L(int32_t(members.size()));
    for (const auto& m : members) out += S(m);
    return out;
}

// One record of a share block. The right is fixed to VEXO_SHARE_RW, so a case that needs another
// right builds its record by hand.
std::string ShareRec(const std::string& name, const std::string& path) {
    return S(name) + S(path) + S("c") + S("") + S("") + S("") + L(VEXO_SHARE_RW) + L(1);
}

// A hash in the $1$ form. Overwriting imports must store it verbatim as the shadow hash field,
// which the tests compare field by field.
const std::string kHash = "$1$salt1234$0123456789abcdefghijkl";

class AcctTest : public vexo::test::SysbkpCategoryTest {
protected:
    void SetUp() override {
        SysbkpCategoryTest::SetUp();
        // Seeds the fixture's account files; the limit test relies on admin and guest already
        // being local users.
        vexo::test::AccountFiles(sb);
    }
    std::vector<std::string> Shares() const {
        // Two-call enumeration: the first call, with no buffer, only reports in needed how many
        // bytes of pointers are required.
        int needed = 0;
        VEXOShareEnum(nullptr, 0, &needed);
        // The buffer is sized in pointers from needed, plus two spare slots; only the first n
        // returned entries are read.
        std::vector<char*> buf(size_t(needed) / sizeof(char*) + 2);
        const int n = VEXOShareEnum(buf.data(), int(buf.size() * sizeof(char*)), &needed);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.emplace_back(buf[size_t(i)]);
        return out;
    }
    std::string SharePath(const char* name) const {
        char path[512] = "";
        return VEXOSharePathGet(name, path, sizeof path) >= 0 ? path : "<none>";
    }
    std::string QuotaLog(const char* dev) const {
        // The simulated quota control's log for one device, or "" when no log exists. "Never
        // touched" and "empty log" therefore compare the same.
        return sb.Exists(std::string("/.sim/quota/") + dev + ".log") ? sb.Read(std::string("/.sim/quota/") + dev + ".log")
                                                                     : "";
    }
};

// ---- Round trip ------------------------------------------------------------------------

TEST_F(AcctTest, AccountsArriveUnchangedOnAFreshAppliance) {
    // Export and import of one category as a pair. The array order fixes the indexes of blocks,
    // and index 3 is the quota block checked below.
    struct Cat {
        int (*exp)(int);
        int (*imp)(int, int, int);
    } cats[] = {
        {VEXOSysbkpUserExport, VEXOSysbkpUserImport},
        {VEXOSysbkpGroupExport, VEXOSysbkpGroupImport},
        {VEXOSysbkpShareExport, VEXOSysbkpShareImport},
        {VEXOSysbkpUserQuotaExport, VEXOSysbkpUserQuotaImport},
    };
    // Filled inside the source block, while the source sandbox's files are still there to read.
    std::vector<std::string> blocks, shadow, smb;
    {
        // The accounts are exported from a second sandbox. Its scope ends before anything is
        // imported into the fixture's sb.
        Sandbox source;
        source.Write(SZF_VEXO_INFO, "");
        source.Write(SZF_VEXO_INFO_DEFAULTS, "");
        vexo::test::AccountFiles(source);
        vexo::test::SourceAccounts(source);
        int mask = 0, count = 0;
        ASSERT_EQ(VEXORaidDevEnum(&mask, nullptr, &count), 0);
        ASSERT_EQ(mask, 3);  // md3 is an array whose volume is not mounted
        for (const Cat& c : cats) {
            // Each export truncates the output file, so each block holds one category only.
            const int fd = open(source.P("/tmp/out.bkp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
            ASSERT_EQ(c.exp(fd), 0);
            close(fd);
            blocks.push_back(source.Read("/tmp/out.bkp"));
        }
        for (const auto& u : vexo::test::kSourceUsers) {
            shadow.push_back(Line(source, "/etc/shadow", u.name));
            smb.push_back(Line(source, kSmbpw, u.name));
        }
    }
    // Clears process state left from the source run before the fixture appliance imports.
    vexo::ResetProcessState();
    // The quota block holds the truncated megabytes.
    EXPECT_NE(blocks[3].find(S("alice") + S("/dev/md") + L(2) + L(100)), std::string::npos);
    // admin's shadow and smbpasswd lines before the import; they must come through the import byte
    // for byte.
    const std::string admin = Line(sb, "/etc/shadow", "admin") + Line(sb, kSmbpw, "admin");
    for (size_t i = 0; i < blocks.size(); ++i)
        ASSERT_EQ(Import(cats[i].imp, blocks[i].substr(12), 1), 0) << i << "\n" << Syslog();

    // Only the first three source users are checked.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(vexo::test::kSourceUsers[i].name);
        EXPECT_EQ(Line(sb, "/etc/shadow", vexo::test::kSourceUsers[i].name), shadow[i]);
        unsigned long was = 0, now = 0;
        const std::string mine = Line(sb, kSmbpw, vexo::test::kSourceUsers[i].name);
        // The smbpasswd lines must match apart from the LCT stamp, which is rewritten when the
        // account is made here.
        EXPECT_EQ(WithoutStamp(mine, &now), WithoutStamp(smb[i], &was));
        // The subtraction is unsigned, so a stamp earlier than the source's would wrap to a huge
        // value and also fail this check.
        EXPECT_LE(now - was, 2u);  // made a moment later than the source's
        const std::string line = Line(sb, "/etc/shadow", vexo::test::kSourceUsers[i].name), hash = SplitFields(line)[1];
        // crypt with the stored hash as salt reproduces that hash only for the user's own
        // password. This proves the hash arrived intact and still works.
        EXPECT_STREQ(crypt(vexo::test::kSourceUsers[i].password, hash.c_str()), hash.c_str());
    }
    EXPECT_EQ(Line(sb, "/etc/shadow", "admin") + Line(sb, kSmbpw, "admin"), admin);
    // A fresh export from the restored appliance must equal the source's block, header included.
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(Export(cats[i].exp), blocks[i]) << i;
    // After being rewritten by the import, both password files must keep mode 0600.
    for (const char* f : {"/etc/shadow", kSmbpw}) {
        struct stat st;
        ASSERT_EQ(stat(sb.P(f).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
}

TEST_F(AcctTest, AUserWithoutAFileSharingLineFailsTheExport) {
    // The smbpasswd file now holds admin's line only, while guest is still a user.
    sb.Write(kSmbpw, std::string(vexo::test::kAdminSmb) + "\n", 0600);  // guest has no line
    // One user without a line fails the whole category, so no block is produced.
    EXPECT_EQ(Export(VEXOSysbkpUserExport), "<failed>");
    EXPECT_TRUE(EventSeen(SYSBKP_EVT_USER_EXPORT));
}

// ---- blOverwrite and limits ------------------------------------------------------------

TEST_F(AcctTest, OverwriteDecidesWhetherExistingAccountsChange) {
    // alice, the group team with alice as a member, and the share Docs all exist before the
    // import.
    VEXOUSER alice = vexo::test::UserRecord(nullptr, "alice", "old pw", "Old");
    ASSERT_EQ(VEXOUserSet(1, &alice, 1), 1);
    char team[] = "team", a[] = "alice";
    // Null-terminated list passed to VEXOGroupSet, here naming team and alice.
    char* g[] = {team, a, nullptr};
    ASSERT_EQ(VEXOGroupSet(1, 1, nullptr, g), 1);
    VEXOSHARE docs = vexo::test::ShareOf("Docs", "/volume1/Docs", "", "", "old");
    ASSERT_EQ(VEXOShareSet(1, nullptr, &docs), 1);
    // alice's record brings a new description and kHash; dave does not exist yet.
    const std::string users = L(2) + User("alice", kHash, kLM, kNT, "New") + User("dave", kHash);
    // team arrives with no members, and crew arrives new with alice as its member.
    const std::string groups = L(2) + Group("team", 65536, {}) + Group("crew", 65537, {"alice"});
    // "docs" differs from the existing "Docs" only in case and points somewhere else. "Media" is
    // new.
    const std::string shares = L(2) + ShareRec("docs", "/volume1/Elsewhere") + ShareRec("Media", "/volume1/Media");
    // The overwrite-1 pass runs on the state left by the overwrite-0 pass, so dave, crew and Media
    // already exist by then.
    for (int overwrite : {0, 1}) {
        SCOPED_TRACE(overwrite);
        const std::string aliceBefore = Line(sb, "/etc/shadow", "alice");
        EXPECT_EQ(Import(VEXOSysbkpUserImport, users, overwrite), 0) << Syslog();
        EXPECT_EQ(Import(VEXOSysbkpGroupImport, groups, overwrite), 0) << Syslog();
        EXPECT_EQ(Import(VEXOSysbkpShareImport, shares, overwrite), 0) << Syslog();
        // Missing ones are created either way.
        EXPECT_EQ(SplitFields(Line(sb, "/etc/shadow", "dave"))[1], kHash);
        EXPECT_NE(Line(sb, "/etc/group", "crew"), "");
        EXPECT_EQ(SharePath("Media"), "/volume1/Media");
        if (!overwrite) {
            EXPECT_EQ(Line(sb, "/etc/shadow", "alice"), aliceBefore);
            // Without overwrite, team keeps its member alice, in the form the group writer
            // produces with nobody entries around the members.
            EXPECT_EQ(Line(sb, "/etc/group", "team"), "team:x:65536:nobody,alice,nobody");
            EXPECT_NE(sb.Read("/usr/vexo/etc/smb.conf").find("[Docs]"), std::string::npos);
        } else {
            EXPECT_EQ(SplitFields(Line(sb, "/etc/shadow", "alice"))[1], kHash);
            // The smbpasswd LM and NT fields, fields 2 and 3, must hold the file's hashes.
            EXPECT_EQ(SplitFields(Line(sb, kSmbpw, "alice"))[2] + ":" + SplitFields(Line(sb, kSmbpw, "alice"))[3], kLM + ":" + kNT);
            // With overwrite, team's members are replaced by the file's empty list.
            EXPECT_EQ(Line(sb, "/etc/group", "team"), "team:x:65536:nobody,nobody");
            // The existing share keeps its place and takes the file's spelling.
            EXPECT_NE(sb.Read("/usr/vexo/etc/smb.conf").find("[docs]"), std::string::npos);
            // The path stays the existing one even though the file says /volume1/Elsewhere.
            EXPECT_EQ(SharePath("docs"), "/volume1/Docs");
        }
    }
}

TEST_F(AcctTest, FullAccountLimitStopsCreationButUpdatesGoOn) {
    // admin, guest and alice are the local users: a limit of 3 is full, 2 is already exceeded.
    for (const char* max : {"3", "2"}) {
        SCOPED_TRACE(max);
        sb.Write(SZF_VEXO_INFO_DEFAULTS, "");
        // Rewrites the account files with the given account limit, and clears the defaults file
        // first.
        vexo::test::AccountFiles(sb, max);
        // alice is appended by hand to all three files, with a locked shadow hash and placeholder
        // smbpasswd hashes, so she counts toward the limit.
        sb.Write("/etc/passwd", sb.Read("/etc/passwd") + "alice:x:1030:100:Old:/:/bin/sh\n");
        sb.Write("/etc/shadow", sb.Read("/etc/shadow") + "alice:!:1:0:99999:7:::\n", 0600);
        sb.Write(kSmbpw, sb.Read(kSmbpw) + "alice:1030:" + std::string(32, 'X') + ":" + std::string(32, 'X') +
                                 ":[U          ]:LCT-00000001:\n",
                 0600);
        // dave, alice and erin, in that order. The import returns -1, but alice in the middle is
        // still updated, so a refused creation does not stop the later records.
        EXPECT_EQ(Import(VEXOSysbkpUserImport, L(3) + User("dave", kHash) + User("alice", kHash) + User("erin", kHash), 1),
                  -1);
        EXPECT_EQ(Line(sb, "/etc/passwd", "dave"), "");
        EXPECT_EQ(Line(sb, "/etc/passwd", "erin"), "");
        EXPECT_EQ(SplitFields(Line(sb, "/etc/shadow", "alice"))[1], kHash);
        // Both the limit event and the user-import event are logged.
        EXPECT_TRUE(EventSeen(0x12100052));
        EXPECT_TRUE(EventSeen(SYSBKP_EVT_USER_IMPORT));
    }
}

// ---- Hostile files ---------------------------------------------------------------------

TEST_F(AcctTest, SystemAccountsAreNeverTouched) {
    // Snapshot of the password and group files. Nothing in this test may change them.
    const std::string before = sb.Read("/etc/shadow") + sb.Read(kSmbpw) + sb.Read("/etc/group");
    // Records for root and admin are skipped, yet the import still returns 0.
    EXPECT_EQ(Import(VEXOSysbkpUserImport, L(2) + User("root", kHash) + User("admin", kHash), 1), 0);
    // The error is cleared first, so the code checked next comes from this reset call.
    VLIBErrSet(0);
    EXPECT_EQ(VEXOImportUserResetPasswd("root", kHash.c_str(), kLM.c_str(), kNT.c_str()), -1);
    EXPECT_EQ(VLIBErrGet(), 0x0D00);
    // "users" under another GID in the file, and another system group.
    EXPECT_EQ(Import(VEXOSysbkpGroupImport, L(2) + Group("users", 70000, {"admin"}) + Group("staff", 70001, {"admin"}),
                     1),
              0);
    EXPECT_EQ(sb.Read("/etc/shadow") + sb.Read(kSmbpw) + sb.Read("/etc/group"), before);
}

TEST_F(AcctTest, MalformedRecordsFailAndWriteNothing) {
    struct Case {
        const char* what;
        int (*fn)(int, int, int);
        std::string payload;
    } cases[] = {
        {"hash with field separators", VEXOSysbkpUserImport, L(1) + User("dave", "x:0:0")},
        {"hash with a line break", VEXOSysbkpUserImport, L(1) + User("dave", "$1$a$b\nroot::0:0")},
        {"hash with a blank", VEXOSysbkpUserImport, L(1) + User("dave", "$1$a b")},
        {"LM hash too short", VEXOSysbkpUserImport, L(1) + User("dave", kHash, "ABC")},
        {"NT hash with a colon", VEXOSysbkpUserImport, L(1) + User("dave", kHash, kLM, std::string(31, 'B') + ":")},
        {"user name with a slash", VEXOSysbkpUserImport, L(1) + User("../dave", kHash)},
        {"member name with a comma", VEXOSysbkpGroupImport, L(1) + Group("crew", 65540, {"a,b"})},
        {"group description with a line break", VEXOSysbkpGroupImport, L(1) + Group("crew", 65540, {}, "x\ny")},
        {"share name with a bracket", VEXOSysbkpShareImport, L(1) + ShareRec("a]b", "/volume1/x")},
        {"share right 9", VEXOSysbkpShareImport,
         L(1) + S("Media") + S("/volume1/Media") + S("") + S("") + S("") + S("") + L(9) + L(1)},
    };
    // All the files an account or share import can write. They are read and joined before and
    // after each case.
    const std::string files[] = {"/etc/passwd", "/etc/shadow", kSmbpw, "/etc/group", "/usr/vexo/etc/smb.conf"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string before;
        // Taken fresh for every case, so a case that writes something fails only itself.
        for (const auto& f : files) before += sb.Read(f);
        EXPECT_EQ(Import(c.fn, c.payload, 1), -1);
        std::string after;
        for (const auto& f : files) after += sb.Read(f);
        EXPECT_EQ(after, before);
    }
}

TEST_F(AcctTest, SharePathsArePlacedUnderAUsableVolume) {
    // Gives Six's requested parent an existing directory under the mounted volume.
    sb.Mkdir("/volume1/deep");
    struct stat etc;
    // /etc's mode is recorded to show that the import does not chmod a path it refuses.
    ASSERT_EQ(stat(sb.P("/etc").c_str(), &etc), 0);
    // A path of 65 characters under /etc.
    const std::string longEtc = "/etc/" + std::string(60, 'a');
    struct Case {
        const char* name;
        std::string path;
        const char* placed;
    } cases[] = {
        {"One", "/etc", "/volume1/One"},
        {"Two", "/volume1/../etc", "/volume1/Two"},
        {"Three", longEtc, "/volume1/Three"},
        {"Four", "/volume2/Four", "/volume1/Four"},  // volume 2 is not mounted
        {"Five", "/volume1/a/./b", "/volume1/Five"},
        {"Six", "/volume1/deep/Six", "/volume1/deep/Six"},
    };
    // All six records go in one block, so one refused path must not stop the rest.
    std::string payload = L(6);
    for (const auto& c : cases) payload += ShareRec(c.name, c.path);
    EXPECT_EQ(Import(VEXOSysbkpShareImport, payload, 1), 0) << Syslog();
    for (const auto& c : cases) EXPECT_EQ(SharePath(c.name), c.placed) << c.name;
    struct stat after;
    ASSERT_EQ(stat(sb.P("/etc").c_str(), &after), 0);
    // The whole st_mode must be unchanged, not just the permission bits.
    EXPECT_EQ(after.st_mode, etc.st_mode);
}

TEST_F(AcctTest, ShareNamesMatchWithoutCaseAndNeedAVolume) {
    // A case-only difference from a USB share is that share: nothing is created.
    EXPECT_EQ(Import(VEXOSysbkpShareImport, L(1) + ShareRec("USBSHARE1", "/volume1/x"), 0), 0);
    // Only the existing usbshare1 is listed, in its own lowercase spelling.
    EXPECT_EQ(Shares(), (std::vector<std::string>{"usbshare1"}));
    // No usable volume: no share, its event, and the import fails.
    sb.Write("/proc/mounts", "/dev/root / ext3 rw 0 0\n/dev/md2 /volume1 ext3 ro 0 0\n");
    EXPECT_EQ(Import(VEXOSysbkpShareImport, L(1) + ShareRec("Media", "/volume1/Media"), 1), -1);
    EXPECT_EQ(Shares(), (std::vector<std::string>{"usbshare1"}));
    // The event for the missing volume is logged.
    EXPECT_TRUE(EventSeen(0x11502008));
}

TEST_F(AcctTest, CountsEndWithThePayload) {
    for (auto fn : {VEXOSysbkpGroupImport, VEXOSysbkpShareImport}) {
        // One valid record of the type the function reads.
        const std::string one =
            fn == VEXOSysbkpGroupImport ? Group("crew", 65540, {}) : ShareRec("Media", "/volume1/Media");
        // The count claims 0x7FFFFFFF records but one follows. The import fails when the payload
        // ends.
        EXPECT_EQ(Import(fn, L(0x7FFFFFFF) + one, 1), -1);
    }
    // The single record before the end of the payload was still created.
    EXPECT_NE(Line(sb, "/etc/group", "crew"), "");
    EXPECT_EQ(SharePath("Media"), "/volume1/Media");
    // Same check for users: dave is created even though the import returns -1.
    EXPECT_EQ(Import(VEXOSysbkpUserImport, L(0x7FFFFFFF) + User("dave", kHash), 1), -1);
    EXPECT_NE(Line(sb, "/etc/passwd", "dave"), "");
}

// ---- Quotas ----------------------------------------------------------------------------

std::string QuotaBlock(const std::vector<std::pair<std::string, std::vector<std::string>>>& users, int k) {
    // Starts with the user count, L(1) and the per-user entry count k. Each user's name and
    // entries follow, and in these tests every user carries exactly k entries.
    std::string out = L(int32_t(users.size())) + L(1) + L(k);
    for (const auto& u : users) {
        out += S(u.first);
        for (const auto& e : u.second) out += e;
    }
    return out;
}
// One quota entry: device stem, device number and megabytes. The exported block earlier in this
// file holds "/dev/md", 2, 100 for alice's md2.
std::string Entry(const std::string& stem, int32_t number, int32_t mb) { return S(stem) + L(number) + L(mb); }

TEST_F(AcctTest, QuotaEntriesReachOnlyMountedDataArrays) {
    // alice and bob are created, but root is not.
    VEXOUSER u[] = {vexo::test::UserRecord(nullptr, "alice", "a"), vexo::test::UserRecord(nullptr, "bob", "b")};
    ASSERT_EQ(VEXOUserSet(1, u, 2), 2);
    // sda exists as a device file, with its simulated quota switched on.
    sb.Write("/dev/sda", "");
    sb.Write("/.sim/quota/sda", "on=1\n");
    // alice has md2 at 10, md3 at 20, sda at 30, and md2 again at -5. root has four md2 entries.
    const std::string block = QuotaBlock({{"alice", {Entry("/dev/md", 2, 10), Entry("/dev/md", 3, 20),
                                                     Entry("/dev/sda", 1, 30), Entry("/dev/md", 2, -5)}},
                                          {"root", {Entry("/dev/md", 2, 1), Entry("/dev/md", 2, 1),
                                                    Entry("/dev/md", 2, 1), Entry("/dev/md", 2, 1)}}},
                                         4);
    EXPECT_EQ(Import(VEXOSysbkpUserQuotaImport, block, 1), 0) << Syslog();
    VEXOQUOTA q{};
    ASSERT_EQ(VEXOQuotaGet("alice", "/dev/md2", &q), 0);
    // The later -5 entry for md2 leaves alice's limit at 10.
    EXPECT_EQ(q.limit, 10.0f);
    // md3's log must not record a set call.
    EXPECT_EQ(QuotaLog("md3").find("set"), std::string::npos);
    // sda is refused before any quota call reaches it.
    EXPECT_EQ(QuotaLog("sda"), "");
    EXPECT_TRUE(SyslogHas("not a data device"));
}

TEST_F(AcctTest, WithoutOverwriteOnlyUsersOfThisImportGetQuotas) {
    VEXOUSER alice = vexo::test::UserRecord(nullptr, "alice", "a");
    ASSERT_EQ(VEXOUserSet(1, &alice, 1), 1);
    // With overwrite 0, the existing alice is left alone while dave is created by this import.
    ASSERT_EQ(Import(VEXOSysbkpUserImport, L(2) + User("alice", kHash) + User("dave", kHash), 0), 0) << Syslog();
    const std::string block =
        QuotaBlock({{"alice", {Entry("/dev/md", 2, 10)}}, {"dave", {Entry("/dev/md", 2, 20)}}}, 1);
    // Without overwrite, quotas go only to users the user import just created.
    EXPECT_EQ(Import(VEXOSysbkpUserQuotaImport, block, 0), 0);
    VEXOQUOTA q{};
    ASSERT_EQ(VEXOQuotaGet("alice", "/dev/md2", &q), 0);
    // alice existed before and keeps limit 0.
    EXPECT_EQ(q.limit, 0.0f);
    ASSERT_EQ(VEXOQuotaGet("dave", "/dev/md2", &q), 0);
    EXPECT_EQ(q.limit, 20.0f);
    // The end row forgets who was created.
    EXPECT_EQ(VEXOSysbkpIEndImport(-1, 1, 0), 0);
    const float zero = 0;
    // dave's limit is reset to 0 before the same block is imported again.
    ASSERT_EQ(VEXOQuotaSet("dave", "/dev/md2", &zero), 0);
    EXPECT_EQ(Import(VEXOSysbkpUserQuotaImport, block, 0), 0);
    ASSERT_EQ(VEXOQuotaGet("dave", "/dev/md2", &q), 0);
    // dave is no longer on the created list, so the block leaves his limit at 0.
    EXPECT_EQ(q.limit, 0.0f);
}

TEST_F(AcctTest, QuotasSwitchedOffFailTheCategory) {
    VEXOUSER alice = vexo::test::UserRecord(nullptr, "alice", "a");
    ASSERT_EQ(VEXOUserSet(1, &alice, 1), 1);
    // Quotas are switched off on md2, the only target in the block.
    sb.Write("/.sim/quota/md2", "on=0\n");
    EXPECT_EQ(Import(VEXOSysbkpUserQuotaImport, QuotaBlock({{"alice", {Entry("/dev/md", 2, 10)}}}, 1), 1), -1);
    // The import returns -1 and logs its category event.
    EXPECT_TRUE(EventSeen(SYSBKP_EVT_USER_QUOTA_IMPORT));
}

// ---- Password reset ------------------------------------------------------------------------

TEST_F(AcctTest, ACreatedUserNeverKeepsTheHashTextAsItsPassword) {
    // A stale line too long for the reset's line buffer makes the reset fail
    // after the account was made.
    sb.Write(kSmbpw, sb.Read(kSmbpw) + "dave:9999:" + std::string(1100, 'Z') + ":x:y:z:\n", 0600);
    EXPECT_EQ(Import(VEXOSysbkpUserImport, L(1) + User("dave", kHash), 1), -1);
    const std::string line = Line(sb, "/etc/shadow", "dave");
    ASSERT_NE(line, "");
    const std::string stored = SplitFields(line)[1];
    // The stored hash is not the hash text itself, and crypt of the hash text with the stored
    // value as salt does not match it. The hash text therefore does not work as a password.
    EXPECT_NE(stored, kHash);
    EXPECT_STRNE(crypt(kHash.c_str(), stored.c_str()), stored.c_str());
}

TEST_F(AcctTest, ResetWaitsForThePasswordLock) {
    VEXOUSER alice = vexo::test::UserRecord(nullptr, "alice", "a");
    ASSERT_EQ(VEXOUserSet(1, &alice, 1), 1);
    // Snapshot of the shadow and smbpasswd files.
    const std::string before = sb.Read("/etc/shadow") + sb.Read(kSmbpw);
    {
        sb.Mkdir("/tmp/lock");
        // Holds a shared lock on the password lock file until the end of this block.
        vexo::test::LockHolder holder(sb.P("/tmp/lock/lock_pw"), LOCK_SH);
        ASSERT_TRUE(holder.Locked());
        // While the lock is held, the reset returns -1 and writes neither file.
        EXPECT_EQ(VEXOImportUserResetPasswd("alice", kHash.c_str(), kLM.c_str(), kNT.c_str()), -1);
        EXPECT_EQ(sb.Read("/etc/shadow") + sb.Read(kSmbpw), before);
    }
    // With the holder gone, the same reset succeeds and stores kHash.
    EXPECT_EQ(VEXOImportUserResetPasswd("alice", kHash.c_str(), kLM.c_str(), kNT.c_str()), 0);
    EXPECT_EQ(SplitFields(Line(sb, "/etc/shadow", "alice"))[1], kHash);
}

}  // namespace
