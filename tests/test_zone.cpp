// Time zone files, the zone table and the file-sharing code pages.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "vexo_time.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

class ZoneTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The current TZ is saved here so that TearDown can restore it, or unset it if there was
        // none.
        if (const char* tz = getenv("TZ")) {
            hadTz_ = true;
            oldTz_ = tz;
        }
        // UTC0 gives the process zone an offset of zero, which is why the first test expects "0\n"
        // in clock_kernel_tz.
        setenv("TZ", "UTC0", 1);
        sb.Write("/usr/share/zoneinfo/Timezone/Berlin", "TZif-berlin");
        sb.Write("/usr/share/zoneinfo/Timezone/Tokyo", "TZif-tokyo");
        // Only Berlin has a tzlist entry, so setting Tokyo takes the path where /etc/TZ is skipped
        // and a syslog line is written.
        sb.Write("/usr/share/zoneinfo/Timezone/tzlist", "Berlin=\"CET-1CEST,M3.5.0,M10.5.0/3\"\n");
        // The table mixes valid rows with a comment line, a line without '=', and a "Honolulu "
        // key with a space before '='. VEXOZoneEnum is expected to list just Berlin, Tokyo and
        // Honolulu, while VEXOZoneSet refuses Honolulu, which has no zone file.
        sb.Write("/usr/share/zoneinfo/Timezone/tztable",
                 "# zone=description\nBerlin=\"(GMT+01:00) Berlin\"\nTokyo=\"(GMT+09:00) Tokyo\"\n"
                 "no equals sign here\nHonolulu =\"(GMT-10:00) Hawaii\"\n");
        // Tokyo is the starting zone, so a failed set can be detected by the timezone key still
        // reading Tokyo. VEXOZoneGet also reports need 6 for this value.
        sb.Write(SZF_VEXO_INFO, "timezone=\"Tokyo\"\n");
    }
    // tzset runs after the restore so that libc drops the UTC0 zone this fixture forced.
    void TearDown() override {
        if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // Reads one key of SZF_VEXO_INFO into a 128-byte buffer. Any result of 0 or below becomes
    // "<absent>", so a missing key can be compared like a value.
    std::string Key(const char* key) const {
        char value[128] = "";
        return VLIBFileGetKeyValue(SZF_VEXO_INFO, key, value, sizeof value, 0) > 0 ? value : "<absent>";
    }
    // Matches a substring against each syslog line, so tests only need part of a message.
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

// With UTC flag 1, one call writes all of these: the zone file copy, the tzlist value (quotes
// stripped, newline added), the clock file and the timezone key. Despite its name,
// VEXOZoneIsDayLightSaving returns the clock file's UTC flag here.
TEST_F(ZoneTest, SetInstallsTheZoneEverywhere) {
    ASSERT_EQ(1, VEXOZoneSet("Berlin", 1));
    EXPECT_EQ("TZif-berlin", sb.Read("/etc/localtime"));
    EXPECT_EQ("CET-1CEST,M3.5.0,M10.5.0/3\n", sb.Read("/etc/TZ"));
    EXPECT_EQ("ZONE=Timezone/Berlin\nUTC=true\nARC=false\n", sb.Read("/etc/sysconfig/clock"));
    // The clock file is written through a .tmp copy, and that copy must be gone once the call
    // succeeds.
    EXPECT_FALSE(sb.Exists("/etc/sysconfig/clock.tmp"));
    EXPECT_EQ("Berlin", Key("timezone"));
    EXPECT_EQ("0\n", sb.Read("/.sim/clock_kernel_tz"));  // the process zone, UTC here

    int utc = -1;
    ASSERT_EQ(0, VEXOZoneIsDayLightSaving(&utc));
    EXPECT_EQ(1, utc);
    // Setting the same zone with flag 0 rewrites only the UTC line, and the flag read back follows
    // it.
    ASSERT_EQ(1, VEXOZoneSet("Berlin", 0));
    EXPECT_EQ("ZONE=Timezone/Berlin\nUTC=false\nARC=false\n", sb.Read("/etc/sysconfig/clock"));
    ASSERT_EQ(0, VEXOZoneIsDayLightSaving(&utc));
    EXPECT_EQ(0, utc);
}

TEST_F(ZoneTest, LocaltimeIsReplacedWholeNeverWrittenThrough) {
    // A link at /etc/localtime (to another zone's file) is replaced, and that
    // zone file keeps its bytes.
    ASSERT_EQ(0, symlink(sb.P("/usr/share/zoneinfo/Timezone/Tokyo").c_str(), sb.P("/etc/localtime").c_str()));
    ASSERT_EQ(1, VEXOZoneSet("Berlin", 1));
    EXPECT_EQ("TZif-tokyo", sb.Read("/usr/share/zoneinfo/Timezone/Tokyo"));
    struct stat st;
    // lstat inspects the link path itself, not its target, so the result shows the symlink was
    // replaced by a regular 0644 file.
    ASSERT_EQ(0, lstat(sb.P("/etc/localtime").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ("TZif-berlin", sb.Read("/etc/localtime"));

    // A reader that has the old file open keeps reading it whole: the new one
    // is renamed into place, not truncated and rewritten in place.
    const int fd = open(sb.P("/etc/localtime").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, VEXOZoneSet("Tokyo", 1));
    char buf[32] = "";
    EXPECT_EQ(11, pread(fd, buf, sizeof buf - 1, 0));
    EXPECT_STREQ("TZif-berlin", buf);
    close(fd);
    EXPECT_EQ("TZif-tokyo", sb.Read("/etc/localtime"));
    // No copy is left beside it.
    DIR* dir = opendir(sb.P("/etc").c_str());
    ASSERT_NE(nullptr, dir);
    // Any entry in /etc whose name begins with "localtime", other than the file itself, would be a
    // leftover temporary copy.
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        EXPECT_TRUE(name == "localtime" || name.rfind("localtime", 0) != 0) << name;
    }
    closedir(dir);
}

// Tokyo has no tzlist entry, so /etc/TZ is not created. The zone copy, the clock file and the log
// line still happen, and the call returns 1.
TEST_F(ZoneTest, ZoneMissingFromTheShortListStillSets) {
    ASSERT_EQ(1, VEXOZoneSet("Tokyo", 0));
    EXPECT_EQ("TZif-tokyo", sb.Read("/etc/localtime"));
    EXPECT_FALSE(sb.Exists("/etc/TZ"));
    EXPECT_EQ("ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n", sb.Read("/etc/sysconfig/clock"));
    EXPECT_TRUE(SyslogHas("Failed to get the short zone [Tokyo]"));
}

// Each name is refused with VLIB_ERR_BAD_PARAM. The list covers an unknown name, an empty string,
// a dot path, a directory, a traversal path, a name with an embedded newline, the table's own
// files, a zone file missing from the table, and Honolulu.
TEST_F(ZoneTest, SetRefusesZonesThatAreNotFilesOfTheZoneDirectory) {
    sb.Write("/etc/secret", "not a zone");
    sb.Mkdir("/usr/share/zoneinfo/Timezone/Dir");
    sb.Write("/usr/share/zoneinfo/Timezone/Lonely", "TZif-not-in-the-table");
    // Only keys of tztable are zones: not its own files, not other files there.
    for (const char* zone : {"Atlantis", "", "..", "Dir", "../../../../etc/secret", "Berlin\nUTC=x", "tztable",
                             "tzlist", "Lonely", "Honolulu"}) {
        SCOPED_TRACE(zone);
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOZoneSet(zone, 1));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    EXPECT_TRUE(SyslogHas("stat [/usr/share/zoneinfo/Timezone/Atlantis] failed"));
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneSet(nullptr, 1));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    EXPECT_TRUE(SyslogHas("szZone input null"));
    // After all the refusals nothing has been written, the timezone key is still Tokyo, and no
    // tool was run.
    EXPECT_FALSE(sb.Exists("/etc/localtime"));
    EXPECT_FALSE(sb.Exists("/etc/TZ"));
    EXPECT_FALSE(sb.Exists("/etc/sysconfig/clock"));
    EXPECT_EQ("Tokyo", Key("timezone"));
    EXPECT_TRUE(sb.ToolCalls().empty());
}

TEST_F(ZoneTest, SetStopsWhenTheCopyOrTheClockFileFails) {
    // Nothing can be renamed over a directory at /etc/localtime.
    sb.Mkdir("/etc/localtime/x");
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneSet("Berlin", 1));
    EXPECT_EQ(VLIB_ERR_UNICODE, VLIBErrGet());
    EXPECT_TRUE(SyslogHas("copy [/usr/share/zoneinfo/Timezone/Berlin] to [/etc/localtime] failed"));
    EXPECT_FALSE(sb.Exists("/etc/sysconfig/clock"));
    EXPECT_EQ("Tokyo", Key("timezone"));
    // The child directory goes first because rmdir only removes empty directories.
    rmdir(sb.P("/etc/localtime/x").c_str());
    rmdir(sb.P("/etc/localtime").c_str());

    // No place for the clock file's copy.
    sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
    // An injected fault on the clock file's copy makes the set fail, and the existing clock file
    // keeps its old contents.
    sb.InjectFault("copy /etc/sysconfig/clock");
    EXPECT_EQ(-1, VEXOZoneSet("Berlin", 1));
    EXPECT_TRUE(SyslogHas("fopen SZF_CLOCK_TMP failed"));
    EXPECT_EQ("ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n", sb.Read("/etc/sysconfig/clock"));
}

TEST_F(ZoneTest, SetWaitsForNoBusyLock) {
    const int fd = open(sb.P("/tmp/lock/lock_vexoinfo").c_str(), O_RDWR | O_CREAT, 0644);
    // flock locks taken through different open files conflict even within one process. Holding
    // this lock makes both the set and the get fail at once rather than wait.
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_EQ(-1, VEXOZoneSet("Berlin", 1));
    EXPECT_TRUE(SyslogHas("lock file failed"));
    char buf[32];
    int need = 0;
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneGet(buf, sizeof buf, &need));
    EXPECT_EQ(VLIB_ERR_LOCK, VLIBErrGet());
    close(fd);
    // No localtime file exists, so the set stopped before copying anything.
    EXPECT_FALSE(sb.Exists("/etc/localtime"));
}

TEST_F(ZoneTest, GetFollowsTheSizeQueryRules) {
    int need = -1;
    // A size query passes a null buffer with size 0. It returns 0 and reports the value length
    // plus its terminator: "Tokyo" is 5 + 1 = 6.
    EXPECT_EQ(0, VEXOZoneGet(nullptr, 0, &need));
    EXPECT_EQ(6, need);
    char small[5] = "";
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneGet(small, sizeof small, &need));
    EXPECT_EQ(VLIB_ERR_BUFFER_TOO_SMALL, VLIBErrGet());
    char buf[6] = "";
    EXPECT_EQ(0, VEXOZoneGet(buf, sizeof buf, &need));
    EXPECT_STREQ("Tokyo", buf);

    // The unary + turns each captureless lambda into a function pointer, so the initializer list
    // holds a single type. Both calls are refused: a null buffer with a nonzero size, and a null
    // need pointer.
    for (auto call : {+[](int* n) { return VEXOZoneGet(nullptr, 4, n); },
                      +[](int*) { return VEXOZoneGet(nullptr, 0, nullptr); }}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, call(&need));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    // Once the key is gone, a size query returns -1 with need set to 0.
    sb.Write(SZF_VEXO_INFO, "other=\"1\"\n");
    EXPECT_EQ(-1, VEXOZoneGet(nullptr, 0, &need));
    EXPECT_EQ(0, need);
}

TEST_F(ZoneTest, ClockFlagNeedsTheUtcKey) {
    int utc = 7;
    // The value "TRUE" in upper case also reads as 1. Without a UTC key the call returns -1, sets
    // the flag to 0 and logs the failure.
    sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\nUTC=TRUE\n");
    EXPECT_EQ(0, VEXOZoneIsDayLightSaving(&utc));
    EXPECT_EQ(1, utc);
    sb.Write("/etc/sysconfig/clock", "ZONE=Timezone/Tokyo\n");
    EXPECT_EQ(-1, VEXOZoneIsDayLightSaving(&utc));
    EXPECT_EQ(0, utc);
    EXPECT_TRUE(SyslogHas("fail to get UTC"));
    EXPECT_EQ(-1, VEXOZoneIsDayLightSaving(nullptr));
}

TEST_F(ZoneTest, TableDescriptionsAndSizeQuery) {
    int need = 0;
    // Here need counts the terminator: sizeof the literal is 18 + 1 = 19. Note that a size query
    // returns 0, a successful copy returns 1, and an unknown zone returns -1 with need set to 0.
    EXPECT_EQ(0, VEXOZoneTableGet("Berlin", nullptr, 0, &need));
    EXPECT_EQ(int(sizeof "(GMT+01:00) Berlin"), need);
    char buf[64];
    EXPECT_EQ(1, VEXOZoneTableGet("Berlin", buf, sizeof buf, &need));
    EXPECT_STREQ("(GMT+01:00) Berlin", buf);
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneTableGet("Berlin", buf, 4, &need));
    EXPECT_EQ(VLIB_ERR_BUFFER_TOO_SMALL, VLIBErrGet());
    EXPECT_EQ(-1, VEXOZoneTableGet("Atlantis", buf, sizeof buf, &need));
    EXPECT_EQ(0, need);
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneTableGet(nullptr, buf, sizeof buf, &need));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

TEST_F(ZoneTest, EnumPacksPointersAndNames) {
    int need = 0;
    // need covers one pointer per name plus a null terminator, then the names themselves. That is
    // 4 pointers and 7 + 6 + 9 = 22 bytes, so 54 bytes with 8-byte pointers.
    ASSERT_EQ(0, VEXOZoneEnum(nullptr, 0, &need));
    const size_t names = sizeof "Berlin" + sizeof "Tokyo" + sizeof "Honolulu";
    ASSERT_EQ(int(4 * sizeof(char*) + names), need);

    // The block is rounded up to whole pointers: 54 / 8 + 1 = 7 pointers, or 56 bytes. The names
    // are packed at the end of the block, so Honolulu's terminator is byte 55.
    std::vector<char*> block(size_t(need) / sizeof(char*) + 1);
    const unsigned size = unsigned(block.size() * sizeof(char*));
    char** list = block.data();
    ASSERT_EQ(3, VEXOZoneEnum(list, size, &need));
    EXPECT_STREQ("Berlin", list[0]);
    EXPECT_STREQ("Tokyo", list[1]);
    EXPECT_STREQ("Honolulu", list[2]);
    EXPECT_EQ(nullptr, list[3]);
    const char* base = reinterpret_cast<const char*>(list);
    EXPECT_EQ(base + size, list[2] + sizeof "Honolulu");  // names end at the block's end

    VLIBErrSet(0);
    // One byte less than need is too small, and a null list with a nonzero size is a bad
    // parameter.
    EXPECT_EQ(-1, VEXOZoneEnum(list, unsigned(need - 1), &need));
    EXPECT_EQ(VLIB_ERR_BUFFER_TOO_SMALL, VLIBErrGet());
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneEnum(nullptr, 8, &need));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());

    // A description longer than any line buffer yields one name, not two.
    sb.Write("/usr/share/zoneinfo/Timezone/tztable", "Long=\"" + std::string(300, 'x') + "=y\"\n");
    EXPECT_EQ(0, VEXOZoneEnum(nullptr, 0, &need));
    EXPECT_EQ(int(2 * sizeof(char*) + sizeof "Long"), need);

    // Without tztable the enumeration fails with VLIB_ERR_OPEN.
    unlink(sb.P("/usr/share/zoneinfo/Timezone/tztable").c_str());
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOZoneEnum(nullptr, 0, &need));
    EXPECT_EQ(VLIB_ERR_OPEN, VLIBErrGet());
}

TEST_F(ZoneTest, CodePagesPairWindowsWithApple) {
    // Each case sets a kind and index and checks both stored code pages. Kind 1 maps index 3 to
    // 850/1850, 0 to 8/8 and 14 to 1253/11253. Indexes 15 and 19, and kinds 4 and 8, are refused.
    const struct {
        int kind;
        unsigned index;
        const char* smb;    // nullptr: refused
        const char* apple;
    } cases[] = {
        {1, 3, "850", "1850"}, {1, 0, "8", "8"}, {1, 14, "1253", "11253"}, {1, 15, nullptr, nullptr},
        {1, 19, nullptr, nullptr}, {4, 3, nullptr, nullptr}, {8, 3, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.index));
        // The file is reset before each case, so a refused case shows up as codepage still reading
        // 437.
        sb.Write(SZF_VEXO_INFO, "codepage=\"437\"\ncodepage_apple=\"1437\"\n");
        VLIBErrSet(0);
        if (c.smb) {
            EXPECT_EQ(1, VEXOCodePageSet(c.kind, c.index));
            EXPECT_EQ(c.smb, Key("codepage"));
            EXPECT_EQ(c.apple, Key("codepage_apple"));
        } else {
            EXPECT_EQ(-1, VEXOCodePageSet(c.kind, c.index));
            EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
            EXPECT_EQ("437", Key("codepage"));
        }
    }
}

TEST_F(ZoneTest, CodePageReadsBySettingKind) {
    sb.Write(SZF_VEXO_INFO, "codepage=\"1850\"\ncodepage_mediaservice=\"932\"\n");
    int index = -1;
    // Kind 1 reads codepage: the stored value 1850 maps back to index 3, the same index that sets
    // 850/1850. Kind 8 reads codepage_mediaservice, where 932 gives 7.
    EXPECT_EQ(1, VEXOCodePageGet(1, &index));
    EXPECT_EQ(3, index);
    EXPECT_EQ(1, VEXOCodePageGet(8, &index));
    EXPECT_EQ(7, index);
    for (int kind : {2, 3, 4, 0}) {
        SCOPED_TRACE(kind);
        VLIBErrSet(0);
        EXPECT_EQ(-1, VEXOCodePageGet(kind, &index));
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    VLIBErrSet(0);
    EXPECT_EQ(-1, VEXOCodePageGet(1, nullptr));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());

    // Holding lock_smb makes both the get and the set fail, and codepage keeps its value.
    const int fd = open(sb.P("/tmp/lock/lock_smb").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_EQ(-1, VEXOCodePageGet(1, &index));
    EXPECT_EQ(-1, VEXOCodePageSet(1, 3));
    close(fd);
    EXPECT_EQ("1850", Key("codepage"));
}

}  // namespace
