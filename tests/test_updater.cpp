// The updater driver and its package analysis. Whole runs start the built
// program as a child in the sandbox (exit status, progress file, upgrade
// log); the flag table and the small helpers run in-process.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lockholder.h"
#include "sandbox.h"
#include "simflash.h"
#include "simtools.h"
#include "updt_analyze.h"
#include "updt_main.h"
#include "vexo_manutil.h"
#include "updt_progress.h"
#include "updt_state.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"
#include "vlib_err.h"

using vexo::test::SandboxTest;

namespace {

using vexo::test::Contains;

// This identity is written to both the factory vexoinfo.conf and the package VERSION. A different
// package identity makes the run end with 12.
const char* const kModel = "kestrova_powerpc_q7g+_1hd";
// The package directory. By default the updater is started from here, and the VERSION file here
// holds the new version.
const char* const kPkg = "/volume1/pkg";
// Every name gets a fake tool. A run that stops and restarts services records 22 calls among them,
// 11 stops followed by 11 starts.
const char* const kScripts[] = {
    "S81atalk.sh", "S99ftpd.sh", "S99iTunes.sh", "S86vexodms.sh", "S66vexoindexd.sh", "S25download.sh",
    "S20pgsql.sh", "S21mysql.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
};

// Builds a VERSION file of key="value" lines, one per non-empty argument. For unique, the text
// "<empty>" writes the key with an empty value, so a missing identity can be told apart from an
// empty one.
std::string VersionFile(const std::string& unique, const std::string& major, const std::string& minor,
                        const std::string& phase, const std::string& build) {
    std::string s;
    if (unique == "<empty>") s += "unique=\"\"\n";
    else if (!unique.empty()) s += "unique=\"" + unique + "\"\n";
    if (!major.empty()) s += "majorversion=\"" + major + "\"\n";
    if (!minor.empty()) s += "minorversion=\"" + minor + "\"\n";
    if (!phase.empty()) s += "buildphase=\"" + phase + "\"\n";
    if (!build.empty()) s += "buildnumber=\"" + build + "\"\n";
    return s;
}

class UpdaterTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // supportMTU "no" keeps runs away from ifconfig unless a test changes it.
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + kModel + "\"\nsupportMTU=\"no\"\n");
        sb.Write("/etc/vexoinfo.conf", "MTUValue=\"1500\"\ndefaultfs=\"ext3\"\n");
        Installed("2", "0", "3", "500");
        Package(kPkg, kModel, "2", "0", "3", "501");
        for (const char* s : kScripts) sb.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
        sb.ScriptTool("/bin/mv", "exec /bin/mv \"$@\"");
        sb.ScriptTool("/bin/rm", "exec /bin/rm \"$@\"");
        sb.FakeTool("/sbin/ifconfig");
        BuildFlash();
    }

    void Installed(const std::string& major, const std::string& minor, const std::string& phase,
                   const std::string& build) const {
        // No unique key is written here: the installed identity comes from the factory
        // vexoinfo.conf.
        sb.Write("/etc.defaults/VERSION", VersionFile("", major, minor, phase, build));
    }
    void Package(const std::string& dir, const std::string& unique, const std::string& major,
                 const std::string& minor, const std::string& phase, const std::string& build) const {
        sb.Write(dir + "/VERSION", VersionFile(unique, major, minor, phase, build));
    }

    // The normal edition's flash; the board has no buffer call (ENOSYS).
    void BuildFlash(bool pikkel = false, bool bufferCall = false) const {
        // With bufferCall left false, a run logs the buffer error 38 and goes on.
        vexo::test::SimFlash flash = pikkel ? vexo::test::PikkelFlash() : vexo::test::NormalFlash();
        flash.bufferCall = bufferCall;
        vexo::test::LayOutFlash(flash);
    }
    // Reading the FIS directory fails: a stop point right after the flash
    // buffer step.
    void FailFisRead() const { sb.InjectFault(gfPikkelBoard ? "flash.mtd5.read" : "flash.mtd7.read"); }

    // A build from before the flash driver's buffer, started from an initrd
    // long ago: the run writes kRebootLine into the message file and ends with 24.
    static constexpr const char* kRebootLine =
        "extramsg=\"To perform upgrade task, you have to REBOOT your Qubella first.\"\n";
    void OldBuildLongUp() {
        // Builds 350 → 351, an /initrd directory and uptime 301 are the conditions under which
        // RebootFirstCheck gets 24; with uptime 300 the run goes on to 18.
        Installed("2", "0", "3", "350");
        Package(kPkg, kModel, "2", "0", "3", "351");
        sb.Mkdir("/initrd");
        sb.Write("/.sim/uptime", "301");
    }

    // Runs the built program from startDir with argv0 as its start path.
    int Run(const std::vector<std::string>& args, std::string argv0 = "", std::string startDir = "/",
            std::string* out = nullptr) const {
        // By default argv0 is the absolute updater path in kPkg, which makes kPkg the work
        // directory.
        if (argv0.empty()) argv0 = sb.P(std::string(kPkg) + "/updater");
        // Symlinks to the built binary are placed at the package path, at /bin/updater, and at any
        // absolute argv0, so every start path used by the tests finds an executable.
        Link(sb.P(std::string(kPkg) + "/updater"));
        Link(sb.P("/bin/updater"));
        if (argv0[0] == '/') Link(argv0);
        char here[4096];
        // The current directory is saved and restored around the child, because startDir is what
        // gives a relative argv0 its meaning. Results -100 to -102 lie outside exit statuses and
        // mark a failure of this helper.
        if (!getcwd(here, sizeof here)) return -100;
        if (chdir(sb.P(startDir).c_str()) != 0) return -101;
        vexo::RunOptions o;
        o.argv = {argv0};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.newSession = false;
        o.captureOut = out;
        int rc = vexo::Run(o);
        if (chdir(here) != 0) return -102;
        return rc;
    }
    void Link(const std::string& physical) const {
        // physical must begin with the root path, because its first root().size() characters are
        // stripped without a check before the parent directory is created.
        sb.Mkdir(physical.substr(sb.root().size(), physical.rfind('/') - sb.root().size()));
        // Any older entry is removed first, since symlink fails when the name already exists.
        unlink(physical.c_str());
        if (symlink(VEXO_BUILD_DIR "/updater", physical.c_str()) != 0) ADD_FAILURE() << physical;
    }

    std::vector<std::string> UpgradeLog() const { return vexo::test::SplitLines(sb.Read("/var/log/vexoupdate.log")); }

    // The progress line without its padding.
    std::string Progress() const {
        // The progress file is padded with spaces. Trailing spaces are stripped so tests can
        // compare short texts such as "A:0:".
        std::string p = sb.Read("/tmp/update.progress");
        while (!p.empty() && p.back() == ' ') p.pop_back();
        return p;
    }
    // Keeps only calls of rc.d scripts, cut down to the script name and its arguments, for example
    // "S81atalk.sh stop".
    std::vector<std::string> ScriptCalls() const {
        std::vector<std::string> out;
        for (const auto& c : sb.ToolCalls())
            if (c.find("/rc.d/") != std::string::npos) out.push_back(c.substr(c.rfind('/') + 1));
        return out;
    }
};

}  // namespace

// ---- Options ------------------------------------------------------------------------

TEST_F(UpdaterTest, HelpPrintsBannerAndUsageAndExitsZero) {
    std::string out;
    EXPECT_EQ(Run({"-h", "-x"}, "", "/", &out), 0);  // options after -h are not looked at
    auto lines = vexo::test::SplitLines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines[0].empty());
    EXPECT_EQ(lines[1], "updater [-h][-g][-v vol]");
    EXPECT_EQ(lines[2], " -g: for group update");
    EXPECT_EQ(lines[3], " -v: specify an avaible volume for upgrade task.");
    // Even -h records phase A with code 0 and writes one start line to the upgrade log.
    EXPECT_EQ(Progress(), "A:0:");
    EXPECT_TRUE(std::regex_match(sb.Read("/var/log/vexoupdate.log"),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)")));
    // Neither -h nor the options after it touch any service.
    EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(UpdaterTest, BadOptionsExitMinusOneAndLeavePhaseA) {
    struct Case { std::vector<std::string> args; const char* log; };
    const Case cases[] = {
        {{"-x"}, "updater: invalid option [?]"},
        {{"-g", "-q"}, "updater: invalid option [?]"},
        {{"-v"}, "updater: invalid option for -v [mount_point]"},
        // 32 characters do not fit the volume's buffer: refused, never cut.
        {{"-v", "/volume1/abcdefghijklmnopqrstuvw"}, "updater: invalid option for -v [mount_point]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // Syslog is emptied for each case, so Contains sees only this run's lines.
        sb.Write("/var/log/syslog.sim", "");
        // 255 is -1 seen as an 8-bit exit status.
        EXPECT_EQ(Run(c.args), 255);
        EXPECT_EQ(Progress(), "A:0:");
        EXPECT_TRUE(Contains(sb.SyslogLines(), c.log));
    }
    EXPECT_TRUE(ScriptCalls().empty());
}

// ---- Work directory -----------------------------------------------------------------------

TEST_F(UpdaterTest, WorkDirectoryFollowsTheStartPath) {
    // A package that fails only on its identity shows where it was read.
    Package(kPkg, "other_model", "2", "0", "3", "501");
    // A relative argv0, resolved from its start directory, still leads to kPkg; the identity
    // mismatch code 12 shows that kPkg's VERSION was the one read.
    EXPECT_EQ(Run({}, "./updater", kPkg), 12);          // ./updater: the current directory
    EXPECT_EQ(Run({}, "pkg/updater", "/volume1"), 12);  // relative directory part
    EXPECT_EQ(Progress(), "A:-12:");

    // A bare name: "upd@te" of the volume.
    Package("/volume1/upd@te", kModel, "2", "0", "3", "500");
    // With a bare name, the work directory is upd@te on /volume1. The package there equals the
    // installed build 500, so the result is 10.
    EXPECT_EQ(Run({}, "updater", "/tmp"), 10);
    Package("/volume2/upd@te", "other_model", "2", "0", "3", "501");
    // -v moves the work directory to /volume2's upd@te, whose package has another identity.
    EXPECT_EQ(Run({"-v", "/volume2"}, "updater", "/tmp"), 12);
    // /volume3 does not exist, so the run ends with 3 and syslog records chdir's errno 2.
    EXPECT_EQ(Run({"-v", "/volume3"}, "updater", "/tmp"), 3);
    EXPECT_EQ(Progress(), "A:-3:");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to chdir, errno = 2"));
}

TEST(UpdaterStartDir, DirectoryPartOfTheStartPath) {
    vexo::test::Sandbox sb;
    EXPECT_EQ(updt::StartDir("/updater"), "/");
    EXPECT_EQ(updt::StartDir("./updater"), ".");
    EXPECT_EQ(updt::StartDir("/a/b/updater"), "/a/b");
    // Only the text after the last '/' is dropped, so "a//updater" keeps "a/".
    EXPECT_EQ(updt::StartDir("a//updater"), "a/");
    // With no '/' at all, StartDir gives upd@te on /volume1.
    EXPECT_EQ(updt::StartDir("updater"), sb.P("/volume1/upd@te"));
}

TEST_F(UpdaterTest, InProcessRunsReturnToTheStartingDirectory) {
    sb.Write(std::string(kPkg) + "/hda1.tgz", "archive");
    sb.Mkdir("/tmp/start");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(sb.P("/tmp/start").c_str()), 0);
    std::string argv0 = sb.P(std::string(kPkg) + "/updater");
    // Two rounds show that the first call leaves the working directory and gszWorkDir in a state
    // the second can use.
    for (int round = 0; round < 2; ++round) {
        vexo::ResetProcessState();
        char* argv[] = {&argv0[0], const_cast<char*>("-g"), nullptr};
        // UPDTMain runs in this process with argc 2. A group update with only hda1.tgz in the
        // package ends with 0.
        EXPECT_EQ(UPDTMain(2, argv), 0);
        char now[4096];
        ASSERT_NE(getcwd(now, sizeof now), nullptr);
        // The process is back in its start directory after the call, while gszWorkDir still names
        // kPkg.
        EXPECT_EQ(std::string(now), sb.P("/tmp/start"));
        EXPECT_EQ(std::string(gszWorkDir), sb.P(kPkg));
    }
    ASSERT_EQ(chdir(here), 0);
}

// ---- Analysis result codes ---------------------------------------------------------------------

struct AnalysisCase {
    const char* name;
    const char* orgUnique;                  // nullptr: missing
    const char* org[4];                     // major, minor, phase, build ("" missing)
    const char* pkgUnique;
    const char* pkg[4];
    // The expected exit status of the run.
    int code;
    const char* log;                        // a syslog text the refusal must show, or ""
};

// The codes seen here are 6 and 7 for an unreadable installed or package version, 8 and 9 for a
// missing identity, 10 for a version not accepted, 12 for a different identity and 13 for a change
// of major version. The identity comparison ignores case. A ZUBmodel installed at build 42 is
// accepted with another package identity, while build 43 is refused with 12.
const AnalysisCase kAnalysisCases[] = {
    {"org_build_missing", kModel, {"2", "0", "3", ""}, kModel, {"2", "0", "3", "501"}, 6,
     "fail to read buildnumber"},
    {"org_major_too_long", kModel, {"1234", "0", "3", "500"}, kModel, {"2", "0", "3", "501"}, 6,
     "fail to read major version"},
    {"org_major_zero", kModel, {"0", "0", "3", "500"}, kModel, {"2", "0", "3", "501"}, 6,
     "buildnumber or major version == 0"},
    {"pkg_minor_missing", kModel, {"2", "0", "3", "500"}, kModel, {"2", "", "3", "501"}, 7,
     "fail to read new minor version"},
    {"pkg_build_text", kModel, {"2", "0", "3", "500"}, kModel, {"2", "0", "3", "x1"}, 7,
     "buildnumber or major version == 0"},
    {"org_unique_missing", nullptr, {"2", "0", "3", "500"}, kModel, {"2", "0", "3", "501"}, 8, ""},
    {"pkg_unique_missing", kModel, {"2", "0", "3", "500"}, nullptr, {"2", "0", "3", "501"}, 9, ""},
    {"same_build", kModel, {"2", "0", "3", "300"}, kModel, {"2", "0", "3", "300"}, 10,
     "orgBuildNumber = 300, newBuildNumber=300"},
    {"higher_minor", kModel, {"2", "0", "3", "300"}, kModel, {"2", "1", "3", "301"}, 10,
     "orgMinor=0, newMinor=1"},
    {"lower_minor", kModel, {"2", "1", "3", "300"}, kModel, {"2", "0", "3", "301"}, 10, "orgMinor=1, newMinor=0"},
    {"lower_phase", kModel, {"2", "0", "4", "1"}, kModel, {"2", "0", "3", "301"}, 10, ""},
    {"beta_build_must_rise", kModel, {"2", "0", "beta2", "500"}, kModel, {"2", "0", "beta3", "499"}, 10,
     "orgBuildNumber = 500, newBuildNumber=499"},
    {"beta_sublevel_lower", kModel, {"2", "0", "beta2", "500"}, kModel, {"2", "0", "BETA1", "501"}, 10,
     "orgSubLvl = 2, newSubLvl=1"},
    {"rc_to_beta", kModel, {"2", "0", "rc1", "500"}, kModel, {"2", "0", "beta5", "501"}, 10,
     "orgDevLvl = 3, newDevLvl=2"},
    {"both_level_zero", kModel, {"2", "0", "0", "500"}, kModel, {"2", "0", "0", "501"}, 10,
     "orgDevLvl = 0, newDevLvl=0"},
    {"identity_differs", kModel, {"2", "0", "3", "500"}, "marwick_powerpc_1hd", {"2", "0", "3", "501"}, 12,
     "szOrgCompany = [kestrova_powerpc_q7g+_1hd], szNewCompany=[marwick_powerpc_1hd]"},
    {"identity_empty", kModel, {"2", "0", "3", "500"}, "<empty>", {"2", "0", "3", "501"}, 12, "szOrgCompany"},
    {"old_major1_build43", "m1", {"1", "0", "3", "43"}, "zub_x", {"2", "0", "3", "1"}, 13,
     "orgMajorVersion=1, newMajorVersion=2"},
    {"zub_build42_other_identity", "ZUBmodel", {"1", "0", "3", "42"}, "other", {"2", "0", "0", "1"}, 18, ""},
    {"zub_build43_other_identity", "ZUBmodel", {"1", "0", "3", "43"}, "other", {"2", "0", "0", "1"}, 12,
     "Skip OS build version checking..."},
    {"major3", kModel, {"2", "0", "3", "500"}, kModel, {"3", "0", "3", "501"}, 13,
     "orgMajorVersion=2, newMajorVersion=3"},
    // Accepted packages go on until the FIS directory read fails.
    {"higher_phase", kModel, {"2", "0", "3", "300"}, kModel, {"2", "0", "4", "1"}, 18, ""},
    {"alpha_to_beta_lower_build", kModel, {"2", "0", "alpha1", "500"}, kModel, {"2", "0", "beta1", "400"}, 18,
     ""},
    {"beta_build_rises", kModel, {"2", "0", "beta2", "500"}, kModel, {"2", "0", "beta3", "501"}, 18, ""},
    {"identity_case", kModel, {"2", "0", "3", "500"}, "KESTROVA_POWERPC_Q7G+_1HD", {"2", "0", "3", "501"}, 18,
     ""},
};

TEST_F(UpdaterTest, AnalysisResultCodes) {
    // Every accepted package now stops with 18 at the FIS directory read, so no case writes flash.
    FailFisRead();
    for (const AnalysisCase& c : kAnalysisCases) {
        SCOPED_TRACE(c.name);
        vexo::ResetProcessState();
        sb.Write("/var/log/syslog.sim", "");
        sb.Write("/.sim/tools.log", "");
        // Without orgUnique, the factory file gets an unrelated key instead of an identity.
        sb.Write("/etc.defaults/vexoinfo.conf",
                 c.orgUnique ? std::string("unique=\"") + c.orgUnique + "\"\n" : std::string("x=\"1\"\n"));
        Installed(c.org[0], c.org[1], c.org[2], c.org[3]);
        sb.Write(std::string(kPkg) + "/VERSION", VersionFile(c.pkgUnique ? c.pkgUnique : "", c.pkg[0], c.pkg[1],
                                                          c.pkg[2], c.pkg[3]));
        EXPECT_EQ(Run({}), c.code);
        // 18 comes after the services were stopped, so progress is in phase P and all 22 script
        // calls happened. Every other code is a refusal in phase A.
        if (c.code == 18) {
            EXPECT_EQ(Progress(), "P:-18:");
            EXPECT_EQ(ScriptCalls().size(), 22u);  // stopped, then started again
        } else {
            EXPECT_EQ(Progress(), "A:-" + std::to_string(c.code) + ":");
            EXPECT_TRUE(ScriptCalls().empty());  // refusals touch no service
            EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to analyze, error = " + std::to_string(c.code)));
            EXPECT_TRUE(Contains(UpgradeLog(), "Failed to accomplish the update! (errno = " +
                                                 std::to_string(c.code) + ")"));
        }
        if (*c.log) {
            EXPECT_TRUE(Contains(sb.SyslogLines(), c.log)) << c.log;
        }
    }
}

TEST_F(UpdaterTest, PackageFileRules) {
    // VERSION missing, empty, or not owner-readable.
    sb.Write(std::string(kPkg) + "/VERSION", "");
    EXPECT_EQ(Run({}), 7);
    // An empty VERSION gives 7, and syslog names the file's full path.
    EXPECT_TRUE(Contains(sb.SyslogLines(), "the file [" + sb.P(kPkg) + "/VERSION]"));
    Package(kPkg, kModel, "2", "0", "3", "501");
    // Mode 0044 removes the owner's read permission while group and others can still read. This
    // also gives 7.
    chmod(sb.P(std::string(kPkg) + "/VERSION").c_str(), 0044);
    EXPECT_EQ(Run({}), 7);
    unlink(sb.P(std::string(kPkg) + "/VERSION").c_str());
    EXPECT_EQ(Run({}), 7);

    // Small patches: UPDATELIST with DEPENDENCY is 6, alone 13; an empty
    // UPDATELIST makes a whole-system package.
    Package(kPkg, kModel, "2", "0", "3", "501");
    sb.Write(std::string(kPkg) + "/UPDATELIST", "zImage\n");
    EXPECT_EQ(Run({}), 13);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "ErrUPDTIAnalyze("));
    sb.Write(std::string(kPkg) + "/DEPENDENCY", "2.0.3.500\n");
    EXPECT_EQ(Run({}), 6);
    // An empty UPDATELIST leads back to the whole-system path, which stops at the failed FIS read
    // with 18.
    sb.Write(std::string(kPkg) + "/UPDATELIST", "");
    FailFisRead();
    EXPECT_EQ(Run({}), 18);
    EXPECT_TRUE(ScriptCalls().size() == 22u);
}

// ---- Migration flags (in-process) ----------------------------------------------------------------

namespace {

struct FlagCase {
    // The installed version is 2.0.<phase>.<build>; Analyze makes the package one build later.
    const char* phase;
    int build;
    int* flag;
    int mask;       // bit of the flag (0: the whole value)
    int expected;   // 1 set, 0 clear
};

// A short alias so gfMtdBufferMode rows fit the table's layout.
int* const kMtd = &gfMtdBufferMode;

// Rows come in pairs of neighbouring versions around each threshold. Most flags are set at or
// below it; gfMtdBufferMode is set from 3.351 up. mask selects a bit of gPhotoDBFlags: bit 1 is
// set for 3.401 to 3.424, bit 2 for 3.401 to 3.481.
const FlagCase kFlagCases[] = {
    {"beta1", 300, &gfRemoveRcAtalk, 0, 1},   {"1", 107, &gfRemoveRcAtalk, 0, 1},
    {"1", 108, &gfRemoveRcAtalk, 0, 0},       {"2", 50, &gfRemoveRcAtalk, 0, 0},
    {"2", 500, &gfRemovePapdConf, 0, 1},      {"3", 210, &gfRemovePapdConf, 0, 1},
    {"3", 211, &gfRemovePapdConf, 0, 0},      {"4", 10, &gfRemovePapdConf, 0, 0},
    {"3", 229, &gfFixFtpAccounts, 0, 1},      {"3", 230, &gfFixFtpAccounts, 0, 0},
    {"5", 250, &gfRemoveProfile, 0, 1},       {"3", 251, &gfRemoveProfile, 0, 0},
    {"3", 251, &gfRemoveJumboFrameScript, 0, 1}, {"3", 252, &gfRemoveJumboFrameScript, 0, 0},
    {"3", 261, &gfSaveWriteable, 0, 1},       {"3", 262, &gfSaveWriteable, 0, 0},
    {"2", 900, &gfFixMTUValue, 0, 1},         {"3", 308, &gfFixMTUValue, 0, 1},
    {"3", 309, &gfFixMTUValue, 0, 0},
    {"2", 900, kMtd, 0, 0},                   {"3", 350, kMtd, 0, 0},
    {"3", 351, kMtd, 0, 1},                   {"4", 1, kMtd, 0, 1},
    {"3", 421, &gfCapFtpPorts, 0, 1},         {"3", 422, &gfCapFtpPorts, 0, 0},
    {"3", 400, &gPhotoDBFlags, 1, 0},         {"3", 401, &gPhotoDBFlags, 1, 1},
    {"3", 424, &gPhotoDBFlags, 1, 1},         {"3", 425, &gPhotoDBFlags, 1, 0},
    {"3", 400, &gPhotoDBFlags, 2, 0},         {"3", 401, &gPhotoDBFlags, 2, 1},
    {"3", 481, &gPhotoDBFlags, 2, 1},         {"3", 482, &gPhotoDBFlags, 2, 0},
    {"3", 489, &gfDropMediaServerDB, 0, 1},   {"3", 490, &gfDropMediaServerDB, 0, 0},
    {"3", 483, &gfFixRsyncdConf, 0, 1},       {"3", 484, &gfFixRsyncdConf, 0, 0},
    {"3", 284, &gfRecoverFISTable, 0, 0},     // not the pikkel edition
};

class AnalysisFlagTest : public SandboxTest {
protected:
    // Analysis runs in this process. The working directory is moved to kPkg and gszWorkDir is set
    // to it, and TearDown moves back so later tests keep their directory.
    void SetUp() override {
        SandboxTest::SetUp();
        ASSERT_NE(getcwd(here_, sizeof here_), nullptr);
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + kModel + "\"\n");
        sb.Write("/etc/vexoinfo.conf", "defaultfs=\"ext3\"\n");
        sb.Mkdir("/writeable");
        sb.Mkdir(kPkg);
        ASSERT_EQ(chdir(sb.P(kPkg).c_str()), 0);
        strcpy(gszWorkDir, sb.P(kPkg).c_str());
    }
    void TearDown() override { ASSERT_EQ(chdir(here_), 0); }

    // Installed 2.0.<phase>.<build>, package one build later.
    int Analyze(const std::string& phase, int build, const std::string& org = kModel,
                const std::string& pkgModel = kModel) {
        vexo::ResetProcessState();
        strcpy(gszWorkDir, sb.P(kPkg).c_str());
        sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"" + org + "\"\n");
        sb.Write("/etc.defaults/VERSION", VersionFile("", "2", "0", phase, std::to_string(build)));
        sb.Write(std::string(kPkg) + "/VERSION",
                 VersionFile(pkgModel, "2", "0", phase, std::to_string(build + 1)));
        return ErrUPDTIAnalyze();
    }

    char here_[4096];
};

}  // namespace

TEST_F(AnalysisFlagTest, ThresholdsOfTheFlagTable) {
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(std::string("phase ") + c.phase + " build " + std::to_string(c.build) + " mask " +
                     std::to_string(c.mask));
        ASSERT_EQ(Analyze(c.phase, c.build), 0);
        // With mask 0 the whole value is tested for non-zero; otherwise only that bit is tested.
        int value = c.mask ? ((*c.flag & c.mask) != 0) : (*c.flag != 0);
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(AnalysisFlagTest, UpgradeLogNamesBothVersions) {
    ASSERT_EQ(Analyze("3", 300), 0);
    // Analysis itself writes the line naming both dotted versions to the upgrade log.
    EXPECT_NE(sb.Read("/var/log/vexoupdate.log").find("\tUpgrade from version 2.0.3.300 to version 2.0.3.301\n"),
              std::string::npos);
    // 3.300 is at or below both the 3.308 and 3.421 thresholds, so both flags are set.
    EXPECT_EQ(gfFixMTUValue, 1);
    EXPECT_EQ(gfCapFtpPorts, 1);
}

TEST_F(AnalysisFlagTest, ZubRuleSetsTheFirstFlagsOnly) {
    vexo::ResetProcessState();
    sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"ZUB_old\"\n");
    sb.Write("/etc.defaults/VERSION", VersionFile("", "1", "0", "3", "42"));
    sb.Write(std::string(kPkg) + "/VERSION", VersionFile("other", "2", "0", "0", "1"));
    ASSERT_EQ(ErrUPDTIAnalyze(), 0);
    // These five flags are all set, while the later ones stay clear.
    EXPECT_EQ(gfRemoveRcAtalk + gfRemovePapdConf + gfFixFtpAccounts + gfRemoveProfile + gfRemoveJumboFrameScript,
              5);
    EXPECT_EQ(gfSaveWriteable, 0);  // the package's model is not one that saves /writeable
    EXPECT_EQ(gfFixMTUValue + gfCapFtpPorts + gPhotoDBFlags + gfDropMediaServerDB + gfFixRsyncdConf, 0);
    EXPECT_EQ(gfMtdBufferMode, 1);
}

TEST_F(AnalysisFlagTest, RecoverFISTableOnThePikkelEditionOnly) {
    gfPikkelBoard = 1;
    ASSERT_EQ(Analyze("3", 284), 0);
    EXPECT_EQ(gfRecoverFISTable, 0);  // the reset cleared the edition
    // gfPikkelBoard is set again after each reset. Only installed build 284 sets the flag, not 283
    // or 285. The identity differs from kModel only in letter case.
    for (int build : {283, 284, 285}) {
        vexo::ResetProcessState();
        gfPikkelBoard = 1;
        strcpy(gszWorkDir, sb.P(kPkg).c_str());
        sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"KESTROVA_powerpc_q7g+_1hd\"\n");
        sb.Write("/etc.defaults/VERSION", VersionFile("", "2", "0", "3", std::to_string(build)));
        sb.Write(std::string(kPkg) + "/VERSION", VersionFile(kModel, "2", "0", "3", "900"));
        ASSERT_EQ(ErrUPDTIAnalyze(), 0);
        EXPECT_EQ(gfRecoverFISTable, build == 284 ? 1 : 0) << build;
    }
}

TEST_F(AnalysisFlagTest, SaveWriteableNeedsModelAndDirectory) {
    ASSERT_EQ(Analyze("3", 261, kModel, "marwick_powerpc_1hd"), 12);  // identities must still match
    sb.Write("/etc.defaults/vexoinfo.conf", "unique=\"plain_model\"\n");
    // An identity not on the list leaves the flag clear even with /writeable present.
    ASSERT_EQ(Analyze("3", 261, "plain_model", "plain_model"), 0);
    EXPECT_EQ(gfSaveWriteable, 0);
    // Mixed case on both sides still matches, and this identity sets the flag.
    ASSERT_EQ(Analyze("3", 261, "MARWICK_ixp420_1hd", "marwick_IXP420_1hd"), 0);
    EXPECT_EQ(gfSaveWriteable, 1);
    // kModel at 3.261 sets the flag in the flag table; without the /writeable directory it stays
    // clear.
    rmdir(sb.P("/writeable").c_str());
    ASSERT_EQ(Analyze("3", 261), 0);
    EXPECT_EQ(gfSaveWriteable, 0);
}

TEST_F(AnalysisFlagTest, DefaultFileSystemRepair) {
    // Missing in both files: "reiserfs", with one message per file.
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"1500\"\n");
    ASSERT_EQ(Analyze("3", 261), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"1500\"\ndefaultfs=\"reiserfs\"\n");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "can not get [defaultfs] in [/etc/vexoinfo.conf]"));
    EXPECT_TRUE(Contains(sb.SyslogLines(), "can not get [defaultfs] in [/etc.defaults/vexoinfo.conf]"));

    // Missing in the settings only: the factory value.
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"1500\"\n");
    Analyze("3", 261);  // writes the model's identity into the factory copy
    sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + kModel + "\"\ndefaultfs=\"ext3\"\n");
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"1500\"\n");
    vexo::ResetProcessState();
    strcpy(gszWorkDir, sb.P(kPkg).c_str());
    // ErrUPDTIAnalyze is called directly so the factory file written just above, with defaultfs
    // ext3, is the one read.
    ASSERT_EQ(ErrUPDTIAnalyze(), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"1500\"\ndefaultfs=\"ext3\"\n");

    // Present: nothing is written.
    ASSERT_EQ(ErrUPDTIAnalyze(), 0);
    EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"1500\"\ndefaultfs=\"ext3\"\n");

    // Not writable: 22, before the later flags are set.
    unlink(sb.P("/etc/vexoinfo.conf").c_str());
    // A directory at the settings path makes the write fail.
    sb.Mkdir("/etc/vexoinfo.conf");
    // Analyze rewrites the factory file without defaultfs, so the repair tries "reiserfs" and
    // fails with 22.
    EXPECT_EQ(Analyze("3", 261), 22);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "can not set [defaultfs=reiserfs] to /etc/vexoinfo.conf"));
    // gfSaveWriteable and gfMtdBufferMode are already set and gfFixMTUValue is not, which places
    // the repair between those steps.
    EXPECT_EQ(gfSaveWriteable, 1);
    EXPECT_EQ(gfFixMTUValue, 0);
    EXPECT_EQ(gfMtdBufferMode, 1);
}

TEST_F(AnalysisFlagTest, FreeSpaceOnWriteable) {
    // Each statfs line gives the block size and the free block count of /writeable. 4096 × 511 =
    // 2093056 bytes is under 2 MiB = 2097152, so that case is refused with 16.
    struct Case { const char* statfs; const char* fault; int code; };
    const Case cases[] = {
        {"/writeable 1 2097151\n", "", 16},        // 2 MiB minus one byte
        {"/writeable 1 2097152\n", "", 0},
        {"/writeable 4096 511\n", "", 16},
        {"/writeable 1 0\n", "statfs", 0},          // statfs failing does not refuse
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statfs);
        sb.Write("/.sim/statfs", c.statfs);
        sb.Write("/.sim/faults", c.fault[0] ? std::string(c.fault) + "\n" : "");
        EXPECT_EQ(Analyze("3", 261), c.code);
        // A refusal with 16 happens before gfFixMTUValue is set.
        EXPECT_EQ(gfFixMTUValue, c.code == 0 ? 1 : 0);
    }
    // Without gfSaveWriteable the space is not looked at.
    sb.Write("/.sim/statfs", "/writeable 1 0\n");
    // At 3.262 gfSaveWriteable is clear, so zero free space makes no difference.
    EXPECT_EQ(Analyze("3", 262), 0);
}

// ---- Driver flows ---------------------------------------------------------------------------------

TEST_F(UpdaterTest, GroupUpdateWithoutImagesSucceeds) {
    // The archive must end up at /volume1/VexoUpgrade.tar.gz, and b@ckup must be removed.
    sb.Write(std::string(kPkg) + "/hda1.tgz", "archive");
    sb.Mkdir(std::string(kPkg) + "/b@ckup");
    EXPECT_EQ(Run({"-g"}), 0);
    EXPECT_EQ(Progress(), "R:0:");
    EXPECT_TRUE(ScriptCalls().empty());  // a group update leaves the services alone
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "archive");
    EXPECT_FALSE(sb.Exists(std::string(kPkg) + "/hda1.tgz"));
    EXPECT_FALSE(sb.Exists(std::string(kPkg) + "/b@ckup"));
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "This is not pikkel, gszDevMtdPartition=[/dev/mtd7]"));
    EXPECT_TRUE(Contains(log, "number of partitions = [8]"));
    EXPECT_TRUE(Contains(log, "[FIS Directory]  0xFFFF0000  0x00010000  0x00000800"));
    EXPECT_TRUE(Contains(log, "[zImage]  0xFF840000  0x00100000  0x000C5EDA"));
    EXPECT_TRUE(Contains(log, "Congratulation!! The update has been completed!!"));
    EXPECT_TRUE(Contains(log, "fail to malloc mtd driver buffer, error = 38"));  // ENOSYS is tolerated
    EXPECT_FALSE(Contains(log, "fail to analyze"));
    EXPECT_TRUE(Contains(UpgradeLog(), "\tCongratulation!! The update has been completed!!"));
    EXPECT_FALSE(Contains(UpgradeLog(), "Upgrade from version"));
}

TEST_F(UpdaterTest, PathsWithQuotesReachTheCommandsAsOneWord) {
    // The name holds a quote and a $( ) command. A file x appearing in the root or the package
    // directory would show that the path had been split or expanded by a shell.
    const std::string dir = "/volume1/it's $(touch x) pkg";
    Package(dir, kModel, "2", "0", "3", "501");
    sb.Write(dir + "/hda1.tgz", "archive");
    EXPECT_EQ(Run({"-g"}, sb.P(dir + "/updater")), 0);
    EXPECT_EQ(sb.Read("/volume1/VexoUpgrade.tar.gz"), "archive");
    EXPECT_FALSE(sb.Exists("/x"));
    EXPECT_FALSE(sb.Exists(dir + "/x"));
}

TEST_F(UpdaterTest, FailedRewriteInAGroupUpdateIsNotRolledBack) {
    sb.Write(std::string(kPkg) + "/zImage", std::string(1000, 'z'));
    // Every erase of mtd1 fails.
    sb.InjectFault("flash.mtd1.erase");
    // 20 with no rollback attempted. As in any group update, the services are left alone.
    EXPECT_EQ(Run({"-g"}), 20);
    EXPECT_EQ(Progress(), "P:-20:");
    const auto log = sb.SyslogLines();
    EXPECT_TRUE(Contains(log, "fail to patch new binaries!!"));
    EXPECT_FALSE(Contains(log, "UPDTRollBack"));
    EXPECT_TRUE(Contains(log, "Turn on the reinstall library flag...!!"));
    EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(UpdaterTest, SuccessLeavesTheServicesStopped) {
    vexo::test::InstallApplianceTools();
    // A 4 KiB zImage makes the run rewrite flash.
    sb.Write(std::string(kPkg) + "/zImage", std::string(0x1000, 'z'));
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(Progress(), "R:0:");
    const auto calls = ScriptCalls();
    // Success stops the 11 called scripts and starts none of them again.
    ASSERT_EQ(calls.size(), 11u);
    for (const auto& c : calls) EXPECT_NE(c.find(" stop"), std::string::npos) << c;
    EXPECT_FALSE(sb.Exists(std::string(kPkg) + "/b@ckup"));
    EXPECT_TRUE(Contains(UpgradeLog(), "Upgrade from version 2.0.3.500 to version 2.0.3.501"));
}

TEST_F(UpdaterTest, FailedRewriteIsRolledBackAndTheBackupRemoved) {
    vexo::test::InstallApplianceTools();
    sb.Write(std::string(kPkg) + "/zImage", std::string(0x1000, 'z'));
    // The three tries fail; the rollback's erase and dd go through.
    for (const char* f : {"flash.mtd1.erase=1", "flash.mtd1.erase=2", "flash.mtd1.erase=3"}) sb.InjectFault(f);
    EXPECT_EQ(Run({}), 20);
    EXPECT_EQ(Progress(), "P:-20:");
    // The rollback succeeded, so b@ckup is removed.
    EXPECT_FALSE(sb.Exists(std::string(kPkg) + "/b@ckup"));
    EXPECT_FALSE(Contains(sb.SyslogLines(), "UPDTRollBack() fail"));
    EXPECT_EQ(ScriptCalls().size(), 22u);
}

TEST_F(UpdaterTest, BackupIsKeptWhenTheRollbackFails) {
    vexo::test::InstallApplianceTools();
    sb.Write(std::string(kPkg) + "/zImage", std::string(0x1000, 'z'));
    sb.InjectFault("flash.mtd1.erase");  // the rewrite and the rollback both fail on it
    EXPECT_EQ(Run({}), 20);
    EXPECT_EQ(Progress(), "P:-20:");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "main: UPDTRollBack() fail"));
    // The saved copy under b@ckup stays in place when the rollback fails.
    EXPECT_TRUE(sb.Exists(std::string(kPkg) + "/b@ckup/mtd_zImage"));
    EXPECT_TRUE(Contains(sb.SyslogLines(), "b@ckup is kept"));
    EXPECT_EQ(ScriptCalls().size(), 22u);
}

TEST_F(UpdaterTest, FailureAfterTheStopStartsServicesAgain) {
    FailFisRead();
    EXPECT_EQ(Run({}), 18);
    EXPECT_EQ(Progress(), "P:-18:");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to get partition info"));
    const auto calls = ScriptCalls();
    ASSERT_EQ(calls.size(), 22u);
    // Starts do not follow stop order: S20pgsql is the sixth to stop but the second to start.
    EXPECT_EQ(calls[0], "S81atalk.sh stop");
    EXPECT_EQ(calls[5], "S20pgsql.sh stop");
    EXPECT_EQ(calls[11], "S81atalk.sh start");
    EXPECT_EQ(calls[12], "S20pgsql.sh start");
    EXPECT_EQ(calls[21], "S77vexomkthumbd.sh start");
    EXPECT_TRUE(Contains(UpgradeLog(), "Failed to accomplish the update! (errno = 18)"));
}

TEST_F(UpdaterTest, DiskOnChipFlashHandsOverTheWholeFlashStep) {
    vexo::test::SimFlash doc = vexo::test::DocFlash();
    doc.bufferCall = false;
    vexo::test::LayOutFlash(doc);
    // The docinfo fault on mtd0 stops even a group update with 18 in phase P.
    sb.InjectFault("flash.mtd0.docinfo");
    EXPECT_EQ(Run({"-g"}), 18);
    EXPECT_EQ(Progress(), "P:-18:");
}

TEST_F(UpdaterTest, FlashBufferFailure) {
    BuildFlash(false, true);
    // Allocation fails with error 12, and the run ends with 23 in phase A after the services were
    // stopped and started again.
    sb.InjectFault("flash.buffer");
    EXPECT_EQ(Run({}), 23);
    EXPECT_EQ(Progress(), "A:-23:");
    EXPECT_TRUE(Contains(sb.SyslogLines(), "fail to malloc mtd driver buffer, error = 12"));
    EXPECT_EQ(ScriptCalls().size(), 22u);
}

TEST_F(UpdaterTest, FlashBufferIsAllocatedAndFreedOnlyForBuildsThatKnowIt) {
    BuildFlash(false, true);
    // A group update between builds 500 and 501 leaves the board's buffer state at 0 and logs no
    // buffer message.
    EXPECT_EQ(Run({"-g"}), 0);
    EXPECT_EQ(vexo::test::BoardState()["buffer"], "0");
    EXPECT_FALSE(Contains(sb.SyslogLines(), "mtd driver buffer"));

    BuildFlash(false, true);
    Installed("2", "0", "3", "350");
    Package(kPkg, kModel, "2", "0", "3", "351");
    FailFisRead();
    // A marker value in the board state must survive a run from build 350 to 351.
    sb.Write("/.sim/flash/board", sb.Read("/.sim/flash/board") + "buffer=untouched\n");
    EXPECT_EQ(Run({}), 18);
    EXPECT_EQ(vexo::test::BoardState()["buffer"], "untouched");
}

TEST_F(UpdaterTest, MtuIsStandardWhileTheBufferIsInUseAndPutBackAfter) {
    // MTU support is on and the stored value is 9000.
    sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + kModel + "\"\nsupportMTU=\"YES\"\n");
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"9000\"\ndefaultfs=\"ext3\"\n");
    for (const char* link : {"eth0.speed=1000\n", "eth0.speed=777\n"}) {
        SCOPED_TRACE(link);
        sb.Write("/.sim/netif", link);
        sb.Write("/.sim/tools.log", "");
        EXPECT_EQ(Run({"-g"}), 0);
        std::vector<std::string> ifconfig;
        for (const auto& c : sb.ToolCalls())
            if (c.find("ifconfig") != std::string::npos) ifconfig.push_back(c);
        // At speed 1000, the MTU is set to 1500 before the flash work and back to 9000 after it.
        if (std::string(link) == "eth0.speed=1000\n") {
            ASSERT_EQ(ifconfig.size(), 2u);
            EXPECT_EQ(ifconfig[0], "/sbin/ifconfig eth0 mtu 1500");
            EXPECT_EQ(ifconfig[1], "/sbin/ifconfig eth0 mtu 9000");
        } else {
            // The change "failed" (unknown speed) yet stored 1500: it goes back too.
            EXPECT_TRUE(ifconfig.empty());
        }
        // The stored MTUValue is 9000 again in both cases.
        EXPECT_EQ(sb.Read("/etc/vexoinfo.conf"), "MTUValue=\"9000\"\ndefaultfs=\"ext3\"\n");
    }
    // Not supported, or already 1500: untouched.
    sb.Write("/.sim/tools.log", "");
    // With the MTU already 1500, there is no ifconfig call.
    sb.Write("/etc/vexoinfo.conf", "MTUValue=\"1500\"\n");
    EXPECT_EQ(Run({"-g"}), 0);
    EXPECT_FALSE(Contains(sb.ToolCalls(), "ifconfig"));
}

TEST_F(UpdaterTest, RebootFirstCheck) {
    // Build 350 predates the flash driver's buffer.
    Installed("2", "0", "3", "350");
    Package(kPkg, kModel, "2", "0", "3", "351");
    const std::string msg = kRebootLine;
    struct Case { const char* name; bool initrd; const char* uptime; const char* fault; bool pikkel; int code; };
    // Uptime 301 gives 24 and 300 does not, so the check needs uptime above 300. A failing sysinfo
    // is treated as above it, while a missing /initrd or the pikkel edition skips the check.
    const Case cases[] = {
        {"uptime_301", true, "301", "", false, 24},
        {"uptime_300", true, "300", "", false, 18},
        {"no_initrd", false, "5000", "", false, 18},
        {"sysinfo_fails", true, "1", "sysinfo", false, 24},
        {"pikkel_edition", true, "5000", "", true, 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(sb.P("/tmp/update.message").c_str());
        rmdir(sb.P("/initrd").c_str());
        if (c.initrd) sb.Mkdir("/initrd");
        sb.Write("/.sim/uptime", c.uptime);
        // Each case also fails the FIS read of both editions, so runs that pass the check end with
        // 18.
        sb.Write("/.sim/faults", std::string(c.fault) + "\nflash.mtd5.read\nflash.mtd7.read\n");
        sb.Write("/etc.defaults/vexoinfo.conf",
                 std::string("unique=\"") + (c.pikkel ? "kestrova_pikkel" : kModel) + "\"\n");
        Package(kPkg, c.pikkel ? "kestrova_pikkel" : kModel, "2", "0", "3", "351");
        BuildFlash(c.pikkel);
        sb.Write("/.sim/tools.log", "");
        EXPECT_EQ(Run({}), c.code);
        if (c.code == 24) {
            EXPECT_EQ(Progress(), "A:-24:");
            EXPECT_EQ(sb.Read("/tmp/update.message"), msg);
        } else {
            EXPECT_FALSE(sb.Exists("/tmp/update.message"));
        }
        EXPECT_EQ(ScriptCalls().size(), 22u);  // stopped before the check, started after
    }
}

// The user interface reads the message file under its flock and may keep
// keys of its own there: the message is set in that file, in place, under
// its lock, and a lock held through every retry leaves the file alone.
TEST_F(UpdaterTest, RebootMessageIsSetInPlaceUnderTheMessageFilesLock) {
    OldBuildLongUp();
    const std::string path = sb.P("/tmp/update.message");
    // The old extramsg of 120 dashes is longer than the new one, so writing in place must also
    // shorten the file.
    sb.Write("/tmp/update.message", "lang=\"enu\"\nextramsg=\"" + std::string(120, '-') + "\"\n");
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_EQ(Run({}), 24);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode shows the file was rewritten in place, not replaced.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(sb.Read("/tmp/update.message"),
              std::string("lang=\"enu\"\n") + kRebootLine);

    sb.Write("/tmp/update.message", "lang=\"enu\"\n");
    {
        // While another descriptor holds LOCK_EX through every retry, the run still ends with 24
        // but leaves the file unchanged.
        vexo::test::LockHolder ui(path, LOCK_EX);
        ASSERT_TRUE(ui.Locked());
        EXPECT_EQ(Run({}), 24);
    }
    EXPECT_EQ(sb.Read("/tmp/update.message"), "lang=\"enu\"\n");
    EXPECT_EQ(Progress(), "A:-24:");
}

// Anyone may leave a file at the message file's name; one far larger than a
// message file is not read into memory nor copied back, the message replaces
// it. One of the largest size a message file may have keeps its lines.
TEST_F(UpdaterTest, AHugeMessageFileIsReplacedWithoutBeingRead) {
    OldBuildLongUp();
    const std::string path = sb.P("/tmp/update.message");
    const std::string msg = kRebootLine;

    std::string full = "lang=\"enu\"\n";
    // 11 bytes for the lang line, 5 for pad=", 65518 x's and 2 for the closing quote and newline
    // make exactly 65536 bytes.
    full += "pad=\"" + std::string(64 * 1024 - full.size() - 7, 'x') + "\"\n";
    ASSERT_EQ(full.size(), 64u * 1024);
    sb.Write("/tmp/update.message", full);
    EXPECT_EQ(Run({}), 24);
    // At exactly 64 KiB, the existing lines are kept and the message is appended.
    EXPECT_EQ(sb.Read("/tmp/update.message"), full + msg);

    // 200 MiB of holes: reading or copying it would show in memory and on disk.
    sb.Write("/tmp/update.message", "lang=\"enu\"\n");
    // Extending with truncate makes a 200 MiB file with almost no blocks allocated.
    ASSERT_EQ(truncate(path.c_str(), off_t(200) << 20), 0);
    EXPECT_EQ(Run({}), 24);
    EXPECT_EQ(Progress(), "A:-24:");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Under 1 MiB of blocks means no copy of the large file was written.
    EXPECT_LT(st.st_blocks * 512, 1 << 20);
    ASSERT_EQ(size_t(st.st_size), msg.size());
    EXPECT_EQ(sb.Read("/tmp/update.message"), msg);
    struct rusage ru;
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &ru), 0);
    // ru_maxrss of waited-for children is in KiB on Linux. The 120 MiB limit is well under the
    // file's 200 MiB.
    EXPECT_LT(ru.ru_maxrss, 120 * 1024) << "largest child's peak, KiB";
}

TEST_F(UpdaterTest, UpgradeLogSizeLimit) {
    sb.Write("/var/log/vexoupdate.log", std::string(10000, 'x'));
    // A 10000-byte log is kept and appended to.
    EXPECT_EQ(Run({"-h"}), 0);
    EXPECT_EQ(sb.Read("/var/log/vexoupdate.log").compare(0, 10000, std::string(10000, 'x')), 0);
    sb.Write("/var/log/vexoupdate.log", std::string(10001, 'x'));
    EXPECT_EQ(Run({"-h"}), 0);
    // At 10001 bytes the old log is dropped before the start line is written.
    EXPECT_EQ(sb.Read("/var/log/vexoupdate.log").find('x'), std::string::npos);
    EXPECT_TRUE(Contains(UpgradeLog(), "Start of the update..."));
}

// ---- Helpers of the driver -------------------------------------------------------------------------

class UpdaterHelperTest : public SandboxTest {};

TEST_F(UpdaterHelperTest, CompareVersion) {
    struct Case { const char* a; const char* b; int r; };
    // Fields compare as numbers ("2.0.3" is below "2.0.10"), and a missing field is below 0. Words
    // rank alpha < beta < rc regardless of case, all below a number. Other words count as 0 ("1.x"
    // equals "1.0"), yet alpha is still below them.
    const Case cases[] = {
        {"2.0.3", "2.0.3", 0},   {"2.0.4", "2.0.3", 1},   {"2.0.3", "2.0.10", -1},
        {"2.0", "2.0.0", -1},    {"2.0.1", "2.0", 1},     {"", "0", -1},
        {"1", "", 1},            {"", "", 0},             {"2.rc", "2.beta", 1},
        {"2.ALPHA", "2.beta", -1}, {"2.rc", "2.0", -1},   {"2.alpha", "2.x", -1},
        {"1.x", "1.0", 0},       {"3.1", "2.99", 1},
        // Only the first 32 bytes count.
        {"1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.2", "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.3", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(UPDTCompareVersion(c.a, c.b), c.r) << c.a << " vs " << c.b;
    // A null on either side gives 0.
    EXPECT_EQ(UPDTCompareVersion(nullptr, "1"), 0);
    EXPECT_EQ(UPDTCompareVersion("1", nullptr), 0);
}

TEST_F(UpdaterHelperTest, PikkelEdition) {
    struct Case { const char* unique; const char* hw; int pikkel; };
    // An identity starting with sdkdebug, or like model_pikkel, counts with no hardware file.
    // Otherwise the hardware version must end in "-P", with or without a newline. A 5-character
    // identity gives 0 even with "-P".
    const Case cases[] = {
        {"sdkdebug", nullptr, 1},              {"sdkdebug_more", nullptr, 1},
        {"model_pikkel", nullptr, 1},          {"_pikk", "rev-P\n", 0},  // 5 characters never count
        {"model_x", "board-P\n", 1},           {"model_x", "board-Q\n", 0},
        {"model_x", "P\n", 0},                 {"model_x", "-P\n", 1},
        {"model_x", "board-P", 1},             {"model_x", nullptr, 0},
        {"model_x", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.unique) + " / " + (c.hw ? c.hw : "(none)"));
        sb.Write("/etc.defaults/vexoinfo.conf", std::string("unique=\"") + c.unique + "\"\n");
        unlink(sb.P("/proc/sys/kernel/vexo_hw_version").c_str());
        if (c.hw) sb.Write("/proc/sys/kernel/vexo_hw_version", c.hw);
        EXPECT_EQ(BlVEXOIsPikkelBoard(), c.pikkel);
    }
    unlink(sb.P("/etc.defaults/vexoinfo.conf").c_str());
    // With no factory file the result is 0.
    EXPECT_EQ(BlVEXOIsPikkelBoard(), 0);
}

TEST_F(UpdaterHelperTest, ExecuteJudgesTheExitStatus) {
    // Only exit status 0 gives 0. Any other status is -1, and syslog logs the command with its
    // ret.
    EXPECT_EQ(UPDTExecute("exit 0"), 0);
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "UPDTExecute("));
    EXPECT_TRUE(Contains(sb.SyslogLines(), "failed to execute cmd=[exit 3], ret = 3"));
    // Killed by a signal: a failure, not exit code 0.
    EXPECT_EQ(UPDTExecute("kill -9 $$"), -1);
    EXPECT_TRUE(Contains(sb.SyslogLines(), "failed to execute cmd=[kill -9 $$], ret = -1"));
    // A null command is -1.
    EXPECT_EQ(UPDTExecute(nullptr), -1);
}

TEST_F(UpdaterHelperTest, ProgressLineIsPaddedOverALongerOne) {
    UPDTSetProgress('P', 100);
    // "P:100:" is followed by 6 spaces, 12 bytes in all, so the shorter "A:-3:" line written over
    // it leaves no tail of the old one.
    EXPECT_EQ(sb.Read("/tmp/update.progress"), "P:100:      ");
    UPDTSetProgress('A', -3);
    EXPECT_TRUE(std::regex_match(sb.Read("/tmp/update.progress"), std::regex("A:-3: +")));
}

TEST_F(UpdaterHelperTest, StatusFileUnderABusyLock) {
    sb.Write("/tmp/update.progress", "A:0:      ");
    vexo::test::LockHolder other(sb.P("/tmp/update.progress"), LOCK_EX);
    ASSERT_TRUE(other.Locked());
    // With another holder of LOCK_EX, both values of the last argument give -2.
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/update.progress", "P:10:", 1), -2);
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/update.progress", "P:10:", 0), -2);
    UPDTSetProgress('P', 20);  // goes on without the file
    other.Stop();
    // Nothing was written while the lock was held.
    EXPECT_EQ(sb.Read("/tmp/update.progress"), "A:0:      ");
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/update.progress", "P:10:", 0), 0);
    // Written over the 10-byte "A:0:      ", "P:10:" is padded with five spaces to the same 10
    // bytes.
    EXPECT_EQ(sb.Read("/tmp/update.progress"), "P:10:     ");
    // A missing directory gives -1, distinct from the lock's -2.
    EXPECT_EQ(UPDTWriteStatusFile("/nodir/x", "t", 1), -1);
}

TEST_F(UpdaterHelperTest, MessageFileAndUpgradeLog) {
    EXPECT_EQ(UPDTSetMessage("extramsg", "a longer message"), 0);
    EXPECT_EQ(UPDTSetMessage("k", "v"), 0);
    // The second message replaces the whole file: the first key is gone and no newline is added.
    EXPECT_EQ(sb.Read("/tmp/update.message"), "k=\"v\"");
    EXPECT_EQ(UPDTSetMessage(nullptr, "v"), -1);

    // The text is written as is, not used as a format, so "%s %d" appears literally. The nullptr
    // call adds no line.
    UPDTLog("one %s %d");
    UPDTLog(nullptr);
    EXPECT_TRUE(std::regex_match(sb.Read("/var/log/vexoupdate.log"),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tone %s %d\n)")));
}

// Anyone may plant an entry at a status file's name in /tmp: the writers
// remove it (never what it points to) and write a regular file of their own.
TEST_F(UpdaterHelperTest, StatusFilesAreWrittenOnlyAsRegularFilesOfOneName) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& at, const vexo::test::Sandbox& sb);
    };
    const Case cases[] = {
        {"link_to_passwd", [](const std::string& at, const vexo::test::Sandbox& sb) {
             ASSERT_EQ(symlink(sb.P("/etc/passwd").c_str(), at.c_str()), 0);
         }},
        {"dangling_link", [](const std::string& at, const vexo::test::Sandbox& sb) {
             ASSERT_EQ(symlink(sb.P("/etc/nowhere").c_str(), at.c_str()), 0);
         }},
        {"second_name_of_passwd", [](const std::string& at, const vexo::test::Sandbox& sb) {
             ASSERT_EQ(link(sb.P("/etc/passwd").c_str(), at.c_str()), 0);
         }},
        {"fifo", [](const std::string& at, const vexo::test::Sandbox&) { ASSERT_EQ(mkfifo(at.c_str(), 0666), 0); }},
        {"directory", [](const std::string& at, const vexo::test::Sandbox&) { ASSERT_EQ(mkdir(at.c_str(), 0777), 0); }},
    };
    const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
    for (const Case& c : cases) {
        for (const char* file : {"/tmp/update.progress", "/tmp/update.message"}) {
            SCOPED_TRACE(std::string(c.name) + " at " + file);
            sb.Write("/etc/passwd", passwd);
            const std::string at = sb.P(file);
            // Each planted entry is put in place before the writer runs.
            c.plant(at, sb);
            const bool progress = strcmp(file, "/tmp/update.progress") == 0;
            EXPECT_EQ(progress ? UPDTWriteStatusFile(file, "P:10:", 1) : UPDTSetMessage("k", "v"), 0);
            struct stat st;
            ASSERT_EQ(lstat(at.c_str(), &st), 0);
            ASSERT_TRUE(S_ISREG(st.st_mode));  // never read a fifo left in place
            // A link count of 1 shows the hard link to /etc/passwd was replaced by a new file
            // instead of being written through.
            EXPECT_EQ(st.st_nlink, 1u);
            EXPECT_EQ(sb.Read(file), progress ? "P:10:" : "k=\"v\"");
            EXPECT_EQ(sb.Read("/etc/passwd"), passwd);
            // The dangling link's target must not be created.
            EXPECT_FALSE(sb.Exists("/etc/nowhere"));
            unlink(at.c_str());
        }
    }
    // A regular file of its own is written in place, as before.
    sb.Write("/tmp/update.progress", "A:100:    ");
    struct stat before, after;
    ASSERT_EQ(stat(sb.P("/tmp/update.progress").c_str(), &before), 0);
    EXPECT_EQ(UPDTWriteStatusFile("/tmp/update.progress", "P:0:", 1), 0);
    ASSERT_EQ(stat(sb.P("/tmp/update.progress").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(sb.Read("/tmp/update.progress"), "P:0:0:    ");  // in place, not cut
}
