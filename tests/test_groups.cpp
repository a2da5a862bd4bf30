// Group accounts: the /etc/group iterator, GID allocation, creating,
// changing, renaming and deleting groups with their smb.conf references,
// visible group names, descriptions and the smmsp member list.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_user.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

const char kPasswd[] =
    "root:x:0:0::/root:/bin/sh\n"
    "admin:x:1024:100::/:/bin/sh\n"
    "guest:x:1025:100::/:/bin/csh\n"
    "alice:x:1026:100::/:/bin/csh\n"
    "bob:x:1027:100::/:/bin/csh\n"
    "noshadow:x:1028:100::/:/bin/csh\n";
const char kShadow[] =
    "root:h:1:0:99999:7:::\n"
    "admin:h:1:0:99999:7:::\n"
    "guest:h:1:0:99999:7:::\n"
    "alice:h:1:0:99999:7:::\n"
    "bob:h:1:0:99999:7:::\n";
const char kSmbConf[] =
    "[global]\n"
    "\tworkgroup=HOME\n"
    "[public]\n"
    "\tpath=/volume1/public\n"
    "\twrite list=nobody,@team,@teamwork,@TEAM,alice,nobody\n"
    "\tread list=nobody,@team\n"
    "\tvalid users=@team,bob,nobody\n"
    "\tinvalid users=nobody,@other,nobody\n"
    "\tadmin users=@team,nobody\n";

// Splits text with SplitLines and returns line n, or an empty string when there are fewer lines,
// so an out-of-range line compares unequal instead of throwing.
std::string Line(const std::string& text, size_t n) {
    const auto lines = vexo::test::SplitLines(text);
    return n < lines.size() ? lines[n] : std::string();
}

// True when any captured line contains text anywhere, so syslog checks need to match only part of
// a message.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The visible group names, as VEXOGroupEnum lists them.
std::vector<std::string> EnumNames(unsigned mask) {
    // Two-call pattern: a null buffer with size 0 only reports in needed how many bytes the names
    // take.
    int needed = 0;
    // A failed size query yields one marker name, so the caller's comparison fails with a readable
    // value instead of an empty list.
    if (VEXOGroupEnum(mask, 0, nullptr, 0, &needed) != 0) return {"<size query failed>"};
    // needed counts bytes but the vector holds pointers; dividing and adding one rounds up, e.g.
    // needed 48 with 8-byte pointers gives 7 slots (56 bytes).
    std::vector<char*> buf(size_t(needed) / sizeof(char*) + 1);
    // The return value is the name count; -1 skips the loop and gives an empty list.
    const int n = VEXOGroupEnum(mask, 0, buf.data(), needed, &needed);
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back(buf[size_t(i)]);
    // Sorted so comparisons do not depend on the order the enumeration returns names in.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test starts with the same passwd, shadow and smb.conf; /etc/group differs per test, so each
// test writes its own.
class GroupTest : public SandboxTest {
protected:
    void SetUp() override {
        // The base sandbox is set up first, so its paths exist before the fixture files are
        // written.
        SandboxTest::SetUp();
        sb.Write("/etc/passwd", kPasswd);
        sb.Write("/etc/shadow", kShadow);
        sb.Write("/usr/vexo/etc/smb.conf", kSmbConf);
    }
    // VEXOGroupSet with a NULL-ended name-and-members array.
    int Set(const char* oldName, std::vector<const char*> group, int kindMask = 1, int type = 1) {
        // group is taken by value, so the terminating null goes onto a copy; element 0 is the new
        // name and the rest are members. The defaults 1 and 1 are the kind and type that
        // SetRefusals does not refuse.
        group.push_back(nullptr);
        return VEXOGroupSet(kindMask, type, oldName, const_cast<char**>(group.data()));
    }
    // The count is passed explicitly, with no terminator; an empty vector gives count 0, which the
    // delete refuses.
    int Delete(std::vector<const char*> names) {
        return VEXOGroupDelete(const_cast<char**>(names.data()), int(names.size()));
    }
    // Every entry the iterator returns, one "name gid type base number members" text each.
    std::vector<std::string> Walk() {
        std::vector<std::string> out;
        // 1 means the file was opened; IteratorLongLines shows 0 for a missing file.
        EXPECT_EQ(VLIBSetLocalGrFile("/etc/group"), 1);
        while (VEXOGROUPENT* e = PgrpVLIBGetLocalGrEnt()) {
            // "-" marks a null base name, so plain and mapped entries read differently; each
            // member is followed by a comma, so an empty list leaves a trailing space.
            std::string s = std::string(e->szName) + " " + std::to_string(e->gid) + " " + std::to_string(e->type) +
                            " " + (e->szBaseName ? e->szBaseName : "-") + " " + std::to_string(e->ulNumber) + " ";
            for (char** m = e->pszMembers; *m; ++m) s += std::string(*m) + ",";
            out.push_back(s);
        }
        // Closes the iterator so later lookups do not continue from the end of this walk.
        VLIBEndLocalGrEnt();
        return out;
    }
};

// ---- Iterator --------------------------------------------------------------------------------------

TEST_F(GroupTest, IteratorReadsPlainAndMappedLinesAndSkipsTheRest) {
    // Mixes lines the iterator must skip (index line, comments, blank, a NIS "+" line, a line with
    // no GID, a line cut short, a mapped line with type 4, a mapped line missing its number) with
    // plain lines, mapped lines and a last line with no newline.
    sb.Write("/etc/group",
             "#$_@GID__INDEX@_$65538$\n"
             "  # comment\n"
             "\n"
             "+nis\n"
             "wheel:x:0:root\n"
             "root:x:0:\n"
             "adm:x:4:nobody,,admin,nobody\n"
             "ftp:x:31:\n"
             "users:x:100:nobody,nobody\n"
             "nogroup:x:65535:\n"
             "nogid\n"
             "halfline:x\n"  // ends before its member field
             "team:x:65536:nobody,alice,bob,nobody\n"
             "mapped:x:65537:nobody,nobody:3:orig:0x1F\n"
             "octal:x:65538:nobody,nobody:2:oct:017\n"
             "badtype:x:65539:nobody,nobody:4:b:1\n"
             "nonumber:x:65540:nobody,nobody:2:b\n"
             "last:x:65541:nobody,bob,nobody");  // no line end
    // Only the ten well-formed entries come back, in file order. Empty members vanish
    // ("nobody,,admin,nobody" gives three members). Mapped numbers are read with their base
    // prefix: 0x1F gives 31 and 017 gives 15.
    const std::vector<std::string> expected = {
        "wheel 0 0 - 0 root,",
        "root 0 1 - 0 ",
        "adm 4 0 - 0 nobody,admin,nobody,",
        "ftp 31 1 - 0 ",
        "users 100 1 - 0 nobody,nobody,",
        "nogroup 65535 1 - 0 ",
        "team 65536 1 - 0 nobody,alice,bob,nobody,",
        "mapped 65537 3 orig 31 nobody,nobody,",
        "octal 65538 2 oct 15 nobody,nobody,",
        "last 65541 1 - 0 nobody,bob,nobody,",
    };
    EXPECT_EQ(Walk(), expected);

    // Lookups ignore letter case and close the file again.
    VEXOGROUPENT* e = PgrpVLIBGetLocalGrName("TEAM");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->szName, "team");
    EXPECT_EQ(e->gid, 65536);
    e = PgrpVLIBGetLocalGrGid(65541);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->szName, "last");
    // A line cut short is skipped by name lookups as well as by the walk.
    EXPECT_EQ(PgrpVLIBGetLocalGrName("halfline"), nullptr);
    EXPECT_EQ(PgrpVLIBGetLocalGrName("absent"), nullptr);
    EXPECT_EQ(PgrpVLIBGetLocalGrGid(12345), nullptr);
    // Returns 0 even though the lookups have already closed the file.
    EXPECT_EQ(VLIBEndLocalGrEnt(), 0);
}

TEST_F(GroupTest, IteratorLongLines) {
    std::string members = "nobody";
    // Builds 2002 members: nobody, member0 to member1999, then nobody, so index 2000 holds
    // member1999.
    for (int i = 0; i < 2000; ++i) members += ",member" + std::to_string(i);
    members += ",nobody";
    sb.Write("/etc/group", "big:x:65536:" + members + "\nafter:x:65537:nobody,nobody\n");
    VEXOGROUPENT* e = PgrpVLIBGetLocalGrName("big");
    ASSERT_NE(e, nullptr);
    int n = 0;
    while (e->pszMembers[n]) ++n;
    EXPECT_EQ(n, 2002);
    EXPECT_STREQ(e->pszMembers[2000], "member1999");
    // The line after the long one is still found, so a long line does not swallow its neighbour.
    EXPECT_NE(PgrpVLIBGetLocalGrName("after"), nullptr);

    // A line past 256 KiB ends the walk.
    sb.Write("/etc/group", "first:x:65536:nobody,nobody\nhuge:x:65537:" + std::string(300000, 'a') +
                               "\nafter:x:65538:nobody,nobody\n");
    // The line before the oversize one is still found; the one after it is not, because the walk
    // stops at the 300000-byte line.
    EXPECT_NE(PgrpVLIBGetLocalGrName("first"), nullptr);
    EXPECT_EQ(PgrpVLIBGetLocalGrName("after"), nullptr);
    EXPECT_EQ(VLIBSetLocalGrFile("/etc/missing"), 0);
}

// ---- GID allocation ------------------------------------------------------------------------------------

TEST_F(GroupTest, FreeGidFollowsTheIndexLine) {
    // No index line: 65536, and the index goes in as the first line.
    sb.Write("/etc/group", "users:x:100:nobody,nobody\n");
    // With no index line, 65536 is returned and an index naming the next GID, 65537, is inserted
    // above the existing lines.
    EXPECT_EQ(GROUPIGetFreeGid(), 65536);
    EXPECT_EQ(sb.Read("/etc/group"), "#$_@GID__INDEX@_$65537$\nusers:x:100:nobody,nobody\n");

    // GIDs in use are skipped.
    sb.Write("/etc/group", "#$_@GID__INDEX@_$65537$\na:x:65537:\nb:x:65538:nobody,nobody\n");
    // The index points at 65537; 65537 and 65538 are taken, so 65539 is returned and the index
    // moves one past it to 65540.
    EXPECT_EQ(GROUPIGetFreeGid(), 65539);
    EXPECT_EQ(Line(sb.Read("/etc/group"), 0), "#$_@GID__INDEX@_$65540$");

    // From the end of the range back to its start.
    sb.Write("/etc/group", "#$_@GID__INDEX@_$196607$\na:x:196607:\nb:x:65536:\n");
    // The index sits at 196607, which is taken; the search wraps to 65536, also taken, and returns
    // 65537, storing 65538.
    EXPECT_EQ(GROUPIGetFreeGid(), 65537);
    EXPECT_EQ(Line(sb.Read("/etc/group"), 0), "#$_@GID__INDEX@_$65538$");
    sb.Write("/etc/group", "#$_@GID__INDEX@_$196607$\n");
    // 196607 is free and returned; the next value would pass the end of the range, so the stored
    // index wraps to 65536.
    EXPECT_EQ(GROUPIGetFreeGid(), 196607);
    EXPECT_EQ(Line(sb.Read("/etc/group"), 0), "#$_@GID__INDEX@_$65536$");

    // A damaged index never hands out a system GID.
    sb.Write("/etc/group", "#$_@GID__INDEX@_$5$\n");
    // An index of 5 lies below the range; the result shows the search restarts at 65536.
    EXPECT_EQ(GROUPIGetFreeGid(), 65536);

    sb.Write("/etc/group", "");
    // Writing first and then unlinking leaves no group file at all, and the allocator reports -1.
    unlink(sb.P("/etc/group").c_str());
    EXPECT_EQ(GROUPIGetFreeGid(), -1);
}

TEST_F(GroupTest, EveryGidTakenFailsCreationAndChangesNothing) {
    std::string all = "#$_@GID__INDEX@_$70000$\n";
    // Fills every GID from 65536 to 196607, 131072 lines, so no free GID remains.
    for (int gid = 65536; gid <= 196607; ++gid) all += "g" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":\n";
    sb.Write("/etc/group", all);
    EXPECT_EQ(GROUPIGetFreeGid(), -1);
    // Creation fails with the no-free-GID code rather than writing a line without a GID.
    EXPECT_EQ(Set(nullptr, {"team"}), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NO_FREE_GID);
    // The byte-for-byte comparison shows the index line was not advanced. Comparing inside
    // EXPECT_TRUE keeps a failure from printing the whole file.
    EXPECT_TRUE(sb.Read("/etc/group") == all);
}

// ---- Create and change -----------------------------------------------------------------------------------

TEST_F(GroupTest, CreateKeepsOnlyLocalUsersWithShadowLines) {
    sb.Write("/etc/group", "#$_@GID__INDEX@_$65540$\nusers:x:100:nobody,nobody\n");
    // ghost has no passwd line and noshadow no shadow line, so both are dropped and team keeps
    // only the two nobody entries. Its GID comes from the index (65540), which then moves to
    // 65541.
    EXPECT_EQ(Set(nullptr, {"team", "ghost", "noshadow"}), 1);
    EXPECT_EQ(sb.Read("/etc/group"), "#$_@GID__INDEX@_$65541$\nusers:x:100:nobody,nobody\nteam:x:65540:nobody,nobody\n");

    // Members are written as /etc/passwd writes them, each once.
    EXPECT_EQ(Set(nullptr, {"crew", "ALICE", "ghost", "BOB", "alice"}), 1);
    // ALICE and BOB match passwd ignoring case but are written in passwd's spelling; the second
    // alice is dropped and the given order is kept.
    EXPECT_EQ(Line(sb.Read("/etc/group"), 3), "crew:x:65541:nobody,alice,bob,nobody");

    // The first group on a file without an index line.
    sb.Write("/etc/group", "users:x:100:nobody,nobody");  // unterminated
    // The index is inserted as the first line, the new group takes 65536, and the unterminated
    // users line gets its newline before the new line is appended.
    EXPECT_EQ(Set(nullptr, {"first", "admin"}), 1);
    EXPECT_EQ(sb.Read("/etc/group"), "#$_@GID__INDEX@_$65537$\nusers:x:100:nobody,nobody\nfirst:x:65536:nobody,admin,nobody\n");
}

TEST_F(GroupTest, SetRefusals) {
    const std::string group = "#$_@GID__INDEX@_$65538$\nteam:x:65536:nobody,nobody\ncrew:x:65537:\n";
    sb.Write("/etc/group", group);
    // Each refusal has a label, the arguments for Set and the error code expected.
    struct Case {
        const char* what;
        const char* oldName;
        std::vector<const char*> group;
        int kindMask, type, code;
    } cases[] = {
        {"type 2", nullptr, {"other"}, 1, 2, VLIB_ERR_BAD_PARAM},
        {"mask 4", nullptr, {"other"}, 4, 1, VLIB_ERR_BAD_PARAM},
        {"bad name", nullptr, {"a:b"}, 1, 1, VLIB_ERR_GROUP_NAME},
        {"long name", nullptr, {"sixteen-chars-ab"}, 1, 1, VLIB_ERR_GROUP_NAME},
        {"exists", nullptr, {"TEAM"}, 1, 1, VLIB_ERR_GROUP_EXISTS},
        {"rename onto another group", "crew", {"Team"}, 1, 1, VLIB_ERR_GROUP_EXISTS},
        {"no old group", "absent", {"other"}, 1, 1, VLIB_ERR_NO_SUCH_GROUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the error first, so a code left by an earlier case cannot satisfy the check.
        VLIBErrSet(0);
        EXPECT_EQ(Set(c.oldName, c.group, c.kindMask, c.type), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // A null group array is refused too. The two log checks then match messages from the bad-name
    // and no-old-group cases above.
    EXPECT_EQ(VEXOGroupSet(1, 1, nullptr, nullptr), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexogrp: VEXOGroupSet(): BlVLIBIsGroupName(szNewName) failed"));
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexogrp: VEXOGroupSet(): no such group!!"));
    // None of the refused calls changed the group file.
    EXPECT_EQ(sb.Read("/etc/group"), group);
}

TEST_F(GroupTest, UsersGroupIsNeverRewritten) {
    const std::string group = "users:x:100:nobody,nobody\n";
    sb.Write("/etc/group", group);
    // Both adding a member and renaming report success for users, yet neither file changes.
    EXPECT_EQ(Set("users", {"users", "alice"}), 1);
    EXPECT_EQ(Set("users", {"staff"}), 1);
    EXPECT_EQ(sb.Read("/etc/group"), group);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/smb.conf"), kSmbConf);
}

TEST_F(GroupTest, RenameKeepsTheGidAndRenamesWholeReferences) {
    sb.Write("/etc/group", "#$_@GID__INDEX@_$65540$\nteam:x:65537:nobody,alice,nobody\nteamwork:x:65538:\n");
    // The old name matches ignoring case; the member list is replaced rather than merged (alice
    // goes). The GID is kept and the index is not advanced.
    EXPECT_EQ(Set("Team", {"crew", "bob"}), 1);
    EXPECT_EQ(sb.Read("/etc/group"),
              "#$_@GID__INDEX@_$65540$\ncrew:x:65537:nobody,bob,nobody\nteamwork:x:65538:\n");
    const std::string smb = sb.Read("/usr/vexo/etc/smb.conf");
    // @team and @TEAM both become @crew while @teamwork stays, so only whole entries match,
    // ignoring case.
    EXPECT_EQ(Line(smb, 4), "\twrite list=nobody,@crew,@teamwork,@crew,alice,nobody");
    EXPECT_EQ(Line(smb, 5), "\tread list=nobody,@crew");
    EXPECT_EQ(Line(smb, 6), "\tvalid users=@crew,bob,nobody");
    EXPECT_EQ(Line(smb, 8), "\tadmin users=@team,nobody");  // not one of the four user lists

    // The same name in other letters is no clash with itself.
    EXPECT_EQ(Set("crew", {"CREW"}), 1);
    // A case-only rename passes the clash check, and the smb.conf references take the new
    // spelling.
    EXPECT_EQ(Line(sb.Read("/etc/group"), 1), "CREW:x:65537:nobody,nobody");
    EXPECT_EQ(Line(sb.Read("/usr/vexo/etc/smb.conf"), 5), "\tread list=nobody,@CREW");

    // Without smb.conf the change is written but reported as failed.
    unlink(sb.P("/usr/vexo/etc/smb.conf").c_str());
    EXPECT_EQ(Set("CREW", {"crew"}), -1);
    // Despite the -1 above, the group line already carries the new name.
    EXPECT_EQ(Line(sb.Read("/etc/group"), 1), "crew:x:65537:nobody,nobody");
}

TEST_F(GroupTest, RenameTouchesOnlyWholeEntriesOfTheFourUserLists) {
    sb.Write("/etc/group", "team:x:65537:nobody,nobody\nteam2:x:65538:nobody,nobody\n");
    // Only whole entries in write list, read list and valid users should change. Keys match
    // ignoring case and spacing, and spaces around an entry are kept. A CRLF line is kept, while
    // comment lines, the comment key, x@team, @team2 and admin users must stay as they are.
    sb.Write("/usr/vexo/etc/smb.conf",
             "# shared by @team\n"
             "[docs]\n"
             "\tcomment = shared by @team, see @team2\n"
             "\tpath=/volume1/docs\n"
             "\twrite list = nobody, @Team ,@team2,@team,nobody\n"
             "\tRead List=@TEAM\r\n"
             "\tvalid users=nobody,x@team,@team\n"
             "\tadmin users=@team\n");
    EXPECT_EQ(Set("team", {"crew"}), 1);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/smb.conf"),
              "# shared by @team\n"
              "[docs]\n"
              "\tcomment = shared by @team, see @team2\n"
              "\tpath=/volume1/docs\n"
              "\twrite list = nobody, @crew ,@team2,@crew,nobody\n"
              "\tRead List=@crew\r\n"
              "\tvalid users=nobody,x@team,@crew\n"
              "\tadmin users=@team\n");
}

TEST_F(GroupTest, MappedGroupKeepsItsMappingUnderTheBaseName) {
    // A mapped line: type 3, base name orig, number 7.
    sb.Write("/etc/group", "#$_@GID__INDEX@_$65540$\norig:x:65537:nobody,alice,nobody:3:orig:7\n");
    EXPECT_EQ(Set("orig", {"new", "alice"}), 1);
    // Renaming gives new a plain line with the old GID and the members. The mapping moves to a
    // fresh orig line with GID 65540 from the index, type 2, no members and the same base and
    // number; the index moves to 65541.
    EXPECT_EQ(sb.Read("/etc/group"),
              "#$_@GID__INDEX@_$65541$\nnew:x:65537:nobody,alice,nobody\norig:x:65540:nobody,nobody:2:orig:7\n");

    // Saved under its base name the mapping is in use again.
    EXPECT_EQ(Set("orig", {"orig", "bob"}), 1);
    // Saved under its base name, the entry returns to type 3 and its members are replaced.
    EXPECT_EQ(Line(sb.Read("/etc/group"), 2), "orig:x:65540:nobody,bob,nobody:3:orig:7");
    EXPECT_EQ(Set("orig", {"ORIG"}), 1);
    // A case-only rename keeps the mapping; the base field stays lowercase.
    EXPECT_EQ(Line(sb.Read("/etc/group"), 2), "ORIG:x:65540:nobody,nobody:3:orig:7");
}

TEST_F(GroupTest, BusyLockChangesNothing) {
    const std::string group = "team:x:65536:nobody,nobody\n";
    sb.Write("/etc/group", group);
    sb.Write("/tmp/lock/lock_gr", "");
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t pid = fork();
    // The child takes an exclusive flock on the group lock file and holds it until the parent
    // closes its end of the release pipe.
    if (pid == 0) {
        close(ready[0]);
        close(release[1]);
        int fd = open(sb.P("/tmp/lock/lock_gr").c_str(), O_RDONLY);
        // 'y' only when both the open and the flock succeeded; the parent asserts on it, so a lock
        // that was never taken cannot make the checks below pass.
        char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(2);
        char c;
        // read returns 0 only once every write end is closed; this requires the parent to have
        // closed the child's copy of release[1], which it did above via close(release[1]) in the
        // child.
        while (read(release[0], &c, 1) > 0) {}
        // _exit leaves without running the forked copy's atexit handlers and destructors.
        _exit(0);
    }
    // Each side closes the pipe ends it does not use, so end-of-file reaches the reader when the
    // last writer closes.
    close(release[0]);
    close(ready[1]);
    char ok = 'n';
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    // While the lock is held, Set, Delete and SetDesc all fail; Set and Delete report the lock
    // error code.
    EXPECT_EQ(Set("team", {"crew"}), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(Delete({"team"}), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(VEXOGroupSetDesc("team", "x"), -1);
    // Closing the only remaining write end gives the child end-of-file, so it exits and waitpid
    // can reap it.
    close(release[1]);
    waitpid(pid, nullptr, 0);
    // Neither file changed while the lock was held.
    EXPECT_EQ(sb.Read("/etc/group"), group);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/smb.conf"), kSmbConf);
}

// ---- Delete -----------------------------------------------------------------------------------------------

TEST_F(GroupTest, DeleteRemovesTheLineAndListEntriesButTheLast) {
    sb.Write("/etc/group",
             "#$_@GID__INDEX@_$65540$\n"
             "adm:x:4:nobody,nobody\n"
             "team:x:65537:nobody,alice,nobody\n"
             "other:x:65538:nobody,nobody\n");
    // TEAM and team name the same group and absent names none; the call still returns 1.
    EXPECT_EQ(Delete({"TEAM", "team", "absent"}), 1);
    // Only the team line goes; the index line is not touched.
    EXPECT_EQ(sb.Read("/etc/group"), "#$_@GID__INDEX@_$65540$\nadm:x:4:nobody,nobody\nother:x:65538:nobody,nobody\n");
    const std::string smb = sb.Read("/usr/vexo/etc/smb.conf");
    // @team and @TEAM are removed from write list and valid users; @teamwork and the unrelated
    // @other stay.
    EXPECT_EQ(Line(smb, 4), "\twrite list=nobody,@teamwork,alice,nobody");
    EXPECT_EQ(Line(smb, 5), "\tread list=nobody,@team");  // the last entry stays
    EXPECT_EQ(Line(smb, 6), "\tvalid users=bob,nobody");
    EXPECT_EQ(Line(smb, 7), "\tinvalid users=nobody,@other,nobody");
    EXPECT_EQ(Line(smb, 8), "\tadmin users=@team,nobody");  // not a list key of the delete
    // No temporary copies remain after a successful delete.
    EXPECT_FALSE(sb.Exists("/etc/group.tmp"));
    EXPECT_FALSE(sb.Exists("/usr/vexo/etc/smb.conf.tmp"));

    // A system group stays; nothing is rewritten.
    EXPECT_EQ(Delete({"adm"}), 0);
    // Deleting a system group returns 0 and logs the name, and the file keeps its line.
    EXPECT_TRUE(Logged(sb.SyslogLines(), "Can't delete domain group; [szName] == [adm]"));
    EXPECT_EQ(Line(sb.Read("/etc/group"), 1), "adm:x:4:nobody,nobody");

    // A null array with a nonzero count is a parameter error.
    EXPECT_EQ(VEXOGroupDelete(nullptr, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(Delete({}), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexogroup: VEXOGroupDelete(): Bad arguments; nItem = [0]"));
}

TEST_F(GroupTest, DeleteMappedGroupAndKeepMalformedLines) {
    const std::string smb = "[s]\n\twrite list=nobody,@orig,@Mapped,nobody\n";
    sb.Write("/usr/vexo/etc/smb.conf", smb);
    // mapped carries a mapping with base orig; spare is already type 2 under its own name; broken
    // and +nis are malformed.
    sb.Write("/etc/group",
             "mapped:x:65537:nobody,alice,nobody:3:orig:7\n"
             "spare:x:65539:nobody,nobody:2:spare:9\n"
             "broken:x\n"
             "+nis\n");
    EXPECT_EQ(Delete({"mapped", "spare"}), 1);
    // Deleting mapped restores its line under the base name as type 2, keeping GID, members and
    // number. spare stays unchanged though the call returns 1, and the malformed lines are copied
    // through verbatim.
    EXPECT_EQ(sb.Read("/etc/group"),
              "orig:x:65537:nobody,alice,nobody:2:orig:7\n"
              "spare:x:65539:nobody,nobody:2:spare:9\n"
              "broken:x\n"
              "+nis\n");
    // @Mapped goes from the list and @orig stays.
    EXPECT_EQ(sb.Read("/usr/vexo/etc/smb.conf"), "[s]\n\twrite list=nobody,@orig,nobody\n");
    // The malformed lines are reported in the log while being kept.
    EXPECT_TRUE(Logged(sb.SyslogLines(), "format error"));
}

TEST_F(GroupTest, DeleteWithoutSmbConfLeavesTheGroupFile) {
    const std::string group = "team:x:65537:nobody,nobody\n";
    sb.Write("/etc/group", group);
    unlink(sb.P("/usr/vexo/etc/smb.conf").c_str());
    // Without smb.conf the delete fails with the open error before the group file is replaced.
    EXPECT_EQ(Delete({"team"}), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(sb.Read("/etc/group"), group);
    EXPECT_FALSE(sb.Exists("/etc/group.tmp"));
}

TEST_F(GroupTest, DeleteStepsLeaveNoCopyBehind) {
    const std::string group = "team:x:65537:nobody,nobody\n";
    sb.Write("/etc/group", group);
    // The smb.conf copy cannot be made (a directory is in its place): both
    // files stay, the group copy goes, and the removal step says what it
    // could not remove.
    sb.Mkdir("/usr/vexo/etc/smb.conf.tmp/x");
    EXPECT_EQ(Delete({"team"}), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_EQ(sb.Read("/etc/group"), group);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/smb.conf"), kSmbConf);
    EXPECT_FALSE(sb.Exists("/etc/group.tmp"));
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexogroup: SDKIRemoveTmpFiles(): remove(SZF_SMBCONF_TMP) failed"));
}

// ---- Visible names -------------------------------------------------------------------------------------------

TEST_F(GroupTest, CountAndListLocalAndDomainGroups) {
    // adm is a system group, so only users, team and crew count as local.
    sb.Write("/etc/group",
             "#$_@GID__INDEX@_$65540$\n"
             "adm:x:4:\n"
             "users:x:100:nobody,nobody\n"
             "team:x:65537:nobody,nobody\n"
             "crew:x:65538:nobody,nobody\n");
    // The domain list has a CRLF line, a name ending in $, TEAM (a local group in other letters)
    // and a blank line.
    sb.Write("/usr/vexo/etc/private/domain_group", "EXAMPLE\\staff\r\nEXAMPLE\\pc$\nTEAM\n\n");
    // Counts by mask: 1 local (3), 2 domain (2: staff and TEAM, without pc$ and the blank line), 3
    // both (4). Mask 0 gives 0 and mask 4 is a parameter error.
    EXPECT_EQ(VEXOGroupTotalNum(1), 3);
    EXPECT_EQ(VEXOGroupTotalNum(2), 2);
    EXPECT_EQ(VEXOGroupTotalNum(3), 4);  // team and TEAM count once
    EXPECT_EQ(VEXOGroupTotalNum(0), 0);
    EXPECT_EQ(VEXOGroupTotalNum(4), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(EnumNames(1), (std::vector<std::string>{"crew", "team", "users"}));
    const auto both = EnumNames(3);
    ASSERT_EQ(both.size(), 4u);
    // The CR is stripped, and the backslash name sorts before the lowercase local names.
    EXPECT_EQ(both[0], "EXAMPLE\\staff");

    int needed = 0;
    EXPECT_EQ(VEXOGroupEnum(1, 0, nullptr, 0, &needed), 0);
    const int ptr = int(sizeof(char*));
    // One terminating pointer, plus for each name its length, a NUL and a pointer: crew 4, team 4,
    // users 5. With 8-byte pointers that is 8 + 13 * 2 + 14 = 48.
    EXPECT_EQ(needed, ptr + (4 + 1 + ptr) * 2 + (5 + 1 + ptr));
    std::vector<char*> buf(static_cast<size_t>(needed));
    // One byte short is too small; a null buffer with nonzero size is a parameter error; a real
    // buffer with size 0 is refused.
    EXPECT_EQ(VEXOGroupEnum(1, 0, buf.data(), needed - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXOGroupEnum(1, 0, nullptr, 5, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOGroupEnum(1, 0, buf.data(), 0, &needed), -1);
    // With exactly enough room the three names come back and the pointer after them is null.
    EXPECT_EQ(VEXOGroupEnum(1, 0, buf.data(), needed, &needed), 3);
    EXPECT_EQ(buf[3], nullptr);
}

TEST_F(GroupTest, DomainListIsFetchedWhenMissing) {
    sb.Write("/etc/group", "team:x:65537:\n");
    sb.Mkdir("/usr/vexo/etc/private");
    // Gives the sandbox a /bin/mv that runs the system mv.
    sb.ScriptTool("/bin/mv", "PATH=/usr/bin:/bin exec mv \"$@\"");
    sb.FakeTool("/usr/vexo/bin/wbinfo", 0, "EXAMPLE\\staff\nEXAMPLE\\sales\n");
    // With no domain_group file, wbinfo -g is run, its two names are counted, and its output is
    // saved as the file.
    EXPECT_EQ(VEXOGroupTotalNum(2), 2);
    EXPECT_EQ(sb.Read("/usr/vexo/etc/private/domain_group"), "EXAMPLE\\staff\nEXAMPLE\\sales\n");
    EXPECT_EQ(sb.ToolCalls().at(0), "/usr/vexo/bin/wbinfo -g");

    // A failed fetch is a failure, not a count of none.
    unlink(sb.P("/usr/vexo/etc/private/domain_group").c_str());
    sb.FakeTool("/usr/vexo/bin/wbinfo", 1);
    // When wbinfo fails, any mask that includes domain groups returns -1 and logs the failure,
    // while the local count still works.
    EXPECT_EQ(VEXOGroupTotalNum(3), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "VEXOPushDGroup("));
    int needed = 0;
    EXPECT_EQ(VEXOGroupEnum(3, 0, nullptr, 0, &needed), -1);
    EXPECT_EQ(VEXOGroupTotalNum(1), 1);
}

// ---- Descriptions ------------------------------------------------------------------------------------------------

TEST_F(GroupTest, DescriptionsAreEscapedAndNewOnesGoFirst) {
    sb.Write("/etc/group_desc", "other:old\n");
    // An existing line for another group is kept.
    EXPECT_EQ(VEXOGroupSetDesc("team", "Sales: north; south"), 0);
    // ":" is escaped as ";," and ";" as ";;", and the new line goes above the others.
    EXPECT_EQ(sb.Read("/etc/group_desc"), "team:Sales;, north;; south\nother:old\n");

    int needed = 0;
    // The name matches ignoring case; needed is the escaped length plus one, e.g. 21 + 1 = 22, so
    // the unescaped text always fits.
    EXPECT_EQ(VEXOGroupGetDesc("TEAM", nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, int(strlen("Sales;, north;; south")) + 1);
    std::vector<char> buf(static_cast<size_t>(needed));
    EXPECT_EQ(VEXOGroupGetDesc("team", buf.data(), needed - 1, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // A filled buffer returns 1, a size query 0, and the text comes back unescaped.
    EXPECT_EQ(VEXOGroupGetDesc("team", buf.data(), needed, &needed), 1);
    EXPECT_STREQ(buf.data(), "Sales: north; south");

    // Replaced in place, then removed.
    EXPECT_EQ(VEXOGroupSetDesc("team", "new"), 0);
    // Replacing keeps the line's place; a null description removes the line, and removing it again
    // fails with a log line.
    EXPECT_EQ(sb.Read("/etc/group_desc"), "team:new\nother:old\n");
    EXPECT_EQ(VEXOGroupSetDesc("team", nullptr), 0);
    EXPECT_EQ(sb.Read("/etc/group_desc"), "other:old\n");
    EXPECT_EQ(VEXOGroupSetDesc("team", nullptr), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "/etc/group_desc can not delete line (szNameKey=team:)"));

    // A missing entry gives the not-found code; an entry with an extra colon gives the format
    // code; a null name is a parameter error.
    EXPECT_EQ(VEXOGroupGetDesc("team", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_NOT_FOUND);
    sb.Write("/etc/group_desc", "team:a:b\n");
    EXPECT_EQ(VEXOGroupGetDesc("team", nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_ACCOUNT_FORMAT);
    EXPECT_EQ(VEXOGroupGetDesc(nullptr, nullptr, 0, &needed), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    EXPECT_EQ(VEXOGroupSetDesc(nullptr, "x"), -1);
    // Control characters are refused with one log line and nothing written.
    sb.Write("/etc/group_desc", "team:a\n");
    // Newline, CR, escape, tab and DEL are each refused.
    for (const char* desc : {"two\nlines", "cr\rhere", "\x1b[2Jclear", "tab\there", "del\x7f"}) {
        // Counts log lines before the call, so exactly one new line can be checked.
        const size_t logged = sb.SyslogLines().size();
        VLIBErrSet(0);
        EXPECT_EQ(VEXOGroupSetDesc("team", desc), -1) << desc;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << desc;
        EXPECT_EQ(sb.SyslogLines().size(), logged + 1) << desc;
        EXPECT_EQ(sb.Read("/etc/group_desc"), "team:a\n") << desc;
    }

    // A missing file: created for a description, a failure for a removal.
    unlink(sb.P("/etc/group_desc").c_str());
    // Removing from a missing file fails without creating it; setting a description creates it
    // with that line.
    EXPECT_EQ(VEXOGroupSetDesc("team", nullptr), -1);
    EXPECT_FALSE(sb.Exists("/etc/group_desc"));
    EXPECT_EQ(VEXOGroupSetDesc("team", "x"), 0);
    EXPECT_EQ(sb.Read("/etc/group_desc"), "team:x\n");
}

// ---- smmsp ---------------------------------------------------------------------------------------------------------

TEST_F(GroupTest, SmmspMemberList) {
    sb.Write("/etc/group", "users:x:100:nobody,nobody\nsmmsp:x:25:nobody,nobody\n");
    auto smmsp = [&] { return Line(sb.Read("/etc/group"), 1); };
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "bob", VEXO_SMMSP_ADD), 0);
    EXPECT_EQ(smmsp(), "smmsp:x:25:nobody,bob,nobody");
    // BOB matches bob ignoring case, so it is not added again.
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "BOB", VEXO_SMMSP_ADD), 0);  // listed once
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "carol", VEXO_SMMSP_ADD), 0);
    EXPECT_EQ(smmsp(), "smmsp:x:25:nobody,bob,carol,nobody");
    // The old name matches ignoring case, and the new one takes its place in the list.
    EXPECT_EQ(VEXOSmmspGroupSet("Bob", "robert", VEXO_SMMSP_RENAME), 0);
    EXPECT_EQ(smmsp(), "smmsp:x:25:nobody,robert,carol,nobody");
    EXPECT_EQ(VEXOSmmspGroupSet("carol", nullptr, VEXO_SMMSP_REMOVE), 0);
    EXPECT_EQ(smmsp(), "smmsp:x:25:nobody,robert,nobody");
    // Removing a name that is not listed is logged; the line stays.
    EXPECT_EQ(VEXOSmmspGroupSet("zed", nullptr, VEXO_SMMSP_REMOVE), 0);
    // Removing an unlisted name still returns 0.
    EXPECT_EQ(smmsp(), "smmsp:x:25:nobody,robert,nobody");

    // Missing names.
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, nullptr, VEXO_SMMSP_ADD), -1);
    EXPECT_EQ(VEXOSmmspGroupSet("a", nullptr, VEXO_SMMSP_RENAME), -1);
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "a", VEXO_SMMSP_REMOVE), -1);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "sdk/vexogrp VEXOSmmspGroupSet("));
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "a,b", VEXO_SMMSP_ADD), -1);

    // A bare or unbracketed member list is bracketed when written, so its
    // first member can be renamed and removed like the others.
    struct Case {
        const char* line;
        const char* old;
        const char* user;
        int op;
        const char* after;
    } const cases[] = {
        {"smmsp:x:25:", nullptr, "bob", VEXO_SMMSP_ADD, "smmsp:x:25:nobody,bob,nobody"},
        {"smmsp:x:25:nobody,bob,nobody", "bob", "robert", VEXO_SMMSP_RENAME, "smmsp:x:25:nobody,robert,nobody"},
        {"smmsp:x:25:bob", "bob", "robert", VEXO_SMMSP_RENAME, "smmsp:x:25:nobody,robert,nobody"},
        {"smmsp:x:25:bob", "BOB", nullptr, VEXO_SMMSP_REMOVE, "smmsp:x:25:nobody,nobody"},
        {"smmsp:x:25:alice", nullptr, "bob", VEXO_SMMSP_ADD, "smmsp:x:25:nobody,alice,bob,nobody"},
    };
    for (const Case& c : cases) {
        // The smmsp line goes after a users line, so smmsp() reads it.
        sb.Write("/etc/group", std::string("users:x:100:\n") + c.line + "\n");
        EXPECT_EQ(VEXOSmmspGroupSet(c.old, c.user, c.op), 0) << c.line;
        EXPECT_EQ(smmsp(), c.after) << c.line;
    }

    sb.Write("/etc/group", "users:x:100:\n");
    // Without an smmsp line there is nothing to add to, and the call returns -1.
    EXPECT_EQ(VEXOSmmspGroupSet(nullptr, "bob", VEXO_SMMSP_ADD), -1);
}

// ---- Group text and member joining ----------------------------------------------------------------------------------

TEST_F(GroupTest, ParseCreateParam) {
    const int ptr = int(sizeof(char*));
    // The name takes its length, a NUL and two pointers (its slot and the terminator); each member
    // takes its length, a NUL and a pointer. For a, the empty member and b this is 21 + 10 + 9 +
    // 10 = 50 with 8-byte pointers.
    const int needed = (4 + 1 + 2 * ptr) + (1 + 1 + ptr) + (0 + 1 + ptr) + (1 + 1 + ptr);
    // A null buffer or one byte short returns the negated size needed; the short buffer also sets
    // the too-small code and logs it.
    EXPECT_EQ(GROUPParseCreateParam("team:a,,b", nullptr, 0), -needed);
    std::vector<char*> buf(size_t(needed) / sizeof(char*) + 1);
    EXPECT_EQ(GROUPParseCreateParam("team:a,,b", buf.data(), needed - 1), -needed);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    EXPECT_TRUE(Logged(sb.SyslogLines(), "vexogrp: GROUPParseCreateParam(): not enough memory!"));
    ASSERT_EQ(GROUPParseCreateParam("team:a,,b", buf.data(), needed), 1);
    EXPECT_STREQ(buf[0], "team");
    EXPECT_STREQ(buf[1], "a");
    // Unlike the iterator, the parser keeps an empty member as "".
    EXPECT_STREQ(buf[2], "");
    EXPECT_STREQ(buf[3], "b");
    EXPECT_EQ(buf[4], nullptr);
    // Text with no colon, or a null text, is refused.
    EXPECT_EQ(GROUPParseCreateParam("team", buf.data(), needed), -1);
    EXPECT_EQ(GROUPParseCreateParam(nullptr, buf.data(), needed), -1);
}

TEST_F(GroupTest, JoinMembersReportsTheSizeItNeeds) {
    const char* members[] = {"alice", "ghost", "bob", nullptr};
    char buf[16];
    // ghost has no passwd line and is dropped; the result is the length including the NUL:
    // "alice,bob" is 9, plus 1 is 10.
    EXPECT_EQ(GROUPIJoinMembers(const_cast<char**>(members), buf, sizeof buf), 10);
    EXPECT_STREQ(buf, "alice,bob");
    // Nine bytes cannot hold the ten needed, so -10 is returned.
    EXPECT_EQ(GROUPIJoinMembers(const_cast<char**>(members), buf, 9), -10);
    // An empty list returns 0 and writes an empty string.
    EXPECT_EQ(GROUPIJoinMembers(const_cast<char**>(members + 3), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
}

// ---- The reader of one group --------------------------------------------------------------------------------------------

TEST_F(GroupTest, SetThenGetRoundTrip) {
    sb.Write("/etc/group", "#$_@GID__INDEX@_$65537$\nusers:x:100:nobody,nobody\n");
    // Creates Team with GID 65537 from the index.
    ASSERT_EQ(Set(nullptr, {"Team", "alice", "bob"}), 1);
    int needed = 0;
    // The lookup ignores case, while the stored spelling Team comes back. The nobody brackets are
    // not returned as members, and their order is not fixed, so they are sorted.
    EXPECT_EQ(VEXOGroupGet(1, 1, "team", nullptr, 0, &needed), 0);
    std::vector<char*> buf(size_t(needed) / sizeof(char*) + 1);
    ASSERT_EQ(VEXOGroupGet(1, 1, "team", buf.data(), needed, &needed), 1);
    EXPECT_STREQ(buf[0], "Team");
    std::vector<std::string> members;
    for (size_t i = 1; buf[i]; ++i) members.push_back(buf[i]);
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"alice", "bob"}));

    // What the reader returns is what the writer takes.
    buf[0] = const_cast<char*>("crew");
    // Feeding the reader's array back with a new name in slot 0 renames the group and keeps its
    // members and GID.
    EXPECT_EQ(VEXOGroupSet(1, 1, "Team", buf.data()), 1);
    const std::string line = Line(sb.Read("/etc/group"), 2);
    // Either member order is accepted, since the reader's order is not fixed.
    EXPECT_TRUE(line == "crew:x:65537:nobody,alice,bob,nobody" || line == "crew:x:65537:nobody,bob,alice,nobody") << line;
}

}  // namespace
