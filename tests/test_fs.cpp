/*
 * Tests the file-system helpers against a sandbox that supplies a simulated statfs table, fake
 * external tools and captured syslog. The helpers covered are the size figures, the recursive
 * directory size, the du-based size, the file-system type lookup and the sectioned config writer.
 * Each test writes fixture files through sb, calls one helper, and checks its return value. Where
 * relevant it also checks the syslog lines, the library error code and the file contents left
 * behind.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <string>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_fs.h"
#include "vlib_hash.h"
#include "vlib_section.h"

using vexo::test::SandboxTest;

namespace {

// Extends SandboxTest with two helpers: a substring search over the captured syslog and a writer
// for the simulated statfs table.
class FsTest : public SandboxTest {
protected:
    // Matches by substring, so an expected text may be only the start of a longer message, as with
    // the du failure cases below.
    bool Logged(const std::string& text) const {
        for (const auto& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Judging by the figures the tests expect, each line reads as path, block size, free blocks,
    // available blocks, total blocks and an optional type word.
    void StatFs(const std::string& lines) const { sb.Write("/.sim/statfs", lines); }
};

// Returns an empty string when getcwd fails, so a before/after comparison still holds if both
// calls fail.
std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

}  // namespace

TEST_F(FsTest, FileSystemFigures) {
    StatFs("/volume1 4096 100 80 1000 0xEF53\n"
           "/volumeUSB1/usbshare 65536 100000000000 90000000000 200000000000 0x4d44\n"
           "/odd 4096 50 50 10\n");
    // Used is total minus free: (1000 - 100) * 4096 = 3686400, while avail and free come straight
    // from their columns.
    EXPECT_EQ(VLIBGetFsAvailSize("/volume1"), 80ULL * 4096);
    EXPECT_EQ(VLIBGetFsFreeSize("/volume1"), 100ULL * 4096);
    EXPECT_EQ(VLIBGetFsUsedSize("/volume1"), 900ULL * 4096);
    // Products beyond 32 bits.
    EXPECT_EQ(VLIBGetFsFreeSize("/volumeUSB1/usbshare"), 100000000000ULL * 65536);
    // (200000000000 - 100000000000) * 65536 only fits in 64-bit arithmetic.
    EXPECT_EQ(VLIBGetFsUsedSize("/volumeUSB1/usbshare"), 100000000000ULL * 65536);
    // More free than total blocks never wraps round.
    EXPECT_EQ(VLIBGetFsUsedSize("/odd"), 0ULL);

    // The real file system under the root answers paths with no fixture.
    EXPECT_GT(VLIBGetFsFreeSize("/etc") + VLIBGetFsUsedSize("/etc"), 0ULL);
    // A path found neither in the table nor on disk gives 0 from all three helpers, the same value
    // as a real zero.
    EXPECT_EQ(VLIBGetFsFreeSize("/no/such/dir"), 0ULL);
    EXPECT_EQ(VLIBGetFsAvailSize("/no/such/dir"), 0ULL);
    EXPECT_EQ(VLIBGetFsUsedSize("/no/such/dir"), 0ULL);

    // Once statfs fails, even a path in the table gives 0.
    sb.InjectFault("statfs");
    EXPECT_EQ(VLIBGetFsFreeSize("/volume1"), 0ULL);
}

TEST_F(FsTest, FileSystemFiguresBadParameter) {
    // The error code is cleared first, so the last check shows that null input is logged but
    // leaves the error code untouched.
    VLIBErrSet(0);
    EXPECT_EQ(VLIBGetFsAvailSize(nullptr), 0ULL);
    EXPECT_EQ(VLIBGetFsFreeSize(nullptr), 0ULL);
    EXPECT_EQ(VLIBGetFsUsedSize(nullptr), 0ULL);
    EXPECT_TRUE(Logged("lib/vexomisc(917)bad parameter"));
    EXPECT_TRUE(Logged("lib/vexomisc(949)bad parameter"));
    EXPECT_TRUE(Logged("lib/vexomisc(979)bad parameter"));
    EXPECT_EQ(VLIBErrGet(), 0);
}

TEST_F(FsTest, DirSizeCountsRegularFilesOfTheTree) {
    sb.Write("/volume1/share/a.bin", std::string(1000, 'a'));
    sb.Mkdir("/volume1/share/empty");
    sb.Write("/volume1/share/sub/b.txt", std::string(24, 'b'));
    sb.Write("/volume1/share/.hidden", std::string(500, 'h'));
    sb.Write("/volume1/share/.hiddendir/c", std::string(300, 'c'));
    const std::string before = Cwd();
    // Only a.bin (1000) and sub/b.txt (24) count, giving 1024; the dot-named file and the
    // dot-named directory's 300 bytes are skipped, and the empty directory adds nothing.
    EXPECT_EQ(VLIBGetDirSize("/volume1/share"), 1024ULL);
    // The walk must leave the process working directory as it found it.
    EXPECT_EQ(Cwd(), before);
    EXPECT_TRUE(Logged("lib/vexomisc (1092) filename: a.bin"));
    EXPECT_TRUE(Logged("lib/vexomisc (1092) filename: sub"));
    EXPECT_FALSE(Logged("filename: .hidden"));
}

TEST_F(FsTest, DirSizeFollowsLinks) {
    sb.Write("/volume1/data/f", std::string(100, 'f'));
    sb.Write("/volume1/share/x", std::string(10, 'x'));
    ASSERT_EQ(symlink(sb.P("/volume1/data/f").c_str(), sb.P("/volume1/share/lf").c_str()), 0);
    ASSERT_EQ(symlink(sb.P("/volume1/data").c_str(), sb.P("/volume1/share/ld").c_str()), 0);
    ASSERT_EQ(symlink(sb.P("/nowhere").c_str(), sb.P("/volume1/share/dangling").c_str()), 0);
    // A link back up the tree is not walked round and round.
    ASSERT_EQ(symlink("..", sb.P("/volume1/share/ld2").c_str()), 0);
    // Both the dangling link and data/self, which points back at a directory already being walked,
    // add nothing to the 310 below.
    ASSERT_EQ(symlink(".", sb.P("/volume1/data/self").c_str()), 0);
    // x, f through lf, f through ld, and f once more through ld2 (/volume1,
    // whose data is walked again; share, being walked, is not entered).
    EXPECT_EQ(VLIBGetDirSize("/volume1/share"), 10ULL + 100 + 100 + 100);
}

TEST_F(FsTest, DirSizeFailures) {
    // The directory size helper reports failure as VLIB_SIZE_ERROR, unlike the statfs figures,
    // which use 0.
    EXPECT_EQ(VLIBGetDirSize(""), VLIB_SIZE_ERROR);
    EXPECT_TRUE(Logged("lib/vexomisc (1074) Bad parameter."));
    EXPECT_EQ(VLIBGetDirSize(nullptr), VLIB_SIZE_ERROR);
    EXPECT_EQ(VLIBGetDirSize("/no/such/dir"), VLIB_SIZE_ERROR);
    sb.Write("/volume1/file", "abc");
    // A regular file is rejected rather than counted as its own size.
    EXPECT_EQ(VLIBGetDirSize("/volume1/file"), VLIB_SIZE_ERROR);
}

TEST_F(FsTest, DirSizeSkipsUnreadableSubdirectory) {
    // Mode 0 does not stop root, so the test cannot show the skip there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
    sb.Write("/volume1/share/a", std::string(7, 'a'));
    sb.Write("/volume1/share/locked/b", std::string(9, 'b'));
    // With mode 0 the locked directory cannot be read, so its 9 bytes drop out and only a's 7
    // bytes remain.
    chmod(sb.P("/volume1/share/locked").c_str(), 0);
    EXPECT_EQ(VLIBGetDirSize("/volume1/share"), 7ULL);
    // The mode is restored so the sandbox can remove the directory afterwards.
    chmod(sb.P("/volume1/share/locked").c_str(), 0755);
}

TEST_F(FsTest, DuSize) {
    sb.FakeTool("/usr/bin/du", 0, "123\t/volume1/share\n");
    // du -k reports kibibytes: 123 * 1024 = 125952.
    EXPECT_EQ(VLIBGetDuSize("/volume1/share"), 123ULL * 1024);
    ASSERT_EQ(sb.ToolCalls().size(), 1u);
    EXPECT_EQ(sb.ToolCalls()[0], "/usr/bin/du -slk " + sb.P("/volume1/share"));

    // A path with shell characters reaches du as one literal argument.
    sb.Write("/.sim/tools.log", "");
    // Rewriting tools.log empties the call record, so the next check sees only this call.
    const std::string odd = "/volume1/a b;touch $(echo pwned)'\"";
    EXPECT_EQ(VLIBGetDuSize(odd.c_str()), 123ULL * 1024);
    ASSERT_EQ(sb.ToolCalls().size(), 1u);
    EXPECT_EQ(sb.ToolCalls()[0], "/usr/bin/du -slk " + sb.P(odd));
    // No /pwned file means the $( ) substitution in the path was never run by a shell.
    EXPECT_FALSE(sb.Exists("/pwned"));

    // du's size is taken even when it also complained about a subdirectory.
    sb.FakeTool("/usr/bin/du", 1, "8\t/volume1/share\n");
    // A non-zero exit with a parseable first field still yields 8 * 1024 = 8192.
    EXPECT_EQ(VLIBGetDuSize("/volume1/share"), 8ULL * 1024);
}

TEST_F(FsTest, DuSizeFailures) {
    // Each case gives the fake du's exit status and output, plus the start of the syslog message
    // expected.
    struct Case {
        const char* name;
        int exit;
        const char* out;
        const char* log;
    } cases[] = {
        {"not_a_number", 1, "du: cannot access '/x': No such file or directory\n",
         "lib/vexomisc(1034)failed to get size by popen(/usr/bin/du -slk /x), maybe error occurred, "
         "result=du: cannot access"},
        {"no_output", 1, "", "lib/vexomisc(1030)failed to get string from popen(/usr/bin/du -slk /x)"},
        {"overflow", 0, "99999999999999999999\t/x\n", "lib/vexomisc(1034)failed to get size by popen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The syslog is emptied per case, so Logged cannot match a message left by an earlier
        // case.
        sb.Write("/var/log/syslog.sim", "");
        sb.FakeTool("/usr/bin/du", c.exit, c.out);
        // Every du failure returns 0, not VLIB_SIZE_ERROR.
        EXPECT_EQ(VLIBGetDuSize("/x"), 0ULL);
        EXPECT_TRUE(Logged(c.log));
    }
    // With du removed, the helper still returns 0; no log text is checked for this case.
    unlink(sb.P("/usr/bin/du").c_str());
    EXPECT_EQ(VLIBGetDuSize("/x"), 0ULL);
    EXPECT_EQ(VLIBGetDuSize(nullptr), 0ULL);
    EXPECT_TRUE(Logged("lib/vexomisc(1008)bad parameter"));
}

TEST_F(FsTest, FsType) {
    // The "." line supplies the type used when the flag falls back to the working directory.
    StatFs("/a 4096 1 1 1 0x25521814\n"
           "/b 4096 1 1 1 0x4D44\n"
           "/c 4096 1 1 1 0xEF53\n"
           "/d 4096 1 1 1 0x5346544E\n"
           "/e 4096 1 1 1 0x52654973\n"
           ". 4096 1 1 1 0x4d44\n");
    struct Case {
        const char* path;
        int type;
    } cases[] = {{"/a", 0}, {"/b", 1}, {"/c", 2}, {"/d", 3}, {"/e", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(VEXOGetFSType(c.path, 0), c.type) << c.path;
        EXPECT_EQ(VEXOGetFSType(c.path, 1), c.type) << c.path;
    }
    // A missing path: -1, or the working directory's type with the flag.
    EXPECT_EQ(VEXOGetFSType("/no/such/path", 0), -1);
    // With flag 1 a missing path falls back to ".", whose type maps to 1.
    EXPECT_EQ(VEXOGetFSType("/no/such/path", 1), 1);
    EXPECT_EQ(VEXOGetFSType(nullptr, 0), -1);
    EXPECT_EQ(VEXOGetFSType(nullptr, 1), 1);

    // A failure other than a missing path is not made good.
    sb.InjectFault("statfs=1");
    EXPECT_EQ(VEXOGetFSType("/c", 1), -1);
    // The working directory's statfs failing too.
    vexo::ResetProcessState();
    // After the reset the fault is armed through the faults file, so the fallback lookup fails as
    // well and the helper logs and returns -1.
    sb.Write("/.sim/faults", "statfs=2\n");
    EXPECT_EQ(VEXOGetFSType("/no/such/path", 1), -1);
    EXPECT_TRUE(Logged("VEXOGetFSType(40) statfs failed"));
}

TEST_F(FsTest, SetSectionKey) {
    sb.Write("/etc/x.conf", "[global]\n\tworkgroup=WG\n[share]\npath=/volume1/share\n# kept\ncomment=old\n");
    // Returns 1 on success; the format string lays out key and value for the written line.
    ASSERT_EQ(VLIBFileSetSectionKey("/etc/x.conf", "share", "comment", "new", "%s=%s\n"), 1);
    VLIBSZHASH* h = PshVLIBSzHashAlloc(1024);
    ASSERT_NE(h, nullptr);
    // The count 2 matches the two keys in [share]; the "# kept" comment line is not counted.
    ASSERT_EQ(VLIBFileGetSection("/etc/x.conf", "share", &h), 2);
    EXPECT_STREQ(SzVLIBSzHashGetValue(h, "path"), "/volume1/share");
    EXPECT_STREQ(SzVLIBSzHashGetValue(h, "comment"), "new");
    VLIBSzHashFree(h);
    const std::string text = sb.Read("/etc/x.conf");
    // The first 27 characters, including the tab-indented global key, survive the rewrite byte for
    // byte.
    EXPECT_EQ(text.compare(0, 27, "[global]\n\tworkgroup=WG\n[sha"), 0) << text;
    EXPECT_NE(text.find("# kept\n"), std::string::npos);

    // A section that is missing is added holding just the key; a last line
    // without a newline is ended first.
    sb.Write("/etc/y.conf", "[a]\nk=v");
    // The format is applied verbatim, tab and spaces included, as the expected text shows.
    ASSERT_EQ(VLIBFileSetSectionKey("/etc/y.conf", "b", "key", "value", "\t%s = %s\n"), 1);
    EXPECT_EQ(sb.Read("/etc/y.conf"), "[a]\nk=v\n[b]\n\tkey = value\n");
}

TEST_F(FsTest, SetSectionKeyFailures) {
    VLIBErrSet(0);
    // A missing file gives -1 with VLIB_ERR_OPEN, and the helper does not create the file.
    EXPECT_EQ(VLIBFileSetSectionKey("/etc/none.conf", "s", "k", "v", nullptr), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_OPEN);
    EXPECT_FALSE(sb.Exists("/etc/none.conf"));

    const std::string before = "[s]\nk=v\n";
    sb.Write("/etc/x.conf", before);
    // Null arguments and values carrying a newline or carriage return, which would start new lines
    // or sections, must be rejected with VLIB_ERR_BAD_PARAM, leaving the file unchanged.
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {nullptr, "k", "v"},
        {"s", nullptr, "v"},
        {"s", "k", nullptr},
        {"s", "k", "v\n[evil]\nx=y"},
        {"t", "k\r", "v"},
    };
    for (const Case& c : cases) {
        VLIBErrSet(0);
        EXPECT_EQ(VLIBFileSetSectionKey("/etc/x.conf", c.section, c.key, c.value, nullptr), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
        EXPECT_EQ(sb.Read("/etc/x.conf"), before);
    }
    // A null path also gives -1; the error code is not checked here.
    EXPECT_EQ(VLIBFileSetSectionKey(nullptr, "s", "k", "v", nullptr), -1);
}
