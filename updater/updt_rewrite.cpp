// RedBoot flash rewrite: backup of every partition, erase/write/verify with
// three tries per partition, FIS entry updates, and the rollback that puts
// the changed partitions back from the backup.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flash.h"
#include "updt_patch.h"
#include "updt_progress.h"
#include "updt_rewrite.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"
#include "vlib_err.h"

namespace {

const char kSrc[] = "updater";  // source name in "%s:%d(%s)" lines
const unsigned kWriteChunk = 16384;
const unsigned kVerifyChunk = 8192;

// Progress of the rewrite in bytes: every byte is written once and read back once.
uint64_t gTotal = 0;
uint64_t gDone = 0;
int gLastProgress = -1;

void ResetRewrite() {
    gTotal = gDone = 0;
    gLastProgress = -1;
}
vexo::ResetHook gReset(&ResetRewrite);

void ReportProgress() {
    // Nothing to write at all still reaches 60, never a division by zero.
    int value = gTotal ? int(60 + gDone * 40 / gTotal) : 60;
    if (value == gLastProgress) return;  // the file would read the same
    gLastProgress = value;
    UPDTSetProgress('P', value);
}

void SetDone(uint64_t done) {
    gDone = done;
    gLastProgress = -1;
    ReportProgress();
}

std::string EntryName(const VEXOFISENTRY& e) { return std::string(e.name, strnlen(e.name, sizeof e.name)); }

std::string BackupDir() { return std::string(gszWorkDir) + "/" + SZD_UPDT_BACKUP; }

// Reads until count bytes or the end; -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t count, bool device) {
    size_t got = 0;
    while (got < count) {
        ssize_t r = device ? vexo::plat::flash::Read(fd, buf + got, count - got) : read(fd, buf + got, count - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += size_t(r);
    }
    return ssize_t(got);
}

// "<action> [path] error: (errno) text." in the "%s:%d(%s)" form.
void LogIoError(const char* fn, int line, const char* action, const char* path) {
    const int err = errno;
    vexo::Log(LOG_ERR, "%s:%d(%s) %s [%s] error: (%d) %s.", kSrc, line, fn, action, path, err, strerror(err));
}

// Opens the image and the flash device of one copy or compare. The device
// already exists: it is never created or truncated.
bool OpenPair(const char* fn, const char* source, const char* device, int deviceFlags, vexo::UniqueFd& in,
              vexo::UniqueFd& dev) {
    in.reset(open(vexo::Path(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        LogIoError(fn, __LINE__, "open", source);
        return false;
    }
    dev.reset(vexo::plat::flash::Open(device, deviceFlags));
    if (dev.get() < 0) {
        LogIoError(fn, __LINE__, "open", device);
        return false;
    }
    return true;
}

void LogShort(const char* fn, int line, const char* source, uint64_t copied, uint64_t size) {
    if (copied != size)
        vexo::Log(LOG_ERR, "%s:%d(%s) read file [%s] only %llu bytes, %llu bytes needed: (%d) %s.", kSrc, line, fn,
                  source, (unsigned long long)copied, (unsigned long long)size, errno, strerror(errno));
}

// The FIS entry of a patch row as it stood before the rewrite.
VEXOFISREQUEST Request(const char* name, uint32_t base, uint32_t size, uint32_t datalen) {
    VEXOFISREQUEST r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name, 15);
    r.flash_base = base;
    r.size = size;
    r.data_length = datalen;
    return r;
}

}  // namespace

extern "C" {

int UPDTLockAll(int lock) {
    for (int i = 0; gDeviceMap[i].name; ++i) {
        const char* name = gDeviceMap[i].name;
        if (!strcasecmp(name, "RedBoot Config") || !strcasecmp(name, "FIS Directory")) continue;
        const char* dev = gDeviceMap[i].device;
        if (lock == 1) {
            if (VEXOMTDLockPartition(dev) != 0) {
                vexo::Log(LOG_ERR, "%s: VEXOMTDLockPartition(%s) fail", "UPDTLockAll", dev);
                return -1;
            }
        } else if (VEXOMTDUnlockPartition(dev) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDUnlockPartition(%s) fail", "UPDTLockAll", dev);
            return -1;
        }
    }
    return 0;
}

int UPDTLockAllPartition(void) { return UPDTLockAll(1); }
int UPDTUnlockAllPartition(void) { return UPDTLockAll(0); }

int UPDTBackupOldPartition(const VEXOFISENTRY* entries, int count) {
    if (!entries || count <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (gfGroupUpdate) return 0;
    const std::string dir = vexo::ShellWord(BackupDir());
    const std::string cmd = vexo::Path("/bin/rm") + " -rf " + dir + "; " + vexo::Path("/bin/mkdir") + " -p " + dir;
    vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    if (UPDTExecute(cmd.c_str()) != 0) return -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = EntryName(entries[i]);
        const char* dev = SzUPDTGetDeviceByName(name.c_str());
        if (!dev) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        const std::string line = vexo::Path("/bin/dd") + " if=" + vexo::ShellWord(vexo::Path(dev)) + " of=" +
                                 vexo::ShellWord(BackupDir() + "/mtd_" + name) + " bs=16384";
        vexo::Log(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, line.c_str());
        if (UPDTExecute(line.c_str()) != 0) return -1;
        UPDTSetProgress('P', 30 + 5 * i);
    }
    return 0;
}

int UPDTCopyFile(const char* source, const char* device, uint64_t size, unsigned chunk) {
    if (!source || !device || size == 0 || chunk == 0) return -1;
    vexo::UniqueFd in, out;
    if (!OpenPair(__func__, source, device, O_WRONLY, in, out)) return -1;
    std::vector<char> buf(chunk);
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = ReadFull(in.get(), buf.data(), chunk, false);
        if (n < 0) {
            LogIoError(__func__, __LINE__, "read file", source);
            return -1;
        }
        if (n == 0) break;
        ssize_t w = vexo::plat::flash::Write(out.get(), buf.data(), size_t(n));
        if (w != n) {
            LogIoError(__func__, __LINE__, "write file", device);
            return -1;
        }
        copied += uint64_t(n);
        gDone += uint64_t(n);
        ReportProgress();
    }
    LogShort(__func__, __LINE__, source, copied, size);
    return 0;
}

int UPDTVerifyFile(const char* source, const char* device, uint64_t size, unsigned chunk) {
    if (!source || !device || size == 0 || chunk == 0) return -1;
    vexo::UniqueFd in, dev;
    if (!OpenPair(__func__, source, device, O_RDONLY, in, dev)) return -1;
    std::vector<char> a(chunk), b(chunk);
    uint64_t copied = 0;
    for (;;) {
        ssize_t n = ReadFull(in.get(), a.data(), chunk, false);
        if (n < 0) {
            LogIoError(__func__, __LINE__, "read file", source);
            return -1;
        }
        if (n == 0) break;
        if (ReadFull(dev.get(), b.data(), size_t(n), true) != n) {
            LogIoError(__func__, __LINE__, "read file", device);
            return -1;
        }
        if (memcmp(a.data(), b.data(), size_t(n)) != 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%llX", kSrc, __LINE__, __func__,
                      source, device, (unsigned long long)copied);
            return -1;
        }
        copied += uint64_t(n);
        gDone += uint64_t(n);
        ReportProgress();
    }
    LogShort(__func__, __LINE__, source, copied, size);
    return 0;
}

int UPDTDoPatch(const VEXOFISENTRY* entries, int count) {
    if (!entries || count <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (BlUPDTNeedResize(gPatchInfo, gnPartition)) {
        vexo::Log(LOG_ERR, "%s(%d): NEED RESIZE THE PARTITION", __func__, __LINE__);
        if (ErrUPDTAdjustPartitionSize(gPatchInfo, gnPartition) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to resize", __func__, __LINE__);
            return -1;
        }
    }
    if (gfGroupUpdate) {
        // No rollback follows a group update: a partition erased without an
        // image would stay erased, so every image must be there first.
        for (int j = 0; gPatchInfo[j].part; ++j) {
            if (!gPatchInfo[j].fNeedUpdate) continue;
            struct stat st;
            const std::string src = std::string(gszWorkDir) + "/" + gPatchInfo[j].file;
            if (stat(vexo::Path(src).c_str(), &st) != 0) {
                vexo::Log(LOG_ERR, "%s(%d): file [%s] not included in the patch package ", __func__, __LINE__,
                          gPatchInfo[j].file);
                return -1;
            }
        }
    }
    if (UPDTUnlockAllPartition() != 0) {
        vexo::Log(LOG_ERR, "%s: UPDTUnlockAllPartition() fail", __func__);
        return -1;
    }
    gTotal = 0;
    for (int j = 0; gPatchInfo[j].part; ++j)
        if (gPatchInfo[j].fNeedUpdate) gTotal += 2 * uint64_t(gPatchInfo[j].datalen);
    uint64_t before = 0;  // bytes of the rows done so far
    for (int j = 0; gPatchInfo[j].part; ++j) {
        UPDTPATCHINFO& row = gPatchInfo[j];
        if (!row.fNeedUpdate) {
            vexo::Log(LOG_ERR, "%s: skip updating [%s]", __func__, row.part);
            continue;
        }
        const char* dev = SzUPDTGetDeviceByName(row.part);
        if (!dev) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        if (VEXOMTDModifyPartitionSize(dev, row.start, row.size) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", __func__);
            return -1;
        }
        const std::string src = std::string(gszWorkDir) + "/" + row.file;
        bool ok = false;
        for (int t = 0; t < 3 && !ok; ++t) {
            SetDone(before);
            vexo::Log(LOG_ERR, "%s:%d(%s) Try to Erase MTD Partition(%s), [%d/%d]...", kSrc, __LINE__, __func__, dev, t, 3);
            if (VEXOMTDErasePartition(dev) != 0) {
                vexo::Log(LOG_ERR, "%s: VEXOMTDErasePartition() fail", __func__);
                continue;
            }
            vexo::Log(LOG_ERR, "%s:%d(%s) Try to Write MTD Partition(%s), [%d/%d]...", kSrc, __LINE__, __func__, dev, t, 3);
            if (UPDTCopyFile(src.c_str(), dev, row.datalen, kWriteChunk) != 0) continue;
            vexo::Log(LOG_ERR, "%s:%d(%s) Try to Verify MTD Partition(%s), [%d/%d]...", kSrc, __LINE__, __func__, dev, t, 3);
            ok = UPDTVerifyFile(src.c_str(), dev, row.datalen, kVerifyChunk) == 0;
        }
        if (!ok) {
            vexo::Log(LOG_ERR, "%s:%d(%s) Try to Update [%s] %d counts failed ...", kSrc, __LINE__, __func__, dev, 3);
            return -1;
        }
        const VEXOFISREQUEST rec = Request(row.part, row.start, row.size, row.datalen);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &rec) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyFISEntry() fail", __func__);
            return -1;
        }
        vexo::Log(LOG_ERR, "%s: Finish updating [%s]", __func__, row.part);
        before += 2 * uint64_t(row.datalen);
    }
    return 0;
}

int UPDTRollBack(const VEXOFISENTRY* entries, int count) {
    if (!entries || count <= 0) {
        vexo::Log(LOG_ERR, "%s(%d): parameter error ", __func__, __LINE__);
        return -1;
    }
    if (UPDTUnlockAllPartition() != 0) {
        vexo::Log(LOG_ERR, "%s: UPDTUnlockAllPartition() fail", __func__);
        return -1;
    }
    // Restore every row that can be restored; one failure does not leave the
    // others on half-written flash.
    int result = 0;
    for (int i = 0; gPatchInfo[i].part; ++i) {
        const UPDTPATCHINFO& row = gPatchInfo[i];
        if (!row.fNeedUpdate) {
            vexo::Log(LOG_ERR, "%s: skip recoverying [%s]", __func__, row.part);
            continue;
        }
        int idx = GetIdxByName(row.part, entries, count);
        if (idx < 0) {
            vexo::Log(LOG_ERR, "%s(%d): get idx of partition %d [%s] fail", __func__, __LINE__, i, row.part);
            result = -1;
            continue;
        }
        const VEXOFISENTRY& old = entries[idx];
        const char* dev = SzUPDTGetDeviceByName(row.part);
        if (!dev) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            result = -1;
            continue;
        }
        if (VEXOMTDModifyPartitionSize(dev, old.flash_base, old.size) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", __func__);
            result = -1;
            continue;
        }
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s)...", kSrc, __LINE__, __func__, dev);
        if (VEXOMTDErasePartition(dev) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDErasePartition() fail", __func__);
            result = -1;
            continue;
        }
        const std::string name = EntryName(old);
        const std::string line = vexo::Path("/bin/dd") + " if=" + vexo::ShellWord(BackupDir() + "/mtd_" + name) +
                                 " of=" + vexo::ShellWord(vexo::Path(dev)) + " bs=131072";
        vexo::Log(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, line.c_str());
        if (UPDTExecute(line.c_str()) != 0) {
            result = -1;
            continue;
        }
        const VEXOFISREQUEST rec = Request(name.c_str(), old.flash_base, old.size, old.data_length);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &rec) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyFISEntry() fail", __func__);
            result = -1;
        }
    }
    return result;
}

int RecoverFISDirTable_Q7GPlus_V284(void) {
    static const struct { const char* name; uint32_t base, size, datalen; } kTable[] = {
        {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},     {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
        {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},       {"vendor", 0xFFED0000, 0x10000, 0x10000},
        {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
    };
    const char* dev = gszDevMtdPartition;
    if (VEXOMTDUnlockPartition(dev) != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDUnlockPartition(%s) fail", kSrc, __LINE__, __func__, dev);
        return -1;
    }
    int result = 0;
    if (VEXOMTDErasePartition(dev) != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s) fail", kSrc, __LINE__, __func__, dev);
        result = -1;
    }
    if (result == 0) {
        unsigned char raw[sizeof kTable / sizeof kTable[0] * VEXO_FIS_ENTRY_SIZE];
        for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
            VEXOFISENTRY e;
            memset(&e, 0, sizeof e);
            memcpy(e.name, kTable[i].name, strlen(kTable[i].name));
            e.flash_base = e.mem_base = kTable[i].base;
            e.size = kTable[i].size;
            e.data_length = kTable[i].datalen;
            VEXOMTDFISEntryToFlash(&e, raw + i * VEXO_FIS_ENTRY_SIZE);
        }
        vexo::UniqueFd fd(vexo::plat::flash::Open(dev, O_WRONLY));
        if (fd.get() < 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) open(%s) fail", kSrc, __LINE__, __func__, dev);
            VLIBErrSet(VLIB_ERR_OPEN);
            result = -1;
        } else {
            size_t off = 0;
            while (off < sizeof raw) {
                ssize_t w = vexo::plat::flash::Write(fd.get(), raw + off, sizeof raw - off);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    vexo::Log(LOG_ERR, "%s:%d(%s) write(%s) fail", kSrc, __LINE__, __func__, dev);
                    VLIBErrSet(VLIB_ERR_READ);
                    result = -1;
                    break;
                }
                off += size_t(w);
            }
        }
    }
    VEXOMTDLockPartition(dev);
    return result;
}

}  // extern "C"
