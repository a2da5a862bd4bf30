// Version order, model identity and migration flags.
#include "updt_analyze.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sysinfo.h"
#include "updt_progress.h"
#include "updt_result.h"
#include "updt_state.h"
#include "vexo_internal.h"
#include "vlib_file.h"

namespace {

// Function name printed in the log lines of the whole-system analysis, including those written by
// the helpers below.
const char* const kFn = "ErrUPDTIAnalyze_WholeSystem";
// Key that names the default file system in the settings files, read and written by
// CheckWriteable.
const char* const kDefaultFs = "defaultfs";
// Least free room, in MiB, that /writeable must have before its configuration is saved.
const long kMinWriteableMiB = 2;

// Package models whose /writeable configuration is saved before the rewrite.
const char* const kSaveWriteableModels[] = {
    "marwick_ixp420_1hd", "kestrova_ixp420_1hd", "kestrova_powerpc_q7g+_1hd", "marwick_powerpc_1hd",
};

// Package files are opened relative to the current directory, which is the
// work directory while the driver runs; gszWorkDir names them in messages.
std::string InWorkDir(const char* name) { return name; }
// Used only in messages; the open itself uses the relative name from InWorkDir.
std::string ShownPath(const char* name) { return std::string(gszWorkDir) + "/" + name; }

// Exists, is not empty, and is a regular file the owner may read.
bool IsUsableFile(const std::string& path) {
    struct stat st;
    if (stat(vexo::Path(path).c_str(), &st) != 0) return false;
    // The mask keeps the file-type bits and the owner-read bit. A regular file with mode 0644
    // gives 0x81A4 & 0xF100 = 0x8100 and passes. Mode 0200 gives 0x8000 and fails, and so does a
    // directory, whose type bits are 0x4000.
    return st.st_size != 0 && (st.st_mode & 0xF100) == 0x8100;
}

// A key's value when it is present and fits its buffer.
bool ReadKey(const std::string& path, const char* key, char* buf, int size) {
    // The buffer is emptied first, so a failed read leaves an empty string; the model check later
    // tests the first character of unique.
    buf[0] = '\0';
    return VLIBFileGetKeyValue(path.c_str(), key, buf, size, 0) > 0;
}

// The fields hold the text read from the settings files, bounded by their sizes (three digits for
// major and minor). The n-accessors parse that text in base 10, and text that does not start with
// a digit, such as a phase of "beta2", gives 0.
struct Version {
    char unique[32];
    char major[4];
    char minor[4];
    char phase[16];
    char build[8];
    long nMajor() const { return strtol(major, nullptr, 10); }
    long nMinor() const { return strtol(minor, nullptr, 10); }
    long nPhase() const { return strtol(phase, nullptr, 10); }
    long nBuild() const { return strtol(build, nullptr, 10); }
};

// Development level of a text phase: alpha 1, beta 2, rc 3, else 0, with the
// sub-level number that follows the word.
void DevLevel(const char* phase, long* level, long* sub) {
    // No word is a prefix of another, so the first match is the only one. "RC2" gives level 3, sub
    // 2; "beta" gives 2, 0; "1" gives 0, 0.
    static const struct { const char* word; long level; } kLevels[] = {
        {"alpha", 1}, {"beta", 2}, {"rc", 3}};
    *level = 0;
    *sub = 0;
    for (const auto& l : kLevels) {
        size_t n = strlen(l.word);
        if (strncasecmp(phase, l.word, n) == 0) {
            *level = l.level;
            *sub = strtol(phase + n, nullptr, 10);
            return;
        }
    }
}

// The version rules between two builds of major 2; 0 when the package is newer.
int CompareBuilds(const Version& org, const Version& pkg) {
    // A differing minor refuses the package in either direction, so 2.0 to 2.1 is refused here as
    // well as 2.1 to 2.0.
    if (org.nMinor() != pkg.nMinor()) {
        vexo::Log(LOG_ERR, "%s(%d): orgMinor=%ld, newMinor=%ld", kFn, __LINE__, org.nMinor(), pkg.nMinor());
        return UPDT_ERR_VERSION;
    }
    // A higher numeric phase accepts the package without looking at build numbers: installed phase
    // 1 build 500 against package phase 3 build 100 returns 0.
    if (pkg.nPhase() > org.nPhase()) return 0;
    if (pkg.nPhase() < org.nPhase()) return UPDT_ERR_VERSION;
    // Both phases parse to the same number here. A value of 0 means text phases (or both literally
    // 0), and these are ordered by development level before the build number.
    if (org.nPhase() == 0) {
        long orgLvl, orgSub, newLvl, newSub;
        DevLevel(org.phase, &orgLvl, &orgSub);
        DevLevel(pkg.phase, &newLvl, &newSub);
        // A phase that is not alpha, beta or rc on either side is refused, so a text phase is
        // never ordered against a plain 0.
        if (orgLvl == 0 || newLvl == 0 || orgLvl > newLvl) {
            vexo::Log(LOG_ERR, "%s(%d): orgDevLvl = %ld, newDevLvl=%ld", kFn, __LINE__, orgLvl, newLvl);
            return UPDT_ERR_VERSION;
        }
        // beta1 to rc1 is accepted here without the build check, and rc2 to rc1 is refused below.
        // Equal levels with a new sub-level not lower fall through to the build check.
        if (newLvl > orgLvl) return 0;
        if (orgSub > newSub) {
            vexo::Log(LOG_ERR, "%s(%d): orgSubLvl = %ld, newSubLvl=%ld", kFn, __LINE__, orgSub, newSub);
            return UPDT_ERR_VERSION;
        }
    }
    if (pkg.nBuild() <= org.nBuild()) {
        vexo::Log(LOG_ERR, "%s(%d): orgBuildNumber = %ld, newBuildNumber=%ld", kFn, __LINE__, org.nBuild(),
                  pkg.nBuild());
        return UPDT_ERR_VERSION;
    }
    return 0;
}

// Case-insensitive whole-string match against the list above; the caller passes the package's
// unique.
bool IsSaveWriteableModel(const char* unique) {
    for (const char* m : kSaveWriteableModels)
        if (strcasecmp(unique, m) == 0) return true;
    return false;
}

// Only whether the directory opens through vexo::Path matters; the handle is closed at once.
bool CanOpenDir(const char* logical) {
    DIR* d = opendir(vexo::Path(logical).c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

// The default file system must be known before /writeable is saved, and the
// save needs room.
int CheckWriteable() {
    char fs[32];
    // The value is looked for in the live settings file, then in the defaults file, then reiserfs
    // is used. Whatever the last two steps give is written back to the live file, so the next read
    // finds it there.
    if (!ReadKey(SZF_VEXO_INFO, kDefaultFs, fs, sizeof fs)) {
        vexo::Log(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", "updater", __LINE__, kFn, kDefaultFs,
                  SZF_VEXO_INFO);
        if (!ReadKey(SZF_VEXO_INFO_DEFAULTS, kDefaultFs, fs, sizeof fs)) {
            vexo::Log(LOG_ERR, "%s:%d(%s): can not get [%s] in [%s]", "updater", __LINE__, kFn, kDefaultFs,
                      SZF_VEXO_INFO_DEFAULTS);
            strcpy(fs, "reiserfs");
        }
        // Failing to record the key refuses the upgrade even though a value was found.
        if (VLIBFileSetKeyValue(SZF_VEXO_INFO, kDefaultFs, fs, "%s=\"%s\"\n") < 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s): can not set [%s=%s] to %s", "updater", __LINE__, kFn, kDefaultFs, fs,
                      SZF_VEXO_INFO);
            return UPDT_ERR_DEFAULTFS;
        }
    }
    vexo::plat::FsSpace space;
    // Free room is truncated to whole MiB: 1000 blocks of 4096 bytes is 4,096,000 bytes, which is
    // 3 after the shift and passes. When StatFs itself fails, the room is not checked and 0 is
    // returned.
    if (vexo::plat::StatFs(SZD_UPDT_WRITEABLE, &space) == 0 &&
        (space.freeBlocks * space.blockSize) >> 20 < uint64_t(kMinWriteableMiB))
        return UPDT_ERR_NO_SPACE;
    return 0;
}

// Migration flags from the installed version, in table order; the
// /writeable checks run as soon as gfSaveWriteable is set.
int SetMigrationFlags(const Version& org, const Version& pkg, bool zub) {
    // Every flag below needs the installed version to be 2.0. zub forces the first six on for the
    // old major line, whose numbers are not compared.
    const bool from20 = org.nMajor() == 2 && org.nMinor() == 0;
    const long phase = org.nPhase(), build = org.nBuild();
    gfRemoveRcAtalk = zub || (from20 && (phase == 0 || (phase == 1 && build < 108)));
    gfRemovePapdConf = zub || (from20 && (phase < 3 || (phase == 3 && build < 211)));
    gfFixFtpAccounts = zub || (from20 && (phase < 3 || (phase == 3 && build < 230)));
    gfRemoveProfile = zub || (from20 && build < 251);
    gfRemoveJumboFrameScript = zub || (from20 && build < 252);
    // gfSaveWriteable also needs the package's model in the list and a /writeable directory that
    // opens.
    gfSaveWriteable = (zub || (from20 && build < 262)) && IsSaveWriteableModel(pkg.unique) &&
                      CanOpenDir(SZD_UPDT_WRITEABLE);
    // A failed check returns before the flags below are assigned, so those keep whatever values
    // they already held.
    if (gfSaveWriteable) {
        int r = CheckWriteable();
        if (r != 0) return r;
    }
    // Only one exact build on one model with gfPikkelBoard set qualifies, and the model is matched
    // on the installed unique, not the package's.
    gfRecoverFISTable = from20 && phase == 3 && build == 284 && gfPikkelBoard &&
                        strncasecmp(org.unique, "kestrova_powerpc_q7g+_1hd", 32) == 0;
    gfFixMTUValue = from20 && (phase < 3 || (phase == 3 && build < 309));
    // gfMtdBufferMode is only cleared here, never set, so other builds keep its existing value.
    if (from20 && (phase < 3 || (phase == 3 && build < 351))) gfMtdBufferMode = 0;
    gfCapFtpPorts = from20 && build < 422;
    // The bits are OR-ed into gPhotoDBFlags: build 410 adds both the photo and video bits, build
    // 450 only video.
    if (from20 && build >= 401 && build <= 424) gPhotoDBFlags |= UPDT_PHOTODB_PHOTO;
    if (from20 && build >= 401 && build <= 481) gPhotoDBFlags |= UPDT_PHOTODB_VIDEO;
    gfDropMediaServerDB = from20 && build < 490;
    gfFixRsyncdConf = from20 && build < 484;
    return 0;
}

}  // namespace

extern "C" {

// Every small patch is refused with the installed-version read error.
int ErrUPDTIAnalyze_SmallPatch(void) { return UPDT_ERR_READ_VER; }

int ErrUPDTIAnalyze(void) {
    try {
        // A non-empty UPDATELIST marks a small patch, which also needs a non-empty DEPENDENCY
        // file; without that file the package is refused as a bad patch.
        if (IsUsableFile(InWorkDir(SZF_UPDT_UPDATELIST))) {
            if (!IsUsableFile(InWorkDir(SZF_UPDT_DEPENDENCY))) {
                vexo::Log(LOG_ERR, "%s(%d)", "ErrUPDTIAnalyze", __LINE__);
                return UPDT_ERR_PATCH;
            }
            return ErrUPDTIAnalyze_SmallPatch();
        }
        return ErrUPDTIAnalyze_WholeSystem();
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return UPDT_ERR_NO_MEMORY;
    }
}

int ErrUPDTIAnalyze_WholeSystem(void) {
    try {
        // The checks run in order and the first failure returns. Errors about the installed
        // firmware use the READ_MOD and READ_VER codes, and errors about the package use the
        // READ_PATCH codes.
        const std::string pkgFile = InWorkDir(SZF_UPDT_VERSION);
        if (!IsUsableFile(pkgFile)) {
            vexo::Log(LOG_ERR, "%s(%d): the file [%s]", kFn, __LINE__, ShownPath(SZF_UPDT_VERSION).c_str());
            return UPDT_ERR_READ_PATCH_VER;
        }
        Version org, pkg;
        // The installed model comes from the defaults file, not from the version file.
        if (!ReadKey(SZF_VEXO_INFO_DEFAULTS, "unique", org.unique, sizeof org.unique)) return UPDT_ERR_READ_MOD;
        if (!ReadKey(SZF_VEXO_VERSION, "majorversion", org.major, sizeof org.major)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read major version", kFn, __LINE__);
            return UPDT_ERR_READ_VER;
        }
        if (!ReadKey(SZF_VEXO_VERSION, "minorversion", org.minor, sizeof org.minor)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read minor version", kFn, __LINE__);
            return UPDT_ERR_READ_VER;
        }
        if (!ReadKey(SZF_VEXO_VERSION, "buildphase", org.phase, sizeof org.phase)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read buildphase", kFn, __LINE__);
            return UPDT_ERR_READ_VER;
        }
        if (!ReadKey(SZF_VEXO_VERSION, "buildnumber", org.build, sizeof org.build)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read buildnumber", kFn, __LINE__);
            return UPDT_ERR_READ_VER;
        }
        // A 0 here means the text had no leading number, since strtol returns 0 for such text, so
        // it is treated as unreadable.
        if (org.nMajor() == 0 || org.nBuild() == 0) {
            vexo::Log(LOG_ERR, "%s(%d): buildnumber or major version == 0", kFn, __LINE__);
            return UPDT_ERR_READ_VER;
        }
        if (!ReadKey(pkgFile, "unique", pkg.unique, sizeof pkg.unique)) return UPDT_ERR_READ_PATCH_MOD;
        if (!ReadKey(pkgFile, "majorversion", pkg.major, sizeof pkg.major)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read new major version", kFn, __LINE__);
            return UPDT_ERR_READ_PATCH_VER;
        }
        if (!ReadKey(pkgFile, "minorversion", pkg.minor, sizeof pkg.minor)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read new minor version", kFn, __LINE__);
            return UPDT_ERR_READ_PATCH_VER;
        }
        if (!ReadKey(pkgFile, "buildphase", pkg.phase, sizeof pkg.phase)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read new build phase", kFn, __LINE__);
            return UPDT_ERR_READ_PATCH_VER;
        }
        if (!ReadKey(pkgFile, "buildnumber", pkg.build, sizeof pkg.build)) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read new build number", kFn, __LINE__);
            return UPDT_ERR_READ_PATCH_VER;
        }
        // The same rule holds for the package; its minor and phase may still be 0.
        if (pkg.nMajor() == 0 || pkg.nBuild() == 0) {
            vexo::Log(LOG_ERR, "%s(%d): buildnumber or major version == 0", kFn, __LINE__);
            return UPDT_ERR_READ_PATCH_VER;
        }

        // Builds of the old major line move to 2 without the build order.
        const bool zub = strncasecmp(org.unique, "zub", 3) == 0 && org.nMajor() == 1 && pkg.nMajor() == 2;
        // On the zub path neither the major check nor CompareBuilds runs.
        if (zub) {
            vexo::Log(LOG_ERR, "%s(%d): Skip OS build version checking...", kFn, __LINE__);
        } else {
            // Apart from zub, only an upgrade from major 2 to major 2 is allowed.
            if (org.nMajor() != 2 || pkg.nMajor() != 2) {
                vexo::Log(LOG_ERR, "%s(%d): orgMajorVersion=%ld, newMajorVersion=%ld", kFn, __LINE__, org.nMajor(),
                          pkg.nMajor());
                return UPDT_ERR_PATCH;
            }
            int r = CompareBuilds(org, pkg);
            if (r != 0) return r;
        }

        // The models must match case-insensitively over 32 bytes, except when upgrading from major
        // 1 builds up to 42. An empty unique on either side fails the check.
        if ((org.nMajor() == 1 && org.nBuild() > 42) || org.nMajor() > 1) {
            if (!org.unique[0] || !pkg.unique[0] || strncasecmp(org.unique, pkg.unique, 32) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): szOrgCompany = [%s], szNewCompany=[%s]", kFn, __LINE__, org.unique,
                          pkg.unique);
                return UPDT_ERR_COMPANY;
            }
        }

        // This runs only after the version and model checks have passed, so the flags are set only
        // for a package that may be installed.
        int r = SetMigrationFlags(org, pkg, zub);
        if (r != 0) return r;

        // The line is built from the raw text fields, so a text phase shows as written, for
        // example "2.0.beta1.100".
        std::string line = std::string("Upgrade from version ") + org.major + "." + org.minor + "." + org.phase +
                           "." + org.build + " to version " + pkg.major + "." + pkg.minor + "." + pkg.phase + "." +
                           pkg.build;
        UPDTLog(line.c_str());
        return 0;
    } catch (...) {
        VLIBErrSet(VLIB_ERR_OUT_OF_MEMORY);
        return UPDT_ERR_NO_MEMORY;
    }
}

}  // extern "C"
