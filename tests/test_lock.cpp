#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <string>

#include "platform.h"
#include "lockholder.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_lock.h"

using vexo::test::SandboxTest;

namespace {

const char* const kInfo = "/tmp/lock/lock_vexoinfo";
const char* const kPw = "/tmp/lock/lock_pw";
const char* const kGr = "/tmp/lock/lock_gr";
const char* const kSmb = "/tmp/lock/lock_smb";

using vexo::test::ProbeFromChild;
using HolderProcess = vexo::test::LockHolder;

const VLIBFILELOCK& Row(unsigned int bit) {
    const VLIBFILELOCK* row = VLIBLockTable;
    while (row->idBit && row->idBit != bit) ++row;
    return *row;
}

class LockTest : public SandboxTest {
protected:
    bool FreeForExclusive(const char* logical) { return ProbeFromChild(sb.P(logical), LOCK_EX); }
    bool FreeForShared(const char* logical) { return ProbeFromChild(sb.P(logical), LOCK_SH); }
};

}  // namespace

TEST_F(LockTest, TableHoldsEveryFileInRequestOrder) {
    const struct { const char* path; unsigned int bit; } want[] = {
        {"/tmp/lock/lock_vexoinfo", 0x800}, {"/tmp/lock/lock_pw", 0x10},
        {"/tmp/lock/lock_gr", 0x20}, {"/tmp/lock/lock_rc", 0x80},
        {"/tmp/lock/lock_host", 0x100}, {"/tmp/lock/lock_smb", 0x40},
        {"/tmp/lock/lock_exports", 0x200}, {"/tmp/lock/lock_nw", 0x400},
        {"/tmp/lock/lock_apple", 0x1000}, {"/tmp/lock/lock_snmp", 0x2000},
        {"/tmp/lock/lock_win", 0x4000}, {"/tmp/lock/lock_tapebkp", 0x8000},
        {"/tmp/lock/lock_connect", 0x10000}, {"/tmp/lock/lock_usbidmap", 0x20000},
        {"/tmp/lock/lock_duseruid", 0x40000}, {"/tmp/lock/lock_dusergid", 0x80000},
        {"/tmp/lock/lock_fstab", 0x100000}, {"/tmp/lock/lock_hotswap", 0x200000},
    };
    size_t i = 0;
    for (const VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row, ++i) {
        ASSERT_LT(i, sizeof want / sizeof want[0]);
        EXPECT_STREQ(row->szPath, want[i].path);
        EXPECT_EQ(row->idBit, want[i].bit);
        EXPECT_EQ(row->pFile, nullptr);
        EXPECT_EQ(row->nRef, 0);
    }
    EXPECT_EQ(i, sizeof want / sizeof want[0]);
}

TEST_F(LockTest, NestedRequestsCountAndPartialReleasesKeepTheRest) {
    // 0x35 is pw (0x10) and gr (0x20) with the operation 5; 0x15 is pw alone.
    ASSERT_EQ(ErrVLIBFileLock(0x35, 5), 0);
    for (const char* f : {kPw, kGr}) {
        EXPECT_FALSE(FreeForExclusive(f)) << f;
        EXPECT_TRUE(FreeForShared(f)) << f;
    }
    EXPECT_TRUE(FreeForExclusive(kSmb));

    FILE* pwStream = Row(0x10).pFile;
    ASSERT_EQ(ErrVLIBFileLock(0x15, 5), 0);
    EXPECT_EQ(Row(0x10).nRef, 2);
    EXPECT_EQ(Row(0x20).nRef, 1);
    EXPECT_EQ(Row(0x10).pFile, pwStream);  // counted, file not opened again

    ASSERT_EQ(ErrVLIBFileLock(0x65, 5), 0);  // gr again, smb new
    EXPECT_EQ(Row(0x20).nRef, 2);
    EXPECT_EQ(Row(0x40).nRef, 1);

    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x10), 0);
    EXPECT_FALSE(FreeForExclusive(kPw));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x10), 0);
    EXPECT_TRUE(FreeForExclusive(kPw));
    EXPECT_EQ(Row(0x10).pFile, nullptr);

    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x60), 0);  // gr 2 -> 1, smb 1 -> free
    EXPECT_FALSE(FreeForExclusive(kGr));
    EXPECT_TRUE(FreeForExclusive(kSmb));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x20), 0);
    EXPECT_TRUE(FreeForExclusive(kGr));
    // Rows not held are passed over.
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x3FFFF0), 0);
}

TEST_F(LockTest, SharedThenExclusiveFailsAtOnceAndKeepsTheSharedLock) {
    // Whatever operation bits took the shared lock or ask for the exclusive
    // one. The request also names pw, which comes first in table order: the
    // pass opens and locks it before it meets smb, and must give it back.
    const struct { unsigned int held, asked; } cases[] = {
        {0x45, 0x56}, {0x41, 0x56}, {0x45, 0x52}, {0x41, 0x52},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        SCOPED_TRACE(c.asked);
        ASSERT_EQ(ErrVLIBFileLock(c.held, 5), 0);
        VLIBErrSet(0);
        EXPECT_EQ(ErrVLIBFileLock(c.asked, -1), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
        EXPECT_EQ(Row(0x40).nRef, 1);
        EXPECT_EQ(Row(0x40).mode, int(c.held & 0xF));
        EXPECT_EQ(Row(0x10).pFile, nullptr);
        EXPECT_EQ(Row(0x10).nRef, 0);
        EXPECT_TRUE(FreeForShared(kSmb));
        EXPECT_FALSE(FreeForExclusive(kSmb));
        EXPECT_TRUE(FreeForExclusive(kPw));
        EXPECT_EQ(VLIBErrVLIBFileUnlock(0x40), 0);
        EXPECT_TRUE(FreeForExclusive(kSmb));
    }
    // The main settings file as the system asks for it.
    ASSERT_EQ(ErrVLIBFileLock(0x805, 5), 0);
    EXPECT_EQ(ErrVLIBFileLock(0x806, 5), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(Row(0x800).nRef, 1);
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
}

TEST_F(LockTest, ExclusiveThenSharedSucceedsAndStaysExclusive) {
    ASSERT_EQ(ErrVLIBFileLock(0x806, 5), 0);
    ASSERT_EQ(ErrVLIBFileLock(0x805, 5), 0);
    EXPECT_EQ(Row(0x800).nRef, 2);
    EXPECT_EQ(Row(0x800).mode, 6);
    EXPECT_FALSE(FreeForShared(kInfo));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
    EXPECT_FALSE(FreeForShared(kInfo));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
    EXPECT_TRUE(FreeForExclusive(kInfo));
}

TEST_F(LockTest, UnknownBitAndBadOperationFail) {
    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileLock(0x400006, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    // Known rows of such a request are given back after every pass.
    EXPECT_EQ(ErrVLIBFileLock(0x400856, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    for (unsigned int bit : {0x800u, 0x10u, 0x40u}) EXPECT_EQ(Row(bit).pFile, nullptr) << bit;
    EXPECT_TRUE(FreeForExclusive(kInfo));

    // No operation, both at once, non-blocking alone, or an unlock: refused
    // rather than spinning (with -1) or "holding" an unlocked file.
    for (unsigned int op : {0x0u, 0x3u, 0x4u, 0x8u}) {
        VLIBErrSet(0);
        EXPECT_EQ(ErrVLIBFileLock(0x800 | op, -1), -1) << op;
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM) << op;
        EXPECT_EQ(Row(0x800).pFile, nullptr);
    }
}

TEST_F(LockTest, MissingLockDirectoryAndFilesAreCreated) {
    ASSERT_EQ(vexo::RunShell("rm -rf " + vexo::ShellWord(sb.P("/tmp/lock"))), 0);
    ASSERT_EQ(ErrVLIBFileLock(0x806, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(sb.P("/tmp/lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    for (const VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        ASSERT_EQ(stat(sb.P(row->szPath).c_str(), &st), 0) << row->szPath;
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
    EXPECT_FALSE(FreeForExclusive(kInfo));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);

    // A missing file alone is made again too.
    ASSERT_EQ(unlink(sb.P(kSmb).c_str()), 0);
    ASSERT_EQ(ErrVLIBFileLock(0x46, 0), 0);
    EXPECT_TRUE(sb.Exists(kSmb));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x40), 0);
}

TEST_F(LockTest, InitFailuresGiveTheirCodes) {
    ASSERT_EQ(vexo::RunShell("rm -rf " + vexo::ShellWord(sb.P("/tmp/lock"))), 0);
    sb.Write("/tmp/lock", "not a directory");
    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileLockInit(), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_CREATE);
    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileLock(0x806, 5), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_CREATE);

    ASSERT_EQ(unlink(sb.P("/tmp/lock").c_str()), 0);
    sb.Mkdir("/tmp/lock/lock_gr");  // a directory where a lock file belongs
    VLIBErrSet(0);
    EXPECT_EQ(VLIBFileLockInit(), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_TRUE(sb.Exists(kPw));  // rows before it were made
}

TEST_F(LockTest, LockHeldByAnotherProcessTimesOut) {
    ASSERT_EQ(VLIBFileLockInit(), 0);
    HolderProcess other(sb.P(kInfo), LOCK_EX);
    ASSERT_TRUE(other.Locked());

    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileLock(0x806, 0), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);

    // 21 passes for one second, a 50 ms pause after each failed one (virtual clock).
    const int64_t before = vexo::plat::VirtualMs();
    VLIBErrSet(0);
    EXPECT_EQ(ErrVLIBFileLock(0x805, 1), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_LOCK);
    EXPECT_EQ(vexo::plat::VirtualMs() - before, 21 * 50);
    EXPECT_EQ(Row(0x800).pFile, nullptr);

    other.Stop();
    EXPECT_EQ(ErrVLIBFileLock(0x806, 0), 0);
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
}

TEST_F(LockTest, PartlyTakenRequestIsGivenBackWhileWaiting) {
    // The other process holds smb and wants vexoinfo before it lets smb go;
    // our request 0x846 takes vexoinfo first and smb second. Unless we give
    // vexoinfo back between passes, neither side ever finishes.
    ASSERT_EQ(VLIBFileLockInit(), 0);
    int ask[2], told[2];
    ASSERT_EQ(pipe(ask), 0);
    ASSERT_EQ(pipe(told), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ask[1]);
        close(told[0]);
        int smb = open(sb.P(kSmb).c_str(), O_RDONLY);
        int info = open(sb.P(kInfo).c_str(), O_RDONLY);
        char c = 'h';
        if (smb < 0 || info < 0 || flock(smb, LOCK_EX | LOCK_NB) != 0 || write(told[1], &c, 1) != 1 ||
            read(ask[0], &c, 1) != 1)
            _exit(2);
        c = flock(info, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        _exit(write(told[1], &c, 1) == 1 ? 0 : 2);  // both released on exit
    }
    close(ask[0]);
    close(told[1]);
    char c = 0;
    ASSERT_EQ(read(told[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    // In our first pause the other side asks for vexoinfo, then goes.
    char got = 0;
    int status = -1;
    vexo::plat::SetSleepHook([&] {
        if (got) return;
        if (write(ask[1], "g", 1) != 1 || read(told[0], &got, 1) != 1) got = '?';
        waitpid(pid, &status, 0);
    });
    EXPECT_EQ(ErrVLIBFileLock(0x846, 30), 0);
    vexo::plat::SetSleepHook(nullptr);
    EXPECT_EQ(got, 'y');
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x840), 0);
    close(ask[1]);
    close(told[0]);
}

TEST_F(LockTest, NoLimitWaitsUntilTheOtherProcessLetsGo) {
    ASSERT_EQ(VLIBFileLockInit(), 0);
    int go[2], said[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(said), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(go[1]);
        close(said[0]);
        int fd = open(sb.P(kInfo).c_str(), O_RDONLY);
        char c = 'h';  // holding
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(said[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        close(fd);
        c = 'r';  // released
        _exit(write(said[1], &c, 1) == 1 ? 0 : 2);
    }
    close(go[0]);
    close(said[1]);
    char c = 0;
    ASSERT_EQ(read(said[0], &c, 1), 1);
    ASSERT_EQ(c, 'h');
    // The other process lets go once we have waited ten minutes (virtual).
    const int64_t kLetGoMs = 10 * 60 * 1000;
    char released = 0;
    vexo::plat::SetSleepHook([&] {
        if (released || vexo::plat::VirtualMs() < kLetGoMs) return;
        if (write(go[1], "g", 1) != 1 || read(said[0], &released, 1) != 1) released = '?';
    });
    EXPECT_EQ(ErrVLIBFileLock(0x806, -1), 0);
    vexo::plat::SetSleepHook(nullptr);
    EXPECT_EQ(released, 'r');
    EXPECT_EQ(vexo::plat::VirtualMs(), kLetGoMs);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
    close(go[1]);
    close(said[0]);
}

TEST_F(LockTest, ProgramsStartedByTheLibraryInheritNoLock) {
    ASSERT_EQ(ErrVLIBFileLock(0x806, 5), 0);
    ASSERT_EQ(ErrVLIBFileLock(0x15, 5), 0);

    // One program through the runner, one behind system().
    vexo::RunOptions o;
    o.argv = {"sleep", "30"};
    o.wait = false;
    // Until its exec the forked child still shares the lock files; asking
    // whether it started makes Run return only once the exec is done.
    bool notStarted = true;
    o.notStarted = &notStarted;
    const pid_t runChild = vexo::Run(o);
    ASSERT_GT(runChild, 0);
    ASSERT_FALSE(notStarted);
    const std::string pidFile = sb.P("/tmp/bg.pid");
    ASSERT_EQ(VLIBSysSystem(("sleep 30 & echo $! > " + vexo::ShellWord(pidFile)).c_str()), 0);
    const pid_t shellChild = pid_t(atoi(sb.Read("/tmp/bg.pid").c_str()));
    ASSERT_GT(shellChild, 0);

    // Closing without unlocking frees the files only if no child shares them.
    EXPECT_EQ(VLIBFileLockCloseAll(), 0);
    for (const VLIBFILELOCK* row = VLIBLockTable; row->idBit; ++row) {
        EXPECT_EQ(row->pFile, nullptr);
        EXPECT_EQ(row->nRef, 0);
    }
    EXPECT_TRUE(FreeForExclusive(kInfo));
    EXPECT_TRUE(FreeForExclusive(kPw));

    kill(runChild, SIGKILL);
    waitpid(runChild, nullptr, 0);
    kill(shellChild, SIGKILL);
}

TEST_F(LockTest, CloseOthersKeepsOneReferenceOfTheNamedRows) {
    ASSERT_EQ(ErrVLIBFileLock(0x835, 5), 0);  // vexoinfo, pw, gr, smb shared
    ASSERT_EQ(ErrVLIBFileLock(0x15, 5), 0);   // pw counted twice
    EXPECT_EQ(VLIBFileLockCloseOthers(0x30), 0);
    EXPECT_EQ(Row(0x10).nRef, 1);
    EXPECT_EQ(Row(0x20).nRef, 1);
    EXPECT_EQ(Row(0x800).pFile, nullptr);
    EXPECT_EQ(Row(0x40).pFile, nullptr);
    EXPECT_TRUE(FreeForExclusive(kInfo));
    EXPECT_TRUE(FreeForExclusive(kSmb));
    EXPECT_FALSE(FreeForExclusive(kPw));
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x10), 0);  // one reference left: now free
    EXPECT_TRUE(FreeForExclusive(kPw));
    EXPECT_FALSE(FreeForExclusive(kGr));
}

TEST_F(LockTest, ScopeGuardReleasesOnlyWhatItTook) {
    {
        vexo::FileLock lock(0x806, 5);
        ASSERT_TRUE(lock.Held());
        EXPECT_FALSE(FreeForShared(kInfo));
    }
    EXPECT_TRUE(FreeForExclusive(kInfo));

    ASSERT_EQ(ErrVLIBFileLock(0x805, 5), 0);
    {
        vexo::FileLock refused(0x806, 5);  // upgrade refused
        EXPECT_FALSE(refused.Held());
    }
    EXPECT_EQ(Row(0x800).nRef, 1);  // the caller's own reference is untouched
    EXPECT_EQ(VLIBErrVLIBFileUnlock(0x800), 0);
}
