// Disk quotas: one user's block limit on one data device through the
// kernel's user quotas, clearing the limits of deleted users, switching
// quotas on for a volume, and whether the model supports them.
#include "vexo_quota.h"

#include <strings.h>
#include <syslog.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "quota.h"
#include "vexo_domain.h"
#include "vexo_internal.h"
#include "vexo_raid.h"
#include "vexo_storage.h"
#include "vexo_user.h"
#include "vexo_vol.h"
#include "vlib_err.h"
#include "vlib_file.h"

namespace {

// Source name written at the head of most log lines in this file.
const char kSrc[] = "vexoquota.cpp";
// Block and inode limits and both grace times are written; usage never.
const uint32_t kSetMask = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;

// Stores the code as the last error and returns -1, so each failing path ends in a single return
// statement.
int Fail(int code) {
    VLIBErrSet(code);
    return -1;
}

// Logs the function and line, then fails with the bad-parameter code.
int BadParam(const char* fn, int line) {
    vexo::Log(LOG_ERR, "%s(%d) bad parameter", fn, line);
    return Fail(VLIB_ERR_BAD_PARAM);
}

// The kernel's answer as a last-error code.
int KernelFail(int err, bool set) {
    // ENOENT maps to a missing file and ESRCH to quotas being off. EINVAL gets its own code only
    // when set is true, which covers limit writes and format reads. Every other errno becomes the
    // generic syscall code.
    if (err == ENOENT) return Fail(VLIB_ERR_FILE_MISSING);
    if (err == ESRCH) return Fail(VLIB_ERR_QUOTA_OFF);
    if (set && err == EINVAL) return Fail(VLIB_ERR_QUOTA_INVALID);
    return Fail(VLIB_ERR_SYSCALL);
}

// The user's id for a quota call; -1 with the code set.
int UserId(const char* user) {
    // A result of 1 selects the local account lookup and 2 the domain lookup. Any other value
    // fails with the syscall code before a uid is looked up.
    const int where = IsDomainUG(user);
    int kind;
    if (where == 1) kind = VEXO_QUOTA_UID | VEXO_QUOTA_UID_LOCAL;
    else if (where == 2) kind = VEXO_QUOTA_UID | VEXO_QUOTA_UID_DOMAIN;
    else return Fail(VLIB_ERR_SYSCALL);
    // A local miss in QUOTAIGetUid returns -1 without setting a code, so the account code is set
    // here.
    const int uid = QUOTAIGetUid(kind, user);
    if (uid == -1) return Fail(VLIB_ERR_ACCOUNT_LINE);
    return uid;
}

// A quota tool's result as the step's code: 0 ran and succeeded.
int ToolStep(const std::vector<std::string>& argv, int failCode) {
    vexo::RunOptions o;
    o.argv = argv;
    const int r = vexo::Run(o);
    // A run error (-1) or a tool exit of 255 counts as failing to execute. Any other non-zero exit
    // takes the step's own code, so quotacheck exiting 1 yields VLIB_ERR_QUOTA_CHECK.
    if (r == -1 || r == 255) return VLIB_ERR_QUOTA_EXEC;
    return r == 0 ? 0 : failCode;
}

}  // namespace

extern "C" {

// Kind 0 multiplies by 1048576 and kind 1 divides by it. Kinds 2 and 5 divide by 1024, and kinds 3
// and 4 multiply by 1024. For example, kind 0 with 2.0 gives 2097152.0 and kind 3 with 1.5 gives
// 1536.0. An unknown kind gives 0.
float VEXOQuotaConvert(int kind, float value) {
    switch (kind) {
    case 0: return value * 1048576.0f;
    case 1: return value / 1048576.0f;
    case 2:
    case 5: return value / 1024.0f;
    case 3:
    case 4: return value * 1024.0f;
    default: return 0;
    }
}

// Requires VEXO_QUOTA_UID and a name. The local flag is tested before the domain flag, so it wins
// when both are set.
int QUOTAIGetUid(int kind, const char* szUser) {
    if (!(kind & VEXO_QUOTA_UID) || !szUser) return Fail(VLIB_ERR_BAD_PARAM);
    if (kind & VEXO_QUOTA_UID_LOCAL) {
        const struct passwd* pw = PpwVLIBGetLocalPwNam(szUser);
        return pw ? int(pw->pw_uid) : -1;
    }
    if (kind & VEXO_QUOTA_UID_DOMAIN) return VEXOGetDUserUid(szUser);
    return 0;
}

// Both strings must be non-empty and the device must pass the disk-device check before any lookup.
// errno is copied before logging so that the Log and strerror calls cannot change the value that
// KernelFail maps.
int VEXOQuotaGet(const char* szUser, const char* szDevice, VEXOQUOTA* pQuota) {
    if (!szUser || !*szUser || !szDevice || !*szDevice || !pQuota || !vexo::IsDiskDevice(szDevice))
        return BadParam(__func__, __LINE__);
    const int uid = UserId(szUser);
    if (uid < 0) return -1;
    vexo::plat::quota::Block b{};
    if (vexo::plat::quota::Get(szDevice, uid, &b) != 0) {
        const int e = errno;
        vexo::Log(LOG_ERR, "%s(%d) quota get of %s on %s failed: %s", kSrc, __LINE__, szUser, szDevice, strerror(e));
        return KernelFail(e, false);
    }
    // Reverses the multiply in VEXOQuotaSet, so 1536 stored blocks read back as 1.5. A hard limit
    // of 0 reads as 0.
    pQuota->limit = b.bhardlimit ? float(double(b.bhardlimit) / 1024.0) : 0.0f;
    // Passed through unscaled, unlike limit.
    pQuota->used = (unsigned long long)b.curspace;
    return 0;
}

int VEXOQuotaSet(const char* szUser, const char* szDevice, const float* pLimitMB) {
    if (!szUser || !*szUser || !szDevice || !*szDevice || !pLimitMB || !vexo::IsDiskDevice(szDevice))
        return BadParam(__func__, __LINE__);
    // Limits that do not fit the block count are refused, never wrapped.
    const float limit = *pLimitMB;
    // isfinite is needed because NaN fails every comparison and would otherwise pass the limit < 0
    // test. The upper bound is exclusive.
    if (!std::isfinite(limit) || limit < 0 || limit >= float(VEXO_QUOTA_LIMIT_MB_MAX))
        return BadParam(__func__, __LINE__);
    const int uid = UserId(szUser);
    if (uid < 0) return -1;
    // Truncates toward zero: a limit of 0.0005 gives 0.512, which becomes 0 blocks, the same as
    // clearing the limit.
    const uint64_t blocks = uint64_t(double(limit) * 1024.0);
    vexo::plat::quota::Block b{};
    b.bhardlimit = blocks;
    // The soft limit always equals the hard limit.
    b.bsoftlimit = blocks;
    // The inode limits and grace times stay zero from the value-initialisation, so every set also
    // writes them as zero.
    b.valid = kSetMask;
    // Sync runs only after Set succeeds. errno therefore comes from whichever of the two calls
    // failed.
    if (vexo::plat::quota::Set(szDevice, uid, b) != 0 || vexo::plat::quota::Sync(szDevice) != 0) {
        const int e = errno;
        vexo::Log(LOG_ERR, "%s(%d) quota set of %s on %s failed: %s", kSrc, __LINE__, szUser, szDevice, strerror(e));
        return KernelFail(e, true);
    }
    return 0;
}

// An empty list returns 0. Every user gets a zero limit, even after an earlier user has failed.
int VEXOQuotaCleanDevice(VLIBSZLIST* pslUsers, const char* szDevice) {
    if (!pslUsers || !szDevice || !vexo::IsDiskDevice(szDevice)) return BadParam(__func__, __LINE__);
    int failed = 0;
    for (int i = 0; i < pslUsers->nItem; ++i) {
        const float none = 0;
        if (VEXOQuotaSet(SzVLIBSzListGet(pslUsers, i), szDevice, &none) == 0) continue;
        // Each new failure overwrites the previous code.
        failed = VLIBErrGet();
        vexo::Log(LOG_ERR, "%s(%d)[%X] Failed to clear the quota of %s on %s", kSrc, __LINE__, unsigned(failed),
                  SzVLIBSzListGet(pslUsers, i), szDevice);
    }
    if (!failed) return 0;
    // The last failure's code, whatever later users did.
    return Fail(failed);
}

// Uses the fixed disk device name.
int VEXOQuotaCleanDisk(VLIBSZLIST* pslUsers) { return VEXOQuotaCleanDevice(pslUsers, SZ_QUOTA_DISK_DEVICE); }

int VEXOQuotaCleanRAID(VLIBSZLIST* pslUsers) {
    if (!pslUsers) return BadParam(__func__, __LINE__);
    // A non-positive count falls back to one slot, so only bit 0 of the mask is examined.
    int slots = VEXORaidMaxDiskGet();
    if (slots <= 0) {
        vexo::Log(LOG_ERR, "(%s)%s(%d):Failed to get Max volume number, give default value 1", kSrc, __func__,
                  __LINE__);
        slots = 1;
    }
    int mask = 0;
    // Each set bit i of the mask filled here is treated as a slot to clean.
    if (VEXOVolRaidEnum(&mask, nullptr, nullptr) != 0) {
        vexo::Log(LOG_ERR, "%s(%d) Failed to enumerate the mounted volumes (%d)", kSrc, __LINE__, VEXOVolErrGet());
        return Fail(VLIB_ERR_ENUM);
    }
    int result = 0;
    // Stopping below 31 keeps 1 << i inside a signed int.
    for (int i = 0; i < slots && i < 31; ++i) {
        if (!(mask & (1 << i))) continue;
        char dev[32];
        // The device suffix is the slot plus 2: bit 0 gives SZ_QUOTA_RAID_DEVICE followed by 2,
        // and bit 3 gives it followed by 5. snprintf cuts the name at 31 characters.
        snprintf(dev, sizeof dev, "%s%d", SZ_QUOTA_RAID_DEVICE, i + 2);
        // A failed device does not stop the others; the code left by VEXOQuotaCleanDevice stays
        // set.
        if (VEXOQuotaCleanDevice(pslUsers, dev) != 0) result = -1;
    }
    return result;
}

int VEXOQuotaEnable(int volume) {
    // Only volumes 1 to 4 are accepted, naming /volume1 to /volume4.
    if (volume < 1 || volume > 4) return BadParam(__func__, __LINE__);
    try {
        const std::string dir = "/volume" + std::to_string(volume);
        std::vector<vexo::MountEntry> table;
        // An unreadable mount table is refused the same way as a directory that is not listed as
        // mounted.
        if (!vexo::ReadMountTable(&table) || !vexo::MountAt(table, dir)) {
            vexo::Log(LOG_ERR, "%s(%d) %s is not mounted", kSrc, __LINE__, dir.c_str());
            return Fail(VLIB_ERR_BAD_PARAM);
        }
        const std::string path = vexo::Path(dir);
        // Run in order, and the first failure stops the rest. The remount adds user and group
        // quota options, quotacheck -c creates the vfsv0 quota files, and quotaon then switches
        // quotas on using those files.
        const struct {
            std::vector<std::string> argv;
            int code;
        } steps[] = {
            {{"mount", "-o", "remount,usrquota,grpquota", path}, VLIB_ERR_QUOTA_REMOUNT},
            {{"quotacheck", "-c", "-g", "-u", "-F", "vfsv0", path}, VLIB_ERR_QUOTA_CHECK},
            {{"quotaon", "-F", "vfsv0", path}, VLIB_ERR_QUOTA_ON},
        };
        for (const auto& step : steps) {
            const int code = ToolStep(step.argv, step.code);
            if (code == 0) continue;
            vexo::Log(LOG_ERR, "%s(%d)[%X] %s failed on %s", kSrc, __LINE__, unsigned(code), step.argv[0].c_str(),
                      dir.c_str());
            return Fail(code);
        }
        return 0;
    } catch (...) {
        // Catches allocation failures from the strings and vectors built above.
        return Fail(VLIB_ERR_OUT_OF_MEMORY);
    }
}

// The result of the platform Off call is not checked.
int VEXOQuotaOff(const char* szDevice) {
    // The result is 0 whatever happens; a refused device still sets the code.
    if (!szDevice || !vexo::IsDiskDevice(szDevice))
        BadParam(__func__, __LINE__);
    else
        vexo::plat::quota::Off(szDevice);
    return 0;
}

// Returns 0 both for a refused device and for a failed query; the error code tells the two apart.
int VEXOQuotaGetFormat(const char* szDevice) {
    if (!szDevice || !vexo::IsDiskDevice(szDevice)) {
        BadParam(__func__, __LINE__);
        return 0;
    }
    uint32_t format = 0;
    if (vexo::plat::quota::GetFormat(szDevice, &format) != 0) {
        // Passing true makes EINVAL map to the invalid-quota code.
        KernelFail(errno, true);
        return 0;
    }
    return int(format);
}

int BlVEXOQuotaSupported(void) {
    char value[5] = "";
    // The 5-byte buffer fits "yes". A missing key or a read error means quotas are unsupported.
    if (VLIBFileGetKeyValue(SZF_VEXO_INFO_DEFAULTS, "supportquota", value, sizeof value, 0) <= 0) return 0;
    // Compared case-insensitively, so "YES" also counts.
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

}  // extern "C"
