// Share data moves between volumes: @tmp copy and final move, destination
// folders, and the counted copy with its progress file.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sandbox.h"
#include "vexo_share.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

// Fixture that fills the sandbox before each test with a tree on volume1 holding /volume1/a/sub/f
// ("hello") and an empty volume2.
class ShareMoveTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // Each of rm, mv, cp and mkdir under /bin becomes a script that runs the real tool found
        // on /usr/bin:/bin with the same arguments, so the share code's calls act on the sandbox
        // paths they are given.
        for (const char* t : {"rm", "mv", "cp", "mkdir"})
            sb.ScriptTool(std::string("/bin/") + t, std::string("PATH=/usr/bin:/bin exec ") + t + " \"$@\"");
        sb.Mkdir("/volume1/a/sub");
        sb.Write("/volume1/a/sub/f", "hello");
        sb.Mkdir("/volume2");
        // Volumes 1 and 2 mounted writable: moves check the mount table.
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n/dev/md3 /volume2 ext3 rw 0 0\n");
    }
};

TEST_F(ShareMoveTest, CopyToTmpThenMoveIntoPlace) {
    sb.Mkdir("/volume2/@tmp/leftover");
    // The arguments are old volume 1, new volume 2, old name "a" and new name "b", so the copy
    // lands in /volume2/@tmp/b.
    ASSERT_EQ(VEXOShareCopy2Tmp(1, 2, nullptr, "a", "b"), 0);
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/leftover"));  // the area is emptied first
    EXPECT_EQ(sb.Read("/volume2/@tmp/b/sub/f"), "hello");
    // A stale folder already sits at the final place; the check on "old" below shows that Tmp2New
    // replaces the folder instead of merging into it.
    sb.Mkdir("/volume2/b/old");
    ASSERT_EQ(VEXOShareTmp2New(2, nullptr, "b"), 0);
    EXPECT_EQ(sb.Read("/volume2/b/sub/f"), "hello");
    EXPECT_FALSE(sb.Exists("/volume2/b/old"));
    struct stat st;
    ASSERT_EQ(stat(sb.P("/volume2/b").c_str(), &st), 0);
    // The folder moved into place ends with mode 0777.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // The source tree is still there, so Copy2Tmp copies and does not move.
    EXPECT_EQ(sb.Read("/volume1/a/sub/f"), "hello");
}

TEST_F(ShareMoveTest, BadArgumentsAndVolumeHealth) {
    // Each row holds old volume, new volume, old name, new name and the expected error. Volumes 0
    // and 5, an empty old name and a new name holding ".." are bad parameters. "zz" exists on no
    // volume, so it gives SHARE_VOLUME.
    struct { int o, n; const char* old; const char* nw; int code; } cases[] = {
        {0, 2, "a", "b", VLIB_ERR_BAD_PARAM}, {1, 5, "a", "b", VLIB_ERR_BAD_PARAM},
        {1, 2, "", "b", VLIB_ERR_BAD_PARAM},  {1, 2, "a", "../x", VLIB_ERR_BAD_PARAM},
        {1, 2, "zz", "b", VLIB_ERR_SHARE_VOLUME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VEXOShareCopy2Tmp(c.o, c.n, nullptr, c.old, c.nw), -1);
        EXPECT_EQ(VLIBErrGet(), c.code);
    }
    // A target volume mounted read-only and one missing from the mount table both count as
    // unhealthy, and no @tmp folder is made.
    for (const char* opts : {"ro", "none"}) {
        sb.Write("/proc/mounts", std::string("/dev/md2 /volume2 ext3 ") + opts + " 0 0\n");
        // For "none" the mount table is emptied, so volume2 is not mounted at all.
        if (std::string(opts) == "none") sb.Write("/proc/mounts", "");
        EXPECT_EQ(VEXOShareCopy2Tmp(1, 2, nullptr, "a", "b"), -1);
        EXPECT_EQ(VLIBErrGet(), VLIB_ERR_VOLUME_HEALTH2);
        EXPECT_FALSE(sb.Exists("/volume2/@tmp"));
    }
    // With nothing under /volume2/@tmp for "nothing" there is no data to move, which is reported
    // as SHARE_VOLUME.
    EXPECT_EQ(VEXOShareTmp2New(2, nullptr, "nothing"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_VOLUME);
}

TEST_F(ShareMoveTest, FailedCopyLeavesNoPartialTarget) {
    // The fake cp creates its third argument, the destination, and then exits 1, so the failed
    // copy leaves a partial target that Copy2Tmp has to remove.
    sb.ScriptTool("/bin/cp", "mkdir -p \"$3\"; exit 1");
    EXPECT_EQ(VEXOShareCopy2Tmp(1, 2, nullptr, "a", "b"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_COPY);
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/b"));
    EXPECT_EQ(sb.Read("/volume1/a/sub/f"), "hello");
}

TEST_F(ShareMoveTest, DestFolder) {
    sb.Write("/volume2/d/x", "1");
    // A second argument of 1 keeps the existing contents; 0 empties the folder and applies the
    // given mode.
    EXPECT_EQ(VEXOShareSetDestFolder("/volume2/d", 1, 0777), 0);
    EXPECT_TRUE(sb.Exists("/volume2/d/x"));
    EXPECT_EQ(VEXOShareSetDestFolder("/volume2/d", 0, 0750), 0);
    EXPECT_FALSE(sb.Exists("/volume2/d/x"));
    struct stat st;
    ASSERT_EQ(stat(sb.P("/volume2/d").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(VEXOShareSetDestFolder("", 0, 0777), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BAD_PARAM);
    // The parent /volume2/nodir does not exist, so making the folder fails with MKDIR.
    EXPECT_EQ(VEXOShareSetDestFolder("/volume2/nodir/y", 0, 0777), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_MKDIR);
}

TEST_F(ShareMoveTest, CountedCopy) {
    // 25 MiB, that is 26214400 bytes, makes the byte count in the progress file easy to tell
    // apart.
    sb.Write("/volume1/a/big", std::string(25 * 1024 * 1024, 'z'));
    // A symlink inside the source is neither copied nor counted.
    ASSERT_EQ(symlink("/etc/passwd", sb.P("/volume1/a/link").c_str()), 0);
    // The progress file starts at 100, and the copy adds the bytes it copies to that value.
    sb.Write("/tmp/progress", "COPY_FILE_SIZE=\"100\"\n");
    char out[600];
    // Here the new volume comes first and the old volume second, the opposite order from Copy2Tmp;
    // out receives the temporary path.
    ASSERT_EQ(DirCp2NewVolTmp(2, 1, "a", "b", out, sizeof out, "/tmp/progress"), 0);
    EXPECT_STREQ(out, "/volume2/@tmp/b");
    EXPECT_EQ(sb.Read("/volume2/@tmp/b/sub/f"), "hello");
    EXPECT_EQ(sb.Read("/volume2/@tmp/b/big").size(), 25u * 1024 * 1024);
    EXPECT_FALSE(sb.Exists("/volume2/@tmp/b/link"));
    // 100 + 26214400 for big + 5 for "hello" = 26214505; the link adds nothing.
    const std::string total = std::to_string(100 + 25 * 1024 * 1024 + 5);
    EXPECT_EQ(sb.Read("/tmp/progress"), "COPY_FILE_SIZE=\"" + total + "\"\n");

    // The same volume as source and target is refused.
    EXPECT_EQ(DirCp2NewVolTmp(1, 1, "a", "b", out, sizeof out, "/tmp/progress"), -1);
    char small[4];
    // A 4-byte buffer cannot hold "/volume2/@tmp/c" with its terminator.
    EXPECT_EQ(DirCp2NewVolTmp(2, 1, "a", "c", small, sizeof small, "/tmp/progress"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_BUFFER_TOO_SMALL);
    // A missing source folder gives SHARE_VOLUME.
    EXPECT_EQ(ShareDirCopy("/volume1/none", "/volume2/x", "/tmp/progress"), -1);
    EXPECT_EQ(VLIBErrGet(), VLIB_ERR_SHARE_VOLUME);
}

}  // namespace
