/*
 * Checks the library's media helpers against a sandboxed file tree. These are the line-per-path
 * queue writer, feature-gated queueing that signals the thumbnail and conversion daemons, the
 * extension check, the indexer launcher, the printer reset and the qarnd signal. MediaTest starts
 * each test with all three features on. It also writes both daemon pids to their pid files and
 * lists them as running in /.sim/processes. Results are read back from queue files, from
 * /.sim/signals (one "pid signo" line per signal sent), from the tool call log and from syslog
 * lines. Elapsed time is measured on the virtual clock.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vlib_err.h"
#include "vlib_media.h"

using vexo::test::SandboxTest;
using vexo::test::SplitLines;

namespace {

// SetUp lists only the thumbnail and conversion pids as running. kQarndPid counts as running only
// where SignalQarnd writes it into /.sim/processes itself.
const int kThumbPid = 4101, kFlvPid = 4102, kQarndPid = 4103;

class MediaTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // All three features start as "yes". A test that needs one off calls Features again, which
        // also resets the per-process cache.
        Features("yes", "yes", "yes");
        // A pid can receive a signal only if it is listed here. The pid files below then point
        // each daemon at a listed pid.
        sb.Write("/.sim/processes", std::to_string(kThumbPid) + "\n" + std::to_string(kFlvPid) + "\n");
        sb.Write(SZF_THUMB_PID, std::to_string(kThumbPid) + "\n");
        sb.Write(SZF_FLV_PID, std::to_string(kFlvPid) + "\n");
    }
    // Replaces the whole file with the three keys in quoted form. ResetProcessState is required
    // because features are read once per process, as FeaturesAreReadOncePerProcess shows; without
    // it the new values would be ignored.
    void Features(const std::string& service, const std::string& photo, const std::string& vidora) {
        sb.Write("/etc.defaults/vexoinfo.conf", "supportmediaservice=\"" + service + "\"\nsupportphoto=\"" +
                                                    photo + "\"\nsupportvidora=\"" + vidora + "\"\n");
        vexo::ResetProcessState();
    }
    std::vector<std::string> Queue(const char* q) { return SplitLines(sb.Read(q)); }
    std::vector<std::string> Signals() { return SplitLines(sb.Read("/.sim/signals")); }
    bool Logged(const std::string& text) {
        for (const std::string& line : sb.SyslogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Counts every matching line instead of stopping at the first, for messages that must appear
    // an exact number of times, such as three busy retries.
    int CountLogged(const std::string& text) {
        int n = 0;
        for (const std::string& line : sb.SyslogLines()) n += line.find(text) != std::string::npos;
        return n;
    }
};

using Lines = std::vector<std::string>;

// ---- VEXOWriteThumbQueue ---------------------------------------------------------------

TEST_F(MediaTest, QueueHoldsEachPathOnceAndKeepsOtherLines) {
    const char* q = SZF_THUMB_QUEUE;
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/trip", q), 0);  // creates the queue
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/trip", q), 0);  // already there
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/b", q), 0);
    // Only a whole line counts: a longer line that ends with the path does not.
    sb.Write("/var/spool/other.queue", "/x/volume1/photo/b\n");
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/b", "/var/spool/other.queue"), 0);
    EXPECT_EQ(Queue(q), (Lines{"/volume1/photo/trip", "/volume1/photo/b"}));
    EXPECT_EQ(Queue("/var/spool/other.queue"), (Lines{"/x/volume1/photo/b", "/volume1/photo/b"}));
    // The comparison ignores case, as the daemons' lookups do.
    EXPECT_EQ(VEXOWriteThumbQueue("/VOLUME1/photo/TRIP", q), 0);
    EXPECT_EQ(Queue(q).size(), 2u);
    // Nothing here touches the last-error code.
    EXPECT_EQ(VLIBErrGet(), 0);
}

TEST_F(MediaTest, QueueRefusesWhatIsNotOneLine) {
    const char* q = SZF_THUMB_QUEUE;
    sb.Write(q, "/volume1/photo/a\n");
    // A null path or a null queue name is refused before the queue file is touched.
    EXPECT_EQ(VEXOWriteThumbQueue(nullptr, q), -1);
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/a", nullptr), -1);
    // A newline or carriage return inside the path would add a second line to the queue, so both
    // are refused.
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/x\n/etc/shadow", q), -1);
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/x\r", q), -1);
    // "/volume1/" is 9 bytes, so 9 + 4087 = 4096, one byte over the longest path accepted below.
    EXPECT_EQ(VEXOWriteThumbQueue(("/volume1/" + std::string(4087, 'a')).c_str(), q), -1);  // 4096 bytes
    // After all five refusals the queue holds only its seeded line.
    EXPECT_EQ(sb.Read(q), "/volume1/photo/a\n");
    const std::string longest = "/volume1/" + std::string(4086, 'a');  // 4095 bytes and a newline
    EXPECT_EQ(VEXOWriteThumbQueue(longest.c_str(), q), 0);
    EXPECT_EQ(Queue(q), (Lines{"/volume1/photo/a", longest}));
}

TEST_F(MediaTest, QueueOpenFailureOtherThanPermissionFailsAtOnce) {
    // The spool directory is missing: no retries, no waiting.
    const int64_t before = vexo::plat::VirtualMs();
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/a", "/var/nospool/thumb.queue"), -1);
    // An unchanged virtual clock shows the call gave up without a single wait.
    EXPECT_EQ(vexo::plat::VirtualMs(), before);
    // The failed open is logged exactly once, with its tag and the queue path.
    EXPECT_EQ(CountLogged("(gpl/vexomisc, 1033) open(/var/nospool/thumb.queue,"), 1);
}

TEST_F(MediaTest, QueueWithoutPermissionIsRetriedSixteenTimes) {
    // A user that cannot enter the sandbox gets EACCES on the queue.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The permission change runs in a forked child, so dropping the user or locking the spool
    // cannot affect this process. The results come back through the pipe.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        // As root the child switches to uid and gid 65534. Otherwise it sets the spool directory
        // to mode 0500. Exit status 3 marks that this setup failed.
        if (geteuid() == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        } else if (chmod(sb.P("/var/spool").c_str(), 0500) != 0) {
            _exit(3);
        }
        const int64_t before = vexo::plat::VirtualMs();
        // result[0] is the return value and result[1] the virtual milliseconds spent. Both travel
        // as long long, so one write carries them.
        long long result[2] = {VEXOWriteThumbQueue("/volume1/photo/a", SZF_THUMB_QUEUE),
                               static_cast<long long>(vexo::plat::VirtualMs() - before)};
        // Exit status 0 only when both values were written in full, 4 otherwise.
        _exit(write(fds[1], result, sizeof result) == sizeof result ? 0 : 4);
    }
    close(fds[1]);
    long long result[2] = {0, 0};
    ssize_t n = read(fds[0], result, sizeof result);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // The spool mode is restored before any assertion can end the test early, so later cleanup
    // finds the directory writable again.
    chmod(sb.P("/var/spool").c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(n, ssize_t(sizeof result));
    EXPECT_EQ(result[0], -1);
    // Sixteen one-second waits on the virtual clock (a seventeenth would add one more).
    EXPECT_GE(result[1], 16000);
    EXPECT_LT(result[1], 17000);
    // After all the denied attempts no queue file was left behind.
    EXPECT_FALSE(sb.Exists(SZF_THUMB_QUEUE));
}

TEST_F(MediaTest, QueueThatExistsAfterAFailedLookupIsAppendedTo) {
    // A matching line too long for the lookup makes it fail although the
    // queue exists (as when the daemon creates it meanwhile): the exclusive
    // create meets EEXIST and the path is appended instead of lost.
    const std::string longLine = std::string(5000, 'x') + "/volume1/photo/a";
    sb.Write(SZF_THUMB_QUEUE, longLine + "\n");
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/a", SZF_THUMB_QUEUE), 0);
    // The long line stays first and the path is appended after it instead of replacing the file.
    EXPECT_EQ(Queue(SZF_THUMB_QUEUE), (Lines{longLine, "/volume1/photo/a"}));
    // Neither way in works for a directory: -1, logged once.
    sb.Mkdir("/var/spool/dir.queue");
    EXPECT_EQ(VEXOWriteThumbQueue("/volume1/photo/a", "/var/spool/dir.queue"), -1);
    EXPECT_EQ(CountLogged("open(/var/spool/dir.queue"), 1);
}

// ---- VEXOQueueMediaFile --------------------------------------------------------------------

TEST_F(MediaTest, QueueMediaFileByTypeAndFeature) {
    sb.Write("/volume1/photo/trip/IMG_1.JPG", "x");
    sb.Write("/volume1/photo/trip/notes.txt", "x");
    sb.Write("/volume1/video/clip.Mov", "x");
    sb.Mkdir("/volume1/photo/album");

    // flags 1 asks for thumbnail queueing, 2 for video conversion and 3 for both, as the cases
    // show. thumb, flv and signals hold the expected queue lines and signal records.
    struct Case {
        const char* what;
        const char* path;
        int flags;
        Lines thumb, flv, signals;
    };
    // Each signal is recorded as "pid signo", here SIGUSR1 to the daemon's pid.
    const std::string thumbSig = std::to_string(kThumbPid) + " " + std::to_string(SIGUSR1);
    const std::string flvSig = std::to_string(kFlvPid) + " " + std::to_string(SIGUSR1);
    // An image queues its parent directory, while a video queues the file itself. A directory goes
    // into both queues and both daemons get SIGUSR1. A file of neither type, or a path that does
    // not exist, queues and signals nothing yet still returns 0.
    const Case cases[] = {
        {"image file queues its directory", "/volume1/photo/trip/IMG_1.JPG", 1, {"/volume1/photo/trip"}, {},
         {thumbSig}},
        {"text file queues nothing", "/volume1/photo/trip/notes.txt", 3, {}, {}, {}},
        {"image file is no video", "/volume1/photo/trip/IMG_1.JPG", 2, {}, {}, {}},
        {"video file", "/volume1/video/clip.Mov", 2, {}, {"/volume1/video/clip.Mov"}, {flvSig}},
        {"video file gets no thumbnail queueing", "/volume1/video/clip.Mov", 1, {}, {}, {}},
        {"directory into both queues, both daemons told", "/volume1/photo/album", 3, {"/volume1/photo/album"},
         {"/volume1/photo/album"}, {thumbSig, flvSig}},
        {"missing path", "/volume1/photo/none.jpg", 3, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both queues and the signal log are emptied before every case, so each expectation sees
        // only that call.
        sb.Write(SZF_THUMB_QUEUE, "");
        sb.Write(SZF_FLV_QUEUE, "");
        sb.Write("/.sim/signals", "");
        EXPECT_EQ(VEXOQueueMediaFile(c.path, c.flags), 0);
        EXPECT_EQ(Queue(SZF_THUMB_QUEUE), c.thumb);
        EXPECT_EQ(Queue(SZF_FLV_QUEUE), c.flv);
        EXPECT_EQ(Signals(), c.signals);
    }
    // A null path is no error: 0 comes back with nothing queued.
    EXPECT_EQ(VEXOQueueMediaFile(nullptr, 3), 0);
}

TEST_F(MediaTest, QueueMediaFileFollowsFeatures) {
    sb.Write("/volume1/photo/a.jpg", "x");
    sb.Write("/volume1/video/a.avi", "x");
    // Without the video feature nothing goes to the conversion queue; without
    // the photo feature nothing is queued at all.
    Features("yes", "yes", "no");
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/video/a.avi", 2), 0);
    Features("yes", "no", "yes");
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/video/a.avi", 2), 0);
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/photo/a.jpg", 1), 0);
    EXPECT_FALSE(sb.Exists(SZF_THUMB_QUEUE));
    EXPECT_FALSE(sb.Exists(SZF_FLV_QUEUE));
    // "YES" in capitals counts.
    Features("no", "YES", "Yes");
    // Service is "no" here, yet the conversion queue is written, so queueing does not depend on
    // the service flag.
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/video/a.avi", 2), 0);
    EXPECT_EQ(Queue(SZF_FLV_QUEUE), (Lines{"/volume1/video/a.avi"}));
}

TEST_F(MediaTest, DaemonNotRunningIsNeverSignalled) {
    sb.Mkdir("/volume1/photo/album");
    // Thumbnail daemon running, conversion daemon without a pid: only the
    // thumbnail daemon hears of it; no signal to a pid below 1 (kill(-1)
    // would reach every process).
    sb.Write(SZF_FLV_PID, "");
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/photo/album", 3), 0);
    // The missing conversion daemon is only logged: its queue is not written and only the
    // thumbnail pid is signalled.
    EXPECT_TRUE(Logged("gpl/vexomisc(1123) FLV daemon is not running ....."));
    EXPECT_EQ(Signals(), (Lines{std::to_string(kThumbPid) + " " + std::to_string(SIGUSR1)}));
    EXPECT_FALSE(sb.Exists(SZF_FLV_QUEUE));

    sb.Write("/.sim/signals", "");
    // A pid of -1 in the pid file is handled as no daemon, and the thumbnail queueing still
    // returns 0.
    sb.Write(SZF_THUMB_PID, "-1\n");
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/photo/album", 1), 0);
    EXPECT_TRUE(Logged("gpl/vexomisc(1108) Thumb daemon is not running ....."));
    EXPECT_TRUE(Signals().empty());
}

TEST_F(MediaTest, QueueMediaFileReportsAQueueItCouldNotWrite) {
    sb.Mkdir("/volume1/photo/album");
    sb.Mkdir(SZF_THUMB_QUEUE);  // a directory in the queue's place
    // The failed queue write makes the call return -1, and the thumbnail daemon is not signalled.
    EXPECT_EQ(VEXOQueueMediaFile("/volume1/photo/album", 1), -1);
    EXPECT_TRUE(Signals().empty());
}

// ---- BlVEXOIsMediaFile -------------------------------------------------------------------------

TEST(MediaFile, ExtensionsByType) {
    // type 1 selects image extensions and 2 video; types 0 and 3 never match. The extension is
    // compared without regard to case: "a.b.JpE" matches, while "x.jpg.txt" and "x." do not. A dot
    // in a directory name does not count, and ".avi" alone counts as a video name.
    struct Case {
        const char* name;
        int type;
        int expected;
    } const cases[] = {
        {"movie.MPEG", 2, 1}, {"movie.MPEG", 1, 0}, {"noext", 1, 0},     {"noext", 2, 0},
        {"a.b.JpE", 1, 1},    {"x.png", 1, 1},      {"x.bmp", 1, 1},     {"x.jpeg", 1, 1},
        {"x.asf", 2, 1},      {"x.wmv", 2, 1},      {"x.mpg", 2, 1},     {"x.jpg", 3, 0},
        {"x.jpg", 0, 0},      {"x.", 1, 0},         {"x.jpg.txt", 1, 0}, {"/dir.jpg/readme", 1, 0},
        {".avi", 2, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(BlVEXOIsMediaFile(c.name, c.type), c.expected) << c.name << " " << c.type;
    // A null name yields 0.
    EXPECT_EQ(BlVEXOIsMediaFile(nullptr, 1), 0);
}

// ---- VEXOIndexMediaPath ---------------------------------------------------------------------------

TEST_F(MediaTest, IndexerRunsOnlyInsideMediaShares) {
    // SZF_VEXOINDEX becomes a tool that exits 0 and logs each call to /.sim/tools.log.
    sb.FakeTool(SZF_VEXOINDEX, 0);
    // Modes 1, 2 and 3 pass -a, -D and -A. The tool runs only for a path under a volume's photo,
    // video or music share in any case. A share without its slash, a longer share name, a bare
    // volume or a root such as /v runs nothing, and every case returns 0.
    struct Case {
        const char* path;
        int mode;
        const char* call;  // nullptr: not run
    } const cases[] = {
        {"/volume1/Photo/a.jpg", 1, "-a /volume1/Photo/a.jpg"},
        {"/volume2/video/x/y.avi", 2, "-D /volume2/video/x/y.avi"},
        {"/volume1/MUSIC/", 3, "-A /volume1/MUSIC/"},
        {"/volume1/docs/a.jpg", 1, nullptr},
        {"/volume1/photo", 1, nullptr},
        {"/volume1/photos/a.jpg", 1, nullptr},
        {"/volume1/", 1, nullptr},
        {"/v/photo/a.jpg", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The tool log is emptied so that each case sees exactly one call or none.
        sb.Write("/.sim/tools.log", "");
        EXPECT_EQ(VEXOIndexMediaPath(c.path, c.mode), 0);
        EXPECT_EQ(sb.ToolCalls(), c.call ? Lines{std::string(SZF_VEXOINDEX) + " " + c.call} : Lines{});
    }
    // A null path returns 0 without running the tool.
    EXPECT_EQ(VEXOIndexMediaPath(nullptr, 1), 0);
}

TEST_F(MediaTest, IndexerStatusAndFailures) {
    // Not installed: 255 and the reason.
    EXPECT_EQ(VEXOIndexMediaPath("/volume1/photo/a.jpg", 1), 255);
    EXPECT_TRUE(Logged("gpl/vexomisc (929) Failed to run vexoindex, mode=1. reason = "));
    // Its own exit code comes back.
    sb.FakeTool(SZF_VEXOINDEX, 3);
    EXPECT_EQ(VEXOIndexMediaPath("/volume1/photo/a.jpg", 1), 3);
    // An unknown mode runs nothing.
    sb.Write("/.sim/tools.log", "");
    EXPECT_EQ(VEXOIndexMediaPath("/volume1/photo/a.jpg", 4), 255);
    EXPECT_TRUE(Logged("gpl/vexomisc (924) unknow index mode. (4)"));
    EXPECT_TRUE(sb.ToolCalls().empty());
    // No media feature at all: nothing is done.
    Features("no", "no", "no");
    EXPECT_EQ(VEXOIndexMediaPath("/volume1/photo/a.jpg", 1), 0);
    EXPECT_TRUE(sb.ToolCalls().empty());
    // The service feature alone is enough.
    Features("yes", "no", "no");
    // The tool still exits 3 from above, so getting 3 shows that it ran.
    EXPECT_EQ(VEXOIndexMediaPath("/volume1/photo/a.jpg", 1), 3);
}

TEST_F(MediaTest, FeaturesAreReadOncePerProcess) {
    // All three bits are set, from the configuration SetUp wrote.
    EXPECT_EQ(VEXOIMediaFeatures(),
              VEXO_MEDIA_FEATURE_SERVICE | VEXO_MEDIA_FEATURE_PHOTO | VEXO_MEDIA_FEATURE_VIDORA);
    // This rewrite drops two keys and turns photo off, yet the next read still returns the cached
    // value.
    sb.Write("/etc.defaults/vexoinfo.conf", "supportphoto=\"no\"\n");
    EXPECT_EQ(VEXOIMediaFeatures(),
              VEXO_MEDIA_FEATURE_SERVICE | VEXO_MEDIA_FEATURE_PHOTO | VEXO_MEDIA_FEATURE_VIDORA);
    vexo::ResetProcessState();
    // After the reset the new file is read: photo is "no" and the other keys are absent, so no bit
    // is set and no error code is left.
    EXPECT_EQ(VEXOIMediaFeatures(), 0);
    EXPECT_EQ(VLIBErrGet(), 0);
}

// ---- VEXOResetPrinter ----------------------------------------------------------------------------------

TEST_F(MediaTest, PrinterBusyForThreeSecondsIsResetAfterThreeRetries) {
    sb.Write("/dev/usb/lp0", "");
    // "busy=3" makes the device report busy three times. Each retry waits about a second on the
    // virtual clock, so 3000 to 3999 ms pass before the reset goes through.
    sb.Write("/.sim/printer/lp0", "busy=3\n");
    const int64_t before = vexo::plat::VirtualMs();
    EXPECT_EQ(VEXOResetPrinter("lp0"), 0);
    const int64_t slept = vexo::plat::VirtualMs() - before;
    EXPECT_GE(slept, 3000);
    EXPECT_LT(slept, 4000);
    EXPECT_EQ(CountLogged("gpl/vexomisc:787(VEXOResetPrinter) lp0 device busy, retring..."), 3);
    // The state file gains "resets=1" once the reset request succeeded.
    EXPECT_NE(sb.Read("/.sim/printer/lp0").find("resets=1"), std::string::npos);
}

TEST_F(MediaTest, PrinterBusyNineTimesGivesUp) {
    sb.Write("/dev/usb/lp1", "");
    // With more busy reports than attempts, eight retries are logged before the call gives up with
    // -1.
    sb.Write("/.sim/printer/lp1", "busy=20\n");
    EXPECT_EQ(VEXOResetPrinter("lp1"), -1);
    EXPECT_EQ(CountLogged("device busy, retring..."), 8);
    EXPECT_TRUE(Logged("gpl/vexomisc:782(VEXOResetPrinter) lp1 open retry excessed."));
    // No reset is recorded when the retries run out.
    EXPECT_EQ(sb.Read("/.sim/printer/lp1").find("resets="), std::string::npos);
}

TEST_F(MediaTest, PrinterFailures) {
    // No such printer.
    EXPECT_EQ(VEXOResetPrinter("lp0"), -1);
    // The failed open logs the device path and errno 2.
    EXPECT_TRUE(Logged("gpl/vexomisc:794(VEXOResetPrinter) open device [/dev/usb/lp0] error:(2) "));
    // The request fails.
    sb.Write("/dev/usb/lp0", "");
    // InjectFault makes the reset request on lp0 fail. Its errno 5 is logged and the call returns
    // -1.
    sb.InjectFault("printer.lp0.reset");
    EXPECT_EQ(VEXOResetPrinter("lp0"), -1);
    EXPECT_TRUE(Logged("gpl/vexomisc:806(VEXOResetPrinter) ioctl LPIOC_SOFT_RESET error:(5) "));
    // Names that would leave /dev/usb or be cut to another device's.
    sb.Write("/dev/usb/lp1234", "");
    sb.Write("/dev/sda", "");
    // Every one of these names returns -1: "../sda", "lp12345", the empty name and null.
    for (const char* name : {"../sda", "lp12345", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(VEXOResetPrinter(name), -1) << (name ? name : "NULL");
    // Neither device received a reset.
    EXPECT_FALSE(sb.Exists("/.sim/printer/lp1234"));
    EXPECT_FALSE(sb.Exists("/.sim/printer/sda"));
    // The longest name that fits.
    sb.Write("/dev/usb/lp123", "");
    // Five characters is the longest name accepted.
    EXPECT_EQ(VEXOResetPrinter("lp123"), 0);
}

// ---- VEXOSignalQarnd -------------------------------------------------------------------------------------

TEST_F(MediaTest, SignalQarnd) {
    // No pid file, or no pid in it: nothing to signal.
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR1), 0);
    sb.Write(SZF_QARND_PID, "\n");
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR1), 0);
    // An empty line and a pid of 0 both count as no pid, so nothing is sent and 0 comes back.
    sb.Write(SZF_QARND_PID, "0\n");
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR1), 0);
    EXPECT_TRUE(Signals().empty());

    sb.Write("/.sim/processes", std::to_string(kQarndPid) + "\n");
    sb.Write(SZF_QARND_PID, std::to_string(kQarndPid) + "\n");
    // Once the pid is listed as running, the given signal is recorded against it.
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR2), 0);
    EXPECT_EQ(Signals(), (Lines{std::to_string(kQarndPid) + " " + std::to_string(SIGUSR2)}));

    // The " EPERM" suffix makes the sandbox refuse signals to that pid, and the refusal returns
    // -1.
    sb.Write("/.sim/processes", std::to_string(kQarndPid) + " EPERM\n");
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR2), -1);
    // With no process listed, the pid is not running and the call also returns -1.
    sb.Write("/.sim/processes", "");
    EXPECT_EQ(VEXOSignalQarnd(SIGUSR2), -1);
    // None of these outcomes set the last-error code.
    EXPECT_EQ(VLIBErrGet(), 0);
}

}  // namespace
