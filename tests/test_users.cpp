// User records and lookups: the packed user record, account expiry, one group
// with its members, the user list with domain users, the winbind lookups
// (over a fake wbinfo) and the guest settings.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_user.h"
#include "vlib_err.h"
#include "vlib_hash.h"
#include "vlib_list.h"

using vexo::test::SandboxTest;

namespace {

using vexo::test::Contains;

// Six passwd lines. Alice's comment field "a;,b;;c" comes back decoded as "a:b;c", so ";," reads
// as a colon and ";;" as a semicolon. bob's primary GID 65536 is team's, not users'. root and ftp
// never appear in the user lists below.
const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "admin:x:1024:100:System default user:/:/bin/sh\n"
    "guest:x:1025:100:Guest:/nonexist:/bin/csh\n"
    "ftp:x:21:21:Anonymous FTP User:/nonexist:/sbin/nologin\n"
    "Alice:x:1026:100:a;,b;;c:/:/bin/csh\n"
    "bob:x:1027:65536::/:/bin/csh\n";
// Each line has nine colon-separated fields; the tests below show that eight or ten are refused.
// Only Alice sets the expiry field (20000), and guest's hash field is empty.
const char kShadow[] =
    "root:*:10933:0:99999:7:::\n"
    "admin:$1$ab$adminhash:15000:0:99999:7:::\n"
    "guest::15000:0:99999:7:::\n"
    "ftp:*:10933:0:99999:7:::\n"
    "Alice:$1$xy$alicehash:15000:0:99999:7::20000:\n"
    "bob:$1$zz$bobhash:15000:0:99999:7:::\n";
// The member lists open and close with "nobody" fillers. team also names ghost, who has no passwd
// line, and BOB, who differs from bob only in case; only Alice and BOB come back as members. The
// first line leaves no line in the renewed member file.
const char kGroup[] =
    "#$_@GID__INDEX@_$65537$\n"
    "users:x:100:nobody,nobody\n"
    "ftp:x:21:nobody,ftp,nobody\n"
    "team:x:65536:nobody,Alice,ghost,BOB,nobody\n";

// The code also writes this file itself when it is missing, from the output of wbinfo -u.
const char kDomainUser[] = "/usr/vexo/etc/private/domain_user";
const char kDomainGroup[] = "/usr/vexo/etc/private/domain_group";
const char kDomainMember[] = "/usr/vexo/etc/private/domain_group_member";
// Each test that needs winbind answers writes a shell script at this path.
const char kWbinfo[] = "/usr/vexo/bin/wbinfo";

// A pointer-aligned caller buffer.
struct Buffer {
    // The size is rounded up to whole pointer words, and size/sizeof(void*)+1 words always covers
    // size bytes. For example, 100 bytes with 8-byte pointers gives 13 words, which is 104 bytes.
    // The storage is also aligned for the headers and pointer arrays the calls write.
    explicit Buffer(int size) : words(size_t(size) / sizeof(void*) + 1), size(size) {}
    // Views the storage as the type a call fills. Callers pass size, not
    // words.size()*sizeof(void*), as the buffer length.
    template <typename T> T* as() { return reinterpret_cast<T*>(words.data()); }
    std::vector<void*> words;
    // The byte count asked for, which tests pass back as the length when they reuse a buffer.
    int size;
};

// Copies a NULL-terminated array of C strings. Group and user-list buffers begin with such an
// array: for a group, the group name comes first and its members follow.
std::vector<std::string> Strings(char** array) {
    std::vector<std::string> out;
    for (; *array; ++array) out.push_back(*array);
    return out;
}

class UsersTest : public SandboxTest {
protected:
    // Every test starts from these files: guest support on through the defaults file, domainjoined
    // "no", and one mail line for Alice.
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write("/etc/passwd", kPasswd);
        sb.Write("/etc/shadow", kShadow, 0600);
        sb.Write("/etc/group", kGroup);
        sb.Write("/etc/mail", "Alice=\"alice@example.com\"\n");
        sb.Write("/etc.defaults/vexoinfo.conf", "guestsupport=\"yes\"\n");
        sb.Write("/etc/vexoinfo.conf", "domainjoined=\"no\"\n");
    }

    // The user record of a name: the result of the filling call.
    int Get(const std::string& name, Buffer** out) {
        // First comes a size query (null buffer, size 0), which returns 0 and sets needed. Any
        // other result is passed back before anything is allocated.
        int needed = 0;
        const int r = VEXOUserGet(0, 1, name.c_str(), nullptr, 0, &needed);
        if (r != 0) return r;
        // buf_ owns the storage. Resetting it frees the Buffer that an earlier Get handed out, so
        // only the latest *out stays valid.
        buf_.reset(new Buffer(needed));
        *out = buf_.get();
        return VEXOUserGet(0, 1, name.c_str(), buf_->as<VEXOUSERINFO>(), needed, &needed);
    }

    // A fake wbinfo: one shell "case" over all arguments joined by blanks.
    void Wbinfo(const std::string& cases) {
        // The script appends its joined arguments to /.sim/wbinfo.log as one line, then matches
        // them against the case arms. An unmatched call exits 1, so Wbinfo("") makes every lookup
        // fail.
        sb.ScriptTool(kWbinfo, "printf '%s\\n' \"$*\" >> " + vexo::ShellWord(sb.P("/.sim/wbinfo.log")) +
                                   "\ncase \"$*\" in\n" + cases + "\n*) exit 1;;\nesac");
    }
    // One entry per wbinfo call, in call order.
    std::vector<std::string> WbinfoCalls() const { return vexo::test::SplitLines(sb.Read("/.sim/wbinfo.log")); }

    // Replaces the whole file; SetUp put only domainjoined in it.
    void DomainJoined() { sb.Write("/etc/vexoinfo.conf", "domainjoined=\"yes\"\n"); }

    std::unique_ptr<Buffer> buf_;
};

// ---- VEXOUserGet -------------------------------------------------------------------

TEST_F(UsersTest, UserRecordIsPackedAfterTheHeader) {
    int needed = 0;
    // The lookup ignores letter case: "ALICE" finds Alice.
    ASSERT_EQ(VEXOUserGet(0, 1, "ALICE", nullptr, 0, &needed), 0);
    // Header, name, hash, stored (escaped) comment, mail, four terminators and one.
    EXPECT_EQ(needed, int(sizeof(VEXOUSERINFO)) + 5 + 15 + 7 + 17 + 5);

    Buffer b(needed);
    // With every byte set to 0x5A, a string the call left unterminated would show as garbage
    // instead of passing by luck.
    memset(b.words.data(), 0x5A, size_t(needed));
    VEXOUSERINFO* u = b.as<VEXOUSERINFO>();
    // A filling call returns 1. The first argument, 7 here and 0 elsewhere, gives the same record.
    ASSERT_EQ(VEXOUserGet(7, 1, "ALICE", u, needed, &needed), 1);
    EXPECT_STREQ(u->szName, "Alice");  // as stored
    EXPECT_STREQ(u->szPasswd, "$1$xy$alicehash");
    EXPECT_STREQ(u->szDesc, "a:b;c");  // decoded
    EXPECT_STREQ(u->szMail, "alice@example.com");
    EXPECT_EQ(u->iExpireDay, 20000);
    // Strings follow the header in order and stay inside the buffer.
    const char* base = reinterpret_cast<const char*>(u);
    EXPECT_EQ(u->szName, base + sizeof(VEXOUSERINFO));
    // The offsets trace the layout. The 5 name characters plus NUL take 6 bytes, and the 15 hash
    // characters plus NUL take 16. The decoded comment "a:b;c" then takes 6 bytes, not the 8 of
    // its stored form.
    EXPECT_EQ(u->szPasswd, u->szName + 6);
    EXPECT_EQ(u->szDesc, u->szPasswd + 16);
    EXPECT_EQ(u->szMail, u->szDesc + 6);
    // The mail's 17 characters plus NUL end 46 bytes into the 49 reserved for strings. The 2 bytes
    // saved by decoding and the spare byte stay unused.
    EXPECT_LE(u->szMail + 18, base + needed);

    // No expiry field, no mail line, empty comment.
    Buffer* rec = nullptr;
    ASSERT_EQ(Get("bob", &rec), 1);
    // bob's shadow line leaves the expiry field empty, which reads as 0.
    EXPECT_EQ(rec->as<VEXOUSERINFO>()->iExpireDay, 0);
    EXPECT_STREQ(rec->as<VEXOUSERINFO>()->szMail, "");
    EXPECT_STREQ(rec->as<VEXOUSERINFO>()->szDesc, "");
}

TEST_F(UsersTest, UserGetBufferConventionAndErrors) {
    int needed = 0;
    ASSERT_EQ(VEXOUserGet(0, 1, "admin", nullptr, 0, &needed), 0);
    Buffer b(needed);
    VEXOUSERINFO* u = b.as<VEXOUSERINFO>();
    // Each case breaks one rule: a type other than 1, no name, a null buffer with a nonzero size,
    // a buffer with size 0, or no needed pointer.
    struct Case {
        int type;
        const char* name;
        VEXOUSERINFO* buf;
        int size;
        int* needed;
    } const bad[] = {
        {2, "admin", u, needed, &needed},  {1, nullptr, u, needed, &needed}, {1, "admin", nullptr, 8, &needed},
        {1, "admin", u, 0, &needed},       {1, "admin", u, needed, nullptr},
    };
    for (const Case& c : bad) {
        // The error code is cleared first, so each case proves that the call set BAD_PARAM itself.
        VLIBErrSet(0);
        EXPECT_EQ(VEXOUserGet(0, c.type, c.name, c.buf, c.size, c.needed), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    int n = 0;
    // One byte short fails as a whole, yet n still receives the full size. VEXOGroupGet below
    // returns 0 in the same case.
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", u, needed - 1, &n), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, needed);
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", u, needed, &n), 1);

    // An unknown name already fails in the size query, with a different code from a malformed
    // line.
    EXPECT_EQ(VEXOUserGet(0, 1, "nosuch", nullptr, 0, &n), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_LINE);
}

TEST_F(UsersTest, BrokenShadowLinesFailEvenTheSizeQuery) {
    int needed = 0;
    // Eight fields, and ten: the name and the count are logged, never the hash.
    sb.Write("/etc/shadow", "admin:$1$ab$SecretHash:15000:0:99999:7::\n");
    // Format errors are found before any size is worked out, so even the size query fails.
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_FORMAT);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "shadow line of [admin] has 8 entries format error"));
    sb.Write("/etc/shadow", "admin:$1$ab$SecretHash:15000:0:99999:7::::\n");
    // The expiry check reads the same line and logs the field count in the same way.
    EXPECT_EQ(VEXOUserCheckExpired("admin"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "shadow line of [admin] has 10 entries format error"));
    for (const auto& l : sb.SyslogLines()) EXPECT_EQ(l.find("SecretHash"), std::string::npos) << l;

    // No line; and a line of a user whose name only begins the same.
    sb.Write("/etc/shadow", "administrator:h:15000:0:99999:7:::\n");
    // Matching is on the whole name field, so "administrator" does not answer for "admin", and the
    // miss is reported as NOT_FOUND.
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "cant get line by admin(2000)"));
}

TEST_F(UsersTest, MailAddressTooLongIsLeftEmpty) {
    // 128 characters is one past the limit. The record still comes back, with an empty address and
    // a log line.
    sb.Write("/etc/mail", "admin=\"" + std::string(128, 'm') + "\"\n");
    Buffer* rec = nullptr;
    ASSERT_EQ(Get("admin", &rec), 1);
    EXPECT_STREQ(rec->as<VEXOUSERINFO>()->szMail, "");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "get email failed. (100)"));

    // 127 characters is the longest address that is kept whole.
    sb.Write("/etc/mail", "admin=\"" + std::string(127, 'm') + "\"\n");
    ASSERT_EQ(Get("admin", &rec), 1);
    EXPECT_EQ(strlen(rec->as<VEXOUSERINFO>()->szMail), 127u);
}

TEST_F(UsersTest, ReadersWaitForAWriterOfThePasswordFile) {
    // Holding LOCK_EX on the password lock file makes the readers below see a writer at work.
    const int fd = open(sb.P("/tmp/lock/lock_pw").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    int needed = 0;
    // Readers do not block: each one fails at once with VLIB_ERR_LOCK while the lock is held.
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(VEXOUserTotalNum(1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    char* names[8];
    // The size is given in bytes: 8 pointers' worth.
    EXPECT_EQ(VEXOUserEnum(1, names, int(sizeof names), &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    // Closing the only descriptor releases the flock, and after that the same size query succeeds.
    close(fd);
    EXPECT_EQ(VEXOUserGet(0, 1, "admin", nullptr, 0, &needed), 0);
}

// ---- VEXOUserCheckExpired ----------------------------------------------------------

TEST_F(UsersTest, ExpiryEndsWithTheExpiryDayInLocalTime) {
    // An empty, zero or negative expiry day means the account never expires.
    for (const char* day : {"", "0", "-5"}) {
        sb.Write("/etc/shadow", std::string("admin:h:15000:0:99999:7::") + day + ":\n");
        EXPECT_EQ(VEXOUserCheckExpired("admin"), 0) << day;
    }
    // Day 1 after the epoch is long past, so the account has expired.
    sb.Write("/etc/shadow", "admin:h:15000:0:99999:7::1:\n");
    EXPECT_EQ(VEXOUserCheckExpired("admin"), 1);

    // The account expires when its day has ended where the appliance is.
    const char* oldTz = getenv("TZ");
    // TZ is saved here and restored below, so later tests see the original zone.
    const std::string saved = oldTz ? oldTz : "";
    const struct {
        const char* tz;
        long gmtoff;
    } zones[] = {{"UTC0", 0}, {"XXX+2", -7200}, {"XXX-10", 36000}};
    for (const auto& z : zones) {
        setenv("TZ", z.tz, 1);
        tzset();
        const long long now = vexo::plat::Now();
        // localDay counts days since the epoch in local time. At 23:00 UTC the XXX-10 zone is at
        // 09:00 on the next day, so localDay there is one more than the UTC day.
        const long long localDay = (now + z.gmtoff) / 86400;
        // The day before localDay has ended and counts as expired. localDay itself and later days
        // do not, so an account stays usable through its whole expiry day.
        for (const auto& c : {std::make_pair(localDay - 1, 1), std::make_pair(localDay, 0),
                              std::make_pair(localDay + 5, 0)}) {
            sb.Write("/etc/shadow", "admin:h:15000:0:99999:7::" + std::to_string(c.first) + ":\n");
            EXPECT_EQ(VEXOUserCheckExpired("admin"), c.second) << z.tz << " day " << c.first - localDay;
        }
    }
    if (oldTz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();

    // An unknown user fails quietly; a broken record is logged.
    EXPECT_EQ(VEXOUserCheckExpired("nosuch"), -1);
    EXPECT_FALSE(Contains(sb.SyslogLines(), "ask size error"));
    // This line has three fields only.
    sb.Write("/etc/shadow", "admin:h:1\n");
    EXPECT_EQ(VEXOUserCheckExpired("admin"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "VEXOUserCheckExpired: admin ask size error.(4000)"));
}

// ---- VEXOGroupGet ----------------------------------------------------------------------

TEST_F(UsersTest, GroupUsersHoldsEveryUserOfItsGid) {
    int needed = 0;
    // Mask 1 with the name in other letters still finds "users". A result of 0 with needed set is
    // the size query.
    ASSERT_EQ(VEXOGroupGet(1, 1, "USERS", nullptr, 0, &needed), 0);
    Buffer b(needed);
    ASSERT_EQ(VEXOGroupGet(1, 1, "USERS", b.as<VEXOGROUPINFO>(), needed, &needed), 1);
    std::vector<std::string> got = Strings(b.as<char*>());
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "users");  // as stored
    // Members come from primary GID 100 in passwd, not from the group line, which only names
    // nobody. bob is left out because his GID is 65536.
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), (std::set<std::string>{"admin", "guest", "Alice"}));
    // 6 bytes for "users" plus NUL, and two pointers for the name and the terminator. Then, for
    // each of admin, guest and Alice, 6 bytes plus one pointer.
    EXPECT_EQ(needed, int(6 + 2 * sizeof(char*) + 3 * (6 + sizeof(char*))));

    sb.Write("/etc.defaults/vexoinfo.conf", "guestsupport=\"no\"\n");
    // b.size is now larger than needed, because guest drops out, and that is accepted. Mask 0
    // finds the group too.
    ASSERT_EQ(VEXOGroupGet(0, 1, "users", b.as<VEXOGROUPINFO>(), b.size, &needed), 1);
    got = Strings(b.as<char*>());
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), (std::set<std::string>{"admin", "Alice"}));
}

TEST_F(UsersTest, GroupMembersAreListedUsersOnly) {
    int needed = 0;
    ASSERT_EQ(VEXOGroupGet(0, 1, "team", nullptr, 0, &needed), 0);
    // name + 2 pointers, then Alice and BOB; the filler and ghost are no members.
    const int expect = int(4 + 1 + 2 * sizeof(char*) + 2 * (5 + 1 + sizeof(char*)) - 2);
    EXPECT_EQ(needed, expect);

    // One byte short: no error, the needed size, and what fitted.
    Buffer small(needed - 1);
    VLIBErrSet(0);
    // Unlike VEXOUserGet, a short buffer here returns 0 and leaves the error code untouched.
    // Callers must compare needed with their size rather than wait for -1.
    EXPECT_EQ(VEXOGroupGet(0, 1, "team", small.as<VEXOGROUPINFO>(), needed - 1, &needed), 0);
    EXPECT_EQ(needed, expect);
    EXPECT_EQ(VLIBErrGet(), 0);

    Buffer b(needed);
    ASSERT_EQ(VEXOGroupGet(0, 1, "team", b.as<VEXOGROUPINFO>(), needed, &needed), 1);
    std::vector<std::string> got = Strings(b.as<char*>());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "team");
    // BOB matches bob's passwd line in any case, but comes back spelled as the list spells it.
    EXPECT_EQ(std::set<std::string>(got.begin() + 1, got.end()), (std::set<std::string>{"Alice", "BOB"}));
}

TEST_F(UsersTest, GroupGetErrorsAndDomainGroups) {
    int needed = 0;
    char* buf[4];
    struct Case {
        int mask, type;
        const char* name;
        char** buf;
        int size;
        int* needed;
    } const bad[] = {
        {4, 1, "team", nullptr, 0, &needed},  {0, 2, "team", nullptr, 0, &needed},
        {0, 1, nullptr, nullptr, 0, &needed}, {0, 1, "team", nullptr, 4, &needed},
        {0, 1, "team", buf, 0, &needed},      {0, 1, "team", nullptr, 0, nullptr},
    };
    // The cases are: mask 4, type 2, no name, a null buffer with a size, a buffer with size 0, and
    // no needed pointer.
    for (const Case& c : bad) {
        EXPECT_EQ(VEXOGroupGet(c.mask, c.type, c.name, c.buf, c.size, c.needed), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    }
    // With a valid mask, an unknown name gets its own code.
    EXPECT_EQ(VEXOGroupGet(1, 1, "nosuch", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SUCH_GROUP);

    // A domain group is read from the member list, kept as named.
    sb.Write(kDomainMember, "DOM\\staff = \"DOM\\ann,DOM\\pc1$,,DOM\\carl\"\n");
    // Mask 1 does not read the domain member file, so the domain group is unknown to it.
    EXPECT_EQ(VEXOGroupGet(1, 1, "DOM\\staff", nullptr, 0, &needed), -1);
    // Mask 2 reads kDomainMember. The empty item and the name ending in "$" are dropped, and the
    // rest keep the file's order and spelling.
    ASSERT_EQ(VEXOGroupGet(2, 1, "DOM\\staff", nullptr, 0, &needed), 0);
    Buffer b(needed);
    ASSERT_EQ(VEXOGroupGet(2, 1, "DOM\\staff", b.as<VEXOGROUPINFO>(), needed, &needed), 1);
    EXPECT_EQ(Strings(b.as<char*>()), (std::vector<std::string>{"DOM\\staff", "DOM\\ann", "DOM\\carl"}));
}

// ---- User list ----------------------------------------------------------------------------

TEST_F(UsersTest, LocalUserListInFileOrder) {
    int needed = 0;
    // Mask 1 gives local users only; root and ftp are left out.
    ASSERT_EQ(VEXOUserEnum(1, nullptr, 0, &needed), 0);
    const std::vector<std::string> all = {"admin", "guest", "Alice", "bob"};
    // One pointer for the terminator, then each name with its NUL and its pointer. With 8-byte
    // pointers: 8 + 14 + 14 + 14 + 12 = 62.
    int expect = int(sizeof(char*));
    for (const auto& n : all) expect += int(n.size() + 1 + sizeof(char*));
    EXPECT_EQ(needed, expect);
    Buffer b(needed);
    // A filling call returns the number of names, in passwd order.
    ASSERT_EQ(VEXOUserEnum(0, b.as<char*>(), needed, &needed), 4);
    EXPECT_EQ(Strings(b.as<char*>()), all);
    // Masks 7 and 0 count the same four users here, since no domain list is read while the box is
    // not joined.
    EXPECT_EQ(VEXOUserTotalNum(7), 4);
    EXPECT_EQ(VEXOUserTotalNum(0), 4);

    Buffer small(needed - 1);
    // Here a short buffer is an error, as in VEXOUserGet.
    EXPECT_EQ(VEXOUserEnum(1, small.as<char*>(), needed - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);

    // Without guests the guest account (UID 1025) is left out.
    sb.Write("/etc.defaults/vexoinfo.conf", "guestsupport=\"no\"\n");
    // b is larger than needed, and the count drops to 3.
    ASSERT_EQ(VEXOUserEnum(1, b.as<char*>(), b.size, &needed), 3);
    EXPECT_EQ(Strings(b.as<char*>()), (std::vector<std::string>{"admin", "Alice", "bob"}));
    EXPECT_EQ(VEXOUserTotalNum(1), 3);
}

TEST_F(UsersTest, UserListMasksAndNearlyEmptyPasswordFile) {
    int needed = 0;
    char* small[1];
    EXPECT_EQ(VEXOUserTotalNum(0x20), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // TotalNum rejects 0x20, while Enum accepts it. With the box not joined the list is empty, and
    // needed covers only the terminator.
    EXPECT_EQ(VEXOUserEnum(0x20, nullptr, 0, &needed), 0);  // accepted; nothing when not joined
    EXPECT_EQ(needed, int(sizeof(char*)));
    EXPECT_EQ(VEXOUserEnum(0x40, nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // A buffer smaller than one pointer cannot hold even the terminator, and it counts as a bad
    // parameter rather than a short buffer.
    EXPECT_EQ(VEXOUserEnum(1, small, int(sizeof(char*)) - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOUserEnum(1, nullptr, 0, nullptr), -1);

    // Two entries are too few when guests are supported, enough when not.
    sb.Write("/etc/passwd", "root:x:0:0::/:/bin/sh\nguest:x:1025:100::/:/bin/sh\n");
    // With guests on, a file holding only root and guest gives a system-call error instead of a
    // count.
    EXPECT_EQ(VEXOUserTotalNum(1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SYSCALL);
    sb.Write("/etc.defaults/vexoinfo.conf", "guestsupport=\"no\"\n");
    EXPECT_EQ(VEXOUserTotalNum(1), 0);
    unlink(sb.P("/etc/passwd").c_str());
    // Without the file, the count fails with VLIB_ERR_OPEN.
    EXPECT_EQ(VEXOUserTotalNum(1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
}

TEST_F(UsersTest, DomainUsersFollowTheLocalOnes) {
    DomainJoined();
    // The file holds ann twice, a name ending in "$", a CRLF line ending and a blank line. The
    // list keeps ann once and carl without the "\r", and drops the rest.
    sb.Write(kDomainUser, "DOM\\ann\nDOM\\pc1$\nDOM\\carl\r\n\nDOM\\ann\n");
    int needed = 0;
    // Now that domainjoined is yes, mask 0 adds the domain users after the local ones.
    ASSERT_EQ(VEXOUserEnum(0, nullptr, 0, &needed), 0);
    Buffer b(needed);
    ASSERT_EQ(VEXOUserEnum(0, b.as<char*>(), needed, &needed), 6);
    EXPECT_EQ(Strings(b.as<char*>()),
              (std::vector<std::string>{"admin", "guest", "Alice", "bob", "DOM\\ann", "DOM\\carl"}));
    EXPECT_EQ(VEXOUserTotalNum(0), 6);
    // Mask 0x10 gives the domain users only.
    EXPECT_EQ(VEXOUserEnum(0x10, b.as<char*>(), needed, &needed), 2);

    // Pushing again adds nothing the list holds.
    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    // The list already holds ann in other letters. VEXOPushDUser therefore adds carl alone and
    // returns 1, the number of names it added.
    ASSERT_EQ(VLIBSzListPush(&list, "dom\\ANN"), 0);
    EXPECT_EQ(VEXOPushDUser(&list), 1);
    EXPECT_EQ(list->nItem, 2);
    EXPECT_STREQ(SzVLIBSzListGet(list, 1), "DOM\\carl");
    VLIBSzListFree(list);
}

TEST_F(UsersTest, MissingDomainListIsFetchedFromWinbind) {
    DomainJoined();
    sb.Mkdir("/usr/vexo/etc/private");
    // mv runs the system mv with a fixed PATH, so the fetched list can be moved into place.
    sb.ScriptTool("/bin/mv", "PATH=/usr/bin:/bin exec mv \"$@\"");
    Wbinfo("-u) printf 'DOM\\\\zed\\nDOM\\\\amy\\n';;");
    // Mask 0x11 finds no list file and fetches one. It then counts 4 local users and 2 domain
    // users.
    EXPECT_EQ(VEXOUserTotalNum(0x11), 6);
    // The file holds wbinfo's output in wbinfo's order, and no .tmp copy remains.
    EXPECT_EQ(sb.Read(kDomainUser), "DOM\\zed\nDOM\\amy\n");
    EXPECT_FALSE(sb.Exists(std::string(kDomainUser) + ".tmp"));

    // winbind failing: the list fails instead of reading as local users only.
    unlink(sb.P(kDomainUser).c_str());
    Wbinfo("");
    // With wbinfo exiting 1, the count fails outright and no list file is written.
    EXPECT_EQ(VEXOUserTotalNum(0), -1);
    EXPECT_FALSE(sb.Exists(kDomainUser));
    EXPECT_TRUE(Contains(sb.SyslogLines(), "get domain user list fail"));
    // A null list is refused.
    EXPECT_EQ(VEXOPushDUser(nullptr), -1);
}

TEST_F(UsersTest, DomainUsersInUseComeFromShareWriteLists) {
    DomainJoined();
    sb.Write(kDomainUser, "DOM\\ann\nDOM\\bea\nDOM\\carl\nDOM\\dan\n");
    sb.Write(kDomainGroup, "DOM\\staff\nDOM\\domain users\nDOM\\empty\n");
    sb.Write(kDomainMember,
             "DOM\\staff = \"DOM\\bea,DOM\\carl,DOM\\ws$\"\nDOM\\domain users = \"DOM\\ann,DOM\\bea\"\n");
    // Only the write lists of [public] and [docs] count: dan is named only in [global] and in a
    // read list. In [public], Alice and @team are local, and DOM\ann repeats dom\ANN. @DOM\staff
    // adds bea and carl but not ws$, and @DOM\empty adds no one. [docs] names bea again.
    sb.Write("/usr/vexo/etc/smb.conf",
             "[global]\n\twrite list=DOM\\dan\n"
             "[public]\n\twrite list=nobody,dom\\ANN,@DOM\\staff,Alice,@team,DOM\\ann,@DOM\\empty,nobody\n"
             "\tguest ok=no\n\twriteable=no\n"
             "[docs]\n\tread list=DOM\\dan\n\twrite list=nobody,DOM\\bea,nobody\n\tguest ok=no\n\twriteable=no\n");
    // With a null list the call only counts.
    EXPECT_EQ(VEXOPushDUserUsed(nullptr), 3);  // ann, bea, carl once each

    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    EXPECT_EQ(VEXOPushDUserUsed(&list), 3);
    std::vector<std::string> got;
    for (int i = 0; i < list->nItem; ++i) got.push_back(SzVLIBSzListGet(list, i));
    // Each user appears once, in first-seen order and spelling, so dom\ANN keeps its letters.
    EXPECT_EQ(got, (std::vector<std::string>{"dom\\ANN", "DOM\\bea", "DOM\\carl"}));
    VLIBSzListFree(list);

    int needed = 0;
    // Mask 0x21 gives the 4 local users plus the 3 domain users in use, 7 in all.
    EXPECT_EQ(VEXOUserEnum(0x21, nullptr, 0, &needed), 0);
    Buffer b(needed);
    EXPECT_EQ(VEXOUserEnum(0x21, b.as<char*>(), needed, &needed), 7);

    // "Domain Users" in a write list: every domain user.
    sb.Write("/usr/vexo/etc/smb.conf",
             "[public]\n\twrite list=nobody,DOM\\ann,@DOM\\domain users,nobody\n\tguest ok=no\n\twriteable=no\n");
    // Every name in kDomainUser counts, 4 here.
    EXPECT_EQ(VEXOPushDUserUsed(nullptr), 4);
    list = PslVLIBSzListAlloc(512);
    EXPECT_EQ(VEXOPushDUserUsed(&list), 4);
    EXPECT_EQ(list->nItem, 4);
    VLIBSzListFree(list);

    // No shares at all.
    sb.Write("/usr/vexo/etc/smb.conf", "");
    // An smb.conf with no shares makes the call fail and log.
    EXPECT_EQ(VEXOPushDUserUsed(nullptr), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "VEXOShareEnum fail"));
}

TEST_F(UsersTest, DomainGroupMembers) {
    // staff's list holds an empty item and ws$, and DOM\none has an empty list.
    sb.Write(kDomainMember, "DOM\\staff = \"DOM\\bea,,DOM\\ws$,DOM\\carl\"\nDOM\\none = \"\"\n");
    VLIBSZHASH* seen = PshVLIBSzHashAlloc(512);
    // seen already holds bea under an upper-case key. She is skipped, and only carl is pushed.
    ASSERT_GE(VLIBSzHashSetValue(&seen, "DOM\\BEA", "DOM\\bea"), 0);
    VLIBSZLIST* list = PslVLIBSzListAlloc(512);
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\staff", &list, &seen), 1);
    EXPECT_EQ(list->nItem, 1);
    EXPECT_STREQ(SzVLIBSzListGet(list, 0), "DOM\\carl");
    // Without a list or a hash, the call only counts staff's two members.
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\staff", nullptr, nullptr), 2);
    // An empty list counts 0 and is not an error.
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\none", nullptr, nullptr), 0);
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\other", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_SUCH_GROUP);
    EXPECT_EQ(VEXOPushDGroupMember(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    VLIBSzListFree(list);
    VLIBSzHashFree(seen);

    // The user name matches in any letter case.
    EXPECT_EQ(VEXOIsDUserInDGroup("dom\\CARL", "DOM\\staff"), 1);
    EXPECT_EQ(VEXOIsDUserInDGroup("DOM\\ws$", "DOM\\none"), 0);
    // "DOM\Domain Users" holds any user, even without a member line. An unknown group gives -1.
    EXPECT_EQ(VEXOIsDUserInDGroup("DOM\\x", "DOM\\Domain Users"), 1);
    EXPECT_EQ(VEXOIsDUserInDGroup("DOM\\x", "DOM\\other"), -1);
    // With the member file gone, the call reports BAD_PARAM rather than NO_SUCH_GROUP.
    unlink(sb.P(kDomainMember).c_str());
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\staff", nullptr, nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
}

TEST_F(UsersTest, RenewedMemberFileHoldsLocalAndDomainGroups) {
    sb.Write(kDomainGroup, "DOM\\staff\nDOM\\gone\n");
    // Only DOM\staff gets an answer; --group-info for DOM\gone exits 1.
    Wbinfo("'--group-info DOM\\staff') printf '%s\\n' 'DOM\\staff:x:10001:DOM\\bea,DOM\\carl';;");
    // A group that wbinfo cannot resolve is left out and does not fail the renewal.
    EXPECT_EQ(VEXORenewDGroupMember(), 0);
    // Local groups come first, with their member lists copied as stored, fillers included. Then
    // comes each resolved domain group, with the fourth field of wbinfo's line.
    EXPECT_EQ(sb.Read(kDomainMember),
              "users = \"nobody,nobody\"\nftp = \"nobody,ftp,nobody\"\nteam = \"nobody,Alice,ghost,BOB,nobody\"\n"
              "DOM\\staff = \"DOM\\bea,DOM\\carl\"\n");
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\staff", nullptr, nullptr), 2);
    EXPECT_EQ(VEXOPushDGroupMember("DOM\\gone", nullptr, nullptr), -1);
}

// ---- winbind lookups -----------------------------------------------------------------------

TEST_F(UsersTest, WinbindLookups) {
    // User and group lookups pass "-n" the name without its domain prefix ("ann", "staff"). "-r"
    // gets the whole "DOM\ann".
    Wbinfo("'-n ann') echo 'S-1-5-21-1-2-3-1105 User (1)';;\n"
           "'-S S-1-5-21-1-2-3-1105') echo 10007;;\n"
           "'-r DOM\\ann') printf '  10001\\n10002 \\n\\n123456789\\n';;\n"
           "'-n staff') echo 'S-1-5-21-1-2-3-2001 Domain Group (2)';;\n"
           "'-Y S-1-5-21-1-2-3-2001') echo 10002;;\n"
           "'-n bad') echo 'S-9';;\n"
           "'-S S-9') echo 'zero';;");
    char sid[64];
    // The SID is the first word of the -n output.
    ASSERT_EQ(VEXOGetDUserSid("DOM\\ann", sid, int(sizeof sid)), 0);
    EXPECT_STREQ(sid, "S-1-5-21-1-2-3-1105");
    // Size 7 gives "S-1-5", which is 5 characters.
    ASSERT_EQ(VEXOGetDUserSid("DOM\\ann", sid, 7), 0);  // at most size - 2 characters
    EXPECT_STREQ(sid, "S-1-5");
    // The UID comes from -n and then -S with that SID.
    EXPECT_EQ(VEXOGetDUserUid("DOM\\ann"), 10007);
    // The GID is the first line of the -r output with blanks trimmed: "  10001" gives 10001.
    EXPECT_EQ(VEXOGetDUserGid("DOM\\ann"), 10001);
    // The group name goes to a SID with -n, then the SID goes to a GID with -Y.
    EXPECT_EQ(VEXOConvertGpName2Gid("DOM\\staff"), 10002);

    VLIBSZHASH* gids = PshVLIBSzHashAlloc(512);
    // Each non-empty line of the -r output, trimmed, becomes a key with itself as its value. That
    // gives 10001, 10002 and 123456789; the blank line is skipped.
    ASSERT_EQ(VEXOGetDUserGidList("DOM\\ann", &gids), 0);
    EXPECT_EQ(VLIBSzHashGetCount(gids), 3);
    EXPECT_STREQ(SzVLIBSzHashGetValue(gids, "10002"), "10002");
    EXPECT_NE(SzVLIBSzHashGetValue(gids, "123456789"), nullptr);
    // The result is 1 when the group's GID, 10002, is a key of the hash. An empty hash gives 0 and
    // a null hash gives -1.
    EXPECT_EQ(VEXOIsDGRPMemByDC(gids, "DOM\\staff"), 1);
    VLIBSZHASH* other = PshVLIBSzHashAlloc(512);
    EXPECT_EQ(VEXOIsDGRPMemByDC(other, "DOM\\staff"), 0);
    EXPECT_EQ(VEXOIsDGRPMemByDC(nullptr, "DOM\\staff"), -1);
    VLIBSzHashFree(other);
    VLIBSzHashFree(gids);

    // Failures: no backslash, unknown names, an id that is no number.
    EXPECT_EQ(VEXOGetDUserSid("ann", sid, int(sizeof sid)), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "VEXOGetDUserSid("));
    EXPECT_EQ(VEXOGetDUserSid("DOM\\nobody", sid, int(sizeof sid)), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "get sid fail"));
    // "bad" resolves to SID S-9, and the -S answer for it, "zero", is not a number.
    EXPECT_EQ(VEXOGetDUserUid("DOM\\bad"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "error uid"));
    // -r for DOM\bob matches no case arm, so wbinfo exits 1.
    EXPECT_EQ(VEXOGetDUserGid("DOM\\bob"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "VEXOGetDUserGid("));
    EXPECT_EQ(VEXOConvertGpName2Gid("DOM\\nogroup"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "get uid fail, group:DOM\\nogroup"));
}

TEST_F(UsersTest, NamesReachWinbindAsOneLiteralArgument) {
    // The script records each argument in brackets, so any splitting or globbing would show up as
    // extra brackets.
    sb.ScriptTool(kWbinfo, "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> " +
                               vexo::ShellWord(sb.P("/.sim/args")) + "\necho S-1");
    char sid[64];
    // The quote, semicolon, command substitution and star reach wbinfo unchanged, as the single
    // argument after "-n" with the domain prefix removed. No file is created.
    ASSERT_EQ(VEXOGetDUserSid("DOM\\a'b; touch pwned $(id) *", sid, int(sizeof sid)), 0);
    EXPECT_EQ(sb.Read("/.sim/args"), "[-n][a'b; touch pwned $(id) *]");
    EXPECT_FALSE(sb.Exists("/pwned"));
}

// ---- Settings and salt -------------------------------------------------------------------

TEST_F(UsersTest, GuestAndAnonymousSettings) {
    struct Case {
        const char* file;
        int guest, anonymous;
    } const cases[] = {
        {nullptr, 1, 0},
        {"", 1, 0},
        {"guestsupport=\"no\"\nallowanonymous=\"yes\"\n", 0, 1},
        {"guestsupport=\"No\"\nallowanonymous=\"YES\"\n", 1, 0},
        {"guestsupport=\"yes\"\nallowanonymous=\"no\"\n", 1, 0},
    };
    // A missing or empty file turns guests on and anonymous access off. Values match exactly: "No"
    // leaves guests on, and "YES" leaves anonymous access off.
    for (const Case& c : cases) {
        if (c.file) sb.Write("/etc.defaults/vexoinfo.conf", c.file);
        else unlink(sb.P("/etc.defaults/vexoinfo.conf").c_str());
        EXPECT_EQ(BlVEXOGuestSupported(), c.guest) << (c.file ? c.file : "missing");
        EXPECT_EQ(BlVEXOAnonymousAllowed(), c.anonymous) << (c.file ? c.file : "missing");
    }
}

TEST_F(UsersTest, SaltAlphabet) {
    const struct {
        int n;
        char c;
    } cases[] = {{0, '0'}, {-1, '1'}, {9, '9'}, {10, 'A'}, {36, 'a'}, {62, '.'}, {63, '/'}, {64, '0'},
                 {-63, '/'}, {INT_MAX, '/'}, {INT_MIN, '0'}};
    // The alphabet is 0-9, A-Z, a-z, "." and "/", 64 characters indexed modulo 64. So 10 gives
    // "A", 36 gives "a", and 64 wraps to "0". INT_MAX is 63 modulo 64, and INT_MIN is a multiple
    // of 64. -1 and -63 give the characters for 1 and 63.
    for (const auto& c : cases) EXPECT_EQ(SDKIGetSaltChar(c.n), c.c) << c.n;
}

}  // namespace
