// USB backup task control: cancelling the task through its pid file, the
// status predicates and the list of shares the backup copies.
#include <signal.h>
#include <sys/file.h>

#include <cstring>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "vexo_usbbkp.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// Tests the USB backup task controls and the share list against a sandboxed settings file and a
// simulated process and signal table. UsbBkpTaskTest seeds the shared backup record with Seed,
// calls one control or predicate, then reads back the record with Record and the sent signals with
// Signals, so each case checks both the return code and the side effects. UsbBkpSharesTest writes
// maxshares and usbbkpshares into the settings file. It fetches the list as a caller must, with a
// size query before the real call, and checks what Set, Delete and Rename write back.
const char kInfo[] = "/etc/vexoinfo.conf";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class UsbBkpTaskTest : public SandboxTest {
protected:
    // Writes a record with the given flags and device, with value1 fixed at 7 so tests can see it
    // survive. The struct is zeroed and strncpy copies at most size-1 bytes, so szDev stays
    // terminated even when the name fills it.
    void Seed(unsigned flags, const char* dev) {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        info.flags = flags;
        info.value1 = 7;
        strncpy(info.szDev, dev, sizeof info.szDev - 1);
        ASSERT_EQ(0, VEXOUSBSetBackupInfo(&info));
    }
    // Reads the record into a zeroed struct; a failed read is reported through EXPECT and the
    // zeroes are returned.
    VEXOUSBBKPINFO Record() {
        VEXOUSBBKPINFO info;
        memset(&info, 0, sizeof info);
        EXPECT_EQ(0, VEXOUSBGetBackupInfo(&info));
        return info;
    }
    // Each line of the simulated signal log reads "pid signal", one per kill attempt, with signal
    // 0 being the existence check.
    std::vector<std::string> Signals() const { return SplitLines(sb.Read("/.sim/signals")); }
};

// ---- Cancelling the backup task --------------------------------------------------

TEST_F(UsbBkpTaskTest, CancelTask) {
    const std::string usr1 = std::to_string(SIGUSR1), usr2 = std::to_string(SIGUSR2);
    struct Case {
        const char* pidFile;  // nullptr: no pid file
        const char* processes;
        int how, rc, err;
        unsigned flags;  // after; the record starts with 0x03
        std::vector<std::string> signals;
    } cases[] = {
        {nullptr, "", 1, 0, 0, 0x01, {}},
        {"0\n", "0\n", 1, -1, VLIB_ERR_BAD_PARAM, 0x03, {}},
        {"1\n", "1\n", 1, -1, VLIB_ERR_BAD_PARAM, 0x03, {}},
        {"-4321\n", "4321\n", 1, -1, VLIB_ERR_BAD_PARAM, 0x03, {}},
        {"junk\n", "", 1, -1, VLIB_ERR_BAD_PARAM, 0x03, {}},
        // A task that is gone leaves a stale running flag behind.
        {"4321\n", "", 1, 0, 0, 0x01, {"4321 0"}},
        {"4321\n", "4321\n", 1, 0, 0, 0x03, {"4321 0", "4321 " + usr1}},
        {" 4321\n", "4321\n", 7, 0, 0, 0x03, {"4321 0", "4321 " + usr1}},
        {"4321\n", "4321\n", 0, 0, 0, 0x03, {"4321 0", "4321 " + usr2}},
        // Alive but not ours to signal.
        {"4321\n", "4321 EPERM\n", 1, -1, VLIB_ERR_SYSCALL, 0x03, {"4321 0", "4321 " + usr1}},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.pidFile ? c.pidFile : "(none)") + " how " + std::to_string(c.how);
        Seed(0x03, "sdb");
        sb.Write("/.sim/signals", "");
        sb.Write("/.sim/processes", c.processes);
        if (c.pidFile) sb.Write(SZF_USBBKP_PID, c.pidFile);
        else unlink(sb.P(SZF_USBBKP_PID).c_str());
        // The error code is reset first, so a value left by an earlier case cannot satisfy the
        // check.
        VLIBErrSet(0);
        // A missing pid file succeeds and clears 0x02. A pid of 0, 1, a negative pid or junk is
        // refused with BAD_PARAM before any signal and leaves the flags alone. A pid missing from
        // the process table gets only the signal-0 probe and clears 0x02. A live pid gets the
        // probe, then SIGUSR1 for any non-zero how (1 or 7) or SIGUSR2 for 0, and leading blanks
        // in the file are accepted. EPERM fails with SYSCALL after both attempts.
        EXPECT_EQ(c.rc, USBBKPCancelTask(c.how)) << what;
        if (c.rc < 0) {
            EXPECT_EQ(c.err, VLIBErrGet()) << what;
        }
        EXPECT_EQ(c.flags, Record().flags) << what;
        EXPECT_EQ(c.signals, Signals()) << what;
    }
}

TEST_F(UsbBkpTaskTest, ClearStatusClearsOnlyItsBits) {
    Seed(0x63, "sdb");
    // Clearing 0x22 from 0x63 gives 0x41: bits 0x20 and 0x02 go, 0x40 and 0x01 stay, and the
    // device and value1 are left as they were.
    ASSERT_EQ(0, USBBKPIClearStatus(0x22));
    const VEXOUSBBKPINFO info = Record();
    EXPECT_EQ(0x41u, info.flags);
    EXPECT_STREQ("sdb", info.szDev);
    EXPECT_EQ(7, info.value1);
}

// ---- Status predicates --------------------------------------------------------------

TEST_F(UsbBkpTaskTest, IsBackingUp) {
    struct Case { unsigned flags; const char* recDev; const char* dev; int rc; } cases[] = {
        {0x03, "sdb", "sdb", 1},
        {0x01, "sdb", "sdb", 0},
        {0x02, "sdb", "sdb", 0},      // the name is not valid off line
        {0x03, "sdb", "sdc", 0},
        {0x03, "sdb", "sdb1", 0},
        {0x03, "sdb", "sd", 0},
    };
    for (const auto& c : cases) {
        Seed(c.flags, c.recDev);
        // A result of 1 needs both 0x01 and 0x02 and an exact name match; "sdb1" and "sd" fail
        // even though one extends the record's name and the other is its prefix.
        EXPECT_EQ(c.rc, USBBKPIsBackingUp(c.dev)) << c.flags << " " << c.dev;
    }
}

TEST_F(UsbBkpTaskTest, DeviceArgumentsMustBeDiskNames) {
    // "sdabcdef" would match the record's 7-character "sdabcde" once cut.
    Seed(0x03, "sdabcde");
    // Null, over-long, path-form, empty, dash-led and upper-case names all fail with BAD_PARAM.
    // SetFormatting refuses them too, so the record keeps 0x03, while the seven-character name
    // itself still works.
    for (const char* dev : {static_cast<const char*>(nullptr), "sdabcdef", "/dev/sdabcde", "", "-sdb", "SDB"}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, USBBKPIsBackingUp(dev)) << (dev ? dev : "NULL");
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
        EXPECT_EQ(-1, USBBKPSetFormatting(dev, 1)) << (dev ? dev : "NULL");
    }
    EXPECT_EQ(0x03u, Record().flags);
    EXPECT_EQ(1, USBBKPIsBackingUp("sdabcde"));
}

TEST_F(UsbBkpTaskTest, SetFormatting) {
    struct Case { unsigned flags; const char* recDev; const char* dev; int on; unsigned after; } cases[] = {
        {0x01, "sdb", "sdb", 1, 0x21},
        {0x21, "sdb", "sdb", 0, 0x01},
        {0x63, "sdb", "sdb", 0, 0x43},
        {0x03, "sdb", "sdb", 1, 0x03},  // a running backup keeps its disk
        {0x23, "sdb", "sdb", 0, 0x03},
        {0x01, "sdb", "sdc", 1, 0x01},  // not the on-line backup disk
        {0x00, "sdb", "sdb", 1, 0x00},
    };
    for (const auto& c : cases) {
        Seed(c.flags, c.recDev);
        // In this table 0x20 is set only when the record has 0x01 without 0x02 and names the same
        // disk, as in 0x01 to 0x21. Clearing removes only 0x20, so 0x63 becomes 0x43 and 0x23
        // becomes 0x03 despite the running bit. Each call returns 0 even when nothing changes.
        EXPECT_EQ(0, USBBKPSetFormatting(c.dev, c.on)) << c.flags << " " << c.dev << " " << c.on;
        const VEXOUSBBKPINFO info = Record();
        EXPECT_EQ(c.after, info.flags) << c.flags << " " << c.dev << " " << c.on;
        EXPECT_STREQ(c.recDev, info.szDev);
        EXPECT_EQ(7, info.value1);
    }
}

TEST_F(UsbBkpTaskTest, IsAnyBackupDiskOnLine) {
    char name[8];
    // Sizes below 8 are refused; 8 bytes hold the longest seven-character name plus its
    // terminator.
    for (int size : {7, 0, -1}) {
        VLIBErrSet(0);
        EXPECT_EQ(-1, USBBKPIsAnyBackupDiskOnLine(name, size)) << size;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
    }
    // A null buffer is refused even with a valid size.
    EXPECT_EQ(-1, USBBKPIsAnyBackupDiskOnLine(nullptr, 8));

    Seed(0x02, "sdb");
    // Without 0x01 nothing counts as on line and 0 comes back, whatever name is stored.
    EXPECT_EQ(0, USBBKPIsAnyBackupDiskOnLine(name, sizeof name));
    // The longest name fits the smallest buffer allowed.
    Seed(0x01, "sdabcde");
    // Filling with 'x' first makes the string check below also prove that the copy was terminated.
    memset(name, 'x', sizeof name);
    EXPECT_EQ(1, USBBKPIsAnyBackupDiskOnLine(name, sizeof name));
    EXPECT_STREQ("sdabcde", name);
    // A record that names no disk is not handed out.
    Seed(0x01, "../x");
    // The stored name is checked like an argument, so "../x" gives BAD_PARAM even though the
    // record is on line.
    EXPECT_EQ(-1, USBBKPIsAnyBackupDiskOnLine(name, sizeof name));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

TEST_F(UsbBkpTaskTest, PredicatesFailWhenTheRecordCannotBeRead) {
    Seed(0x03, "sdb");
    // With the IPC fault every read of the record fails. IsAnyBackupDiskOnLine reports EXEC, the
    // other two return -1, and the failure is logged with the device name.
    sb.InjectFault("ipc.semop");
    char name[16];
    VLIBErrSet(0);
    EXPECT_EQ(-1, USBBKPIsAnyBackupDiskOnLine(name, sizeof name));
    EXPECT_EQ(VLIB_ERR_EXEC, VLIBErrGet());
    EXPECT_EQ(-1, USBBKPIsBackingUp("sdb"));
    EXPECT_EQ(-1, USBBKPSetFormatting("sdb", 1));
    bool logged = false;
    for (const auto& l : sb.SyslogLines())
        if (Has(l, "VEXOUSBGetBackupInfo() failed. szDevName=[sdb]")) logged = true;
    EXPECT_TRUE(logged);
}

// ---- Share list ----------------------------------------------------------------------

class UsbBkpSharesTest : public SandboxTest {
protected:
    // The file holds only maxshares and, when shares is not null, usbbkpshares. A null shares
    // leaves the key out entirely, which is a different case from an empty value.
    void Info(const std::string& maxShares, const char* shares) {
        std::string text = "maxshares=\"" + maxShares + "\"\n";
        if (shares) text += std::string("usbbkpshares=\"") + shares + "\"\n";
        sb.Write(kInfo, text);
    }
    // The list as the share writer reads it: a size query, then the names.
    std::vector<std::string> Get() {
        // needed starts at -5 to show that the size query overwrites it. A count of 0 skips the
        // second call, and buf_ is sized exactly to needed so the layout seen is the real one.
        int needed = -5;
        const int n = USBBKPGetBackupShares(nullptr, 0, &needed);
        EXPECT_GE(n, 0);
        if (n <= 0) return {};
        buf_.assign(size_t(needed), 0);
        // The same needed is passed back both as the size and as the out-parameter, and the count
        // must match the query.
        EXPECT_EQ(n, USBBKPGetBackupShares(Names(), needed, &needed));
        // The returned strings are copies, but Names() keeps pointing into buf_ for later Delete
        // and Rename calls until the next Get reassigns it.
        return std::vector<std::string>(Names(), Names() + n);
    }
    // Views the start of buf_ as the pointer array that heads the packed list.
    char** Names() { return reinterpret_cast<char**>(buf_.data()); }
    std::string Listed() {
        const std::string text = sb.Read(kInfo);
        // Returns the usbbkpshares line without its newline, or "(absent)", so tests compare the
        // exact written value.
        const size_t at = text.find("usbbkpshares=");
        return at == std::string::npos ? "(absent)" : text.substr(at, text.find('\n', at) - at);
    }
    // Holds the packed list from Get until the Delete or Rename calls that take Names().
    std::vector<char> buf_;
};

TEST_F(UsbBkpSharesTest, GetPacksNamesFromTheEndOfAnExactBuffer) {
    Info("10", ",public,,my music,");
    // Each name costs one USBBKP_SHARE_SLOT-byte slot plus one pointer. ",public,,my music,"
    // yields two names because empty items are dropped, so needed is 2 * perName.
    const int perName = USBBKP_SHARE_SLOT + int(sizeof(char*));
    int needed = 0;
    ASSERT_EQ(2, USBBKPGetBackupShares(nullptr, 0, &needed));
    ASSERT_EQ(2 * perName, needed);

    std::vector<char> buf(static_cast<size_t>(needed), '\0');
    char** names = reinterpret_cast<char**>(buf.data());
    int again = 12345;  // the caller's old value does not add up
    ASSERT_EQ(2, USBBKPGetBackupShares(names, needed, &again));
    EXPECT_EQ(needed, again);
    // Pointers fill the front and slots fill from the back: the first name sits in the last slot
    // and the second one slot lower, so in an exact buffer the two regions meet with no gap.
    EXPECT_EQ(names[0], buf.data() + needed - USBBKP_SHARE_SLOT);
    EXPECT_EQ(names[1], buf.data() + needed - 2 * USBBKP_SHARE_SLOT);
    EXPECT_STREQ("public", names[0]);
    EXPECT_STREQ("my music", names[1]);

    VLIBErrSet(0);
    // A buffer one byte short fails with BUFFER_TOO_SMALL.
    EXPECT_EQ(-1, USBBKPGetBackupShares(names, needed - 1, &again));
    EXPECT_EQ(VLIB_ERR_BUFFER_TOO_SMALL, VLIBErrGet());
}

TEST_F(UsbBkpSharesTest, LongestNameFitsItsSlot) {
    // slot-1 characters plus the terminator fill a slot exactly.
    const std::string longest(USBBKP_SHARE_SLOT - 1, 'n');
    Info("1", longest.c_str());
    EXPECT_EQ(std::vector<std::string>{longest}, Get());
    // One byte more would run into the next slot or the pointers.
    const std::string tooLong(USBBKP_SHARE_SLOT, 'n');
    Info("2", tooLong.c_str());
    int needed = 0;
    VLIBErrSet(0);
    // The over-long name already fails at the size query, with BAD_PARAM.
    EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 0, &needed));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

TEST_F(UsbBkpSharesTest, GetWithoutListOrWithBadSettings) {
    int needed = 9;
    Info("10", nullptr);
    // An absent key and an empty value both mean zero shares, and needed is set to 0 rather than
    // left at 9.
    EXPECT_EQ(0, USBBKPGetBackupShares(nullptr, 0, &needed));
    EXPECT_EQ(0, needed);
    Info("10", "");
    EXPECT_EQ(0, USBBKPGetBackupShares(nullptr, 0, &needed));

    // maxshares must be a plain positive number. Negatives, zero, letters, trailing junk, the
    // empty string and 123456 all give BAD_PARAM.
    struct Case { const char* max; int err; } cases[] = {
        {"-1", VLIB_ERR_BAD_PARAM}, {"0", VLIB_ERR_BAD_PARAM}, {"abc", VLIB_ERR_BAD_PARAM},
        {"5x", VLIB_ERR_BAD_PARAM}, {"", VLIB_ERR_BAD_PARAM},  {"123456", VLIB_ERR_BAD_PARAM},
    };
    for (const auto& c : cases) {
        Info(c.max, "public");
        VLIBErrSet(0);
        EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 0, &needed)) << c.max;
        EXPECT_EQ(c.err, VLIBErrGet()) << c.max;
    }
    sb.Write(kInfo, "usbbkpshares=\"public\"\n");
    // Without any maxshares key the query fails as well.
    EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 0, &needed));
    // The list may not outgrow what maxshares allows.
    Info("1", (std::string(300, 'a') + "," + std::string(300, 'b')).c_str());
    EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 0, &needed));

    char* one[1];
    VLIBErrSet(0);
    // A null needed, a null list with a non-zero size and a list with size 0 all return -1; the
    // BAD_PARAM check that follows sees the code of the last call.
    EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 0, nullptr));
    EXPECT_EQ(-1, USBBKPGetBackupShares(nullptr, 8, &needed));
    EXPECT_EQ(-1, USBBKPGetBackupShares(one, 0, &needed));
    EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
}

TEST_F(UsbBkpSharesTest, SetWritesTheNonEmptyNamesUnderTheSettingsLock) {
    Info("10", "old");
    char empty[] = "";
    char* list[] = {const_cast<char*>("public"), nullptr, empty, const_cast<char*>("my music")};
    // Null and empty entries are skipped and the rest are joined with commas in order; the file's
    // other keys, here maxshares, are kept.
    ASSERT_EQ(0, USBBKPSetBackupShares(list, 4));
    EXPECT_EQ("usbbkpshares=\"public,my music\"", Listed());
    EXPECT_TRUE(Has(sb.Read(kInfo), "maxshares=\"10\"\n"));

    // A count of 0 writes an empty value rather than removing the key.
    ASSERT_EQ(0, USBBKPSetBackupShares(list, 0));
    EXPECT_EQ("usbbkpshares=\"\"", Listed());

    // A name that would split or end the value is refused; nothing is written.
    for (const char* bad : {"a,b", "a\"b", "a\nb"}) {
        char* badList[] = {const_cast<char*>("public"), const_cast<char*>(bad)};
        VLIBErrSet(0);
        // Each refusal leaves the empty value from the previous write, so not even the valid
        // "public" gets written.
        EXPECT_EQ(-1, USBBKPSetBackupShares(badList, 2)) << bad;
        EXPECT_EQ(VLIB_ERR_BAD_PARAM, VLIBErrGet());
        EXPECT_EQ("usbbkpshares=\"\"", Listed());
    }
    // A null list with a non-zero count fails.
    EXPECT_EQ(-1, USBBKPSetBackupShares(nullptr, 1));

    // Another process holds the settings file's lock for the whole timeout.
    vexo::test::LockHolder other(sb.P("/tmp/lock/lock_vexoinfo"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    EXPECT_EQ(-1, USBBKPSetBackupShares(list, 4));
    other.Stop();
    EXPECT_EQ("usbbkpshares=\"\"", Listed());
}

TEST_F(UsbBkpSharesTest, DeleteBlanksTheFirstMatchInAnyCase) {
    Info("10", "public,music,Public");
    std::vector<std::string> names = Get();
    ASSERT_EQ(3u, names.size());
    // "PUBLIC" blanks the first match ignoring case, index 0, in the caller's array and rewrites
    // the list from the remaining non-empty entries, so the later "Public" survives.
    ASSERT_EQ(0, USBBKPDeleteBackupShare(Names(), 3, "PUBLIC"));
    EXPECT_EQ("usbbkpshares=\"music,Public\"", Listed());
    // The array keeps the blank: the next delete on it does not write it back.
    ASSERT_EQ(0, USBBKPDeleteBackupShare(Names(), 3, "music"));
    EXPECT_EQ("usbbkpshares=\"Public\"", Listed());

    // Not listed: nothing is written.
    sb.Write(kInfo, "usbbkpshares=\"Public\"\n# mine\n");
    // No match means no write at all: the file, comment line included, stays byte-for-byte the
    // same.
    EXPECT_EQ(0, USBBKPDeleteBackupShare(Names(), 3, "video"));
    EXPECT_EQ("usbbkpshares=\"Public\"\n# mine\n", sb.Read(kInfo));
}

TEST_F(UsbBkpSharesTest, DeleteOfPublicFromALowerCaseList) {
    Info("10", "public,music");
    Get();
    // "Public" matches the lower-case "public". The following Get reads the list back from the
    // file to confirm that only "music" is left.
    ASSERT_EQ(0, USBBKPDeleteBackupShare(Names(), 2, "Public"));
    EXPECT_EQ("usbbkpshares=\"music\"", Listed());
    EXPECT_EQ(std::vector<std::string>{"music"}, Get());
}

TEST_F(UsbBkpSharesTest, RenameRewritesAndLeavesTheArrayAsItWas) {
    Info("10", "public,music");
    Get();
    char* const before = Names()[1];
    // The old name is matched ignoring case and the file gets the new name in its place. The array
    // keeps the same pointer and the old text.
    ASSERT_EQ(0, USBBKPRenameBackupShare(Names(), 2, "MUSIC", "songs"));
    EXPECT_EQ("usbbkpshares=\"public,songs\"", Listed());
    EXPECT_EQ(before, Names()[1]);
    EXPECT_STREQ("music", Names()[1]);

    const std::string text = sb.Read(kInfo);
    // An unknown old name and a count of 0 both return 0 and leave the file identical.
    EXPECT_EQ(0, USBBKPRenameBackupShare(Names(), 2, "video", "films"));
    EXPECT_EQ(0, USBBKPRenameBackupShare(Names(), 0, "public", "films"));
    EXPECT_EQ(text, sb.Read(kInfo));
    // The new name is written only when it is a share name.
    EXPECT_EQ(-1, USBBKPRenameBackupShare(Names(), 2, "public", "a,b"));
    EXPECT_EQ(text, sb.Read(kInfo));
}

TEST_F(UsbBkpSharesTest, BadArgumentsOfDeleteAndRename) {
    Info("10", "public");
    Get();
    char** names = Names();
    // Every call runs while the array is being initialized, so all of them happen before the
    // syslog snapshot below. Each expected text is matched exactly as the code logs it.
    struct Case { int rc; const char* log; } cases[] = {
        {USBBKPDeleteBackupShare(nullptr, 1, "public"), "pszList shouldn't be NULL"},
        {USBBKPDeleteBackupShare(names, 1, nullptr), "szDeleteShare shouldn't be NULL"},
        {USBBKPDeleteBackupShare(names, 0, "public"), "cbElements should be greater than 0"},
        {USBBKPRenameBackupShare(nullptr, 1, "public", "x"), "pszList shouldn't be NULL"},
        {USBBKPRenameBackupShare(names, 1, nullptr, "x"), "szOldShare shouldn't be NULL"},
        {USBBKPRenameBackupShare(names, 1, "public", nullptr), "szOldShare shouldn't be NULL"},
        {USBBKPRenameBackupShare(names, -1, "public", "x"), "cbElements should be grater than 0"},
    };
    const std::vector<std::string> log = sb.SyslogLines();
    for (const auto& c : cases) {
        EXPECT_EQ(-1, c.rc) << c.log;
        bool logged = false;
        for (const auto& l : log)
            if (Has(l, c.log)) logged = true;
        EXPECT_TRUE(logged) << c.log;
    }
    // None of the failed calls changed the stored list.
    EXPECT_EQ("usbbkpshares=\"public\"", Listed());
}

}  // namespace
