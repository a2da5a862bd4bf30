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
#include <fstream>
#include <string>
#include <vector>

#include "flash.h"
#include "updt_backup.h"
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

using updt::EntryName;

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

const unsigned kRollbackBlock = 131072;

// The built-in directory of the q7g+ model, build 284.
std::string BuiltInDirectory() {
    static const struct { const char* name; uint32_t base, size, datalen; } kTable[] = {
        {"RedBoot", 0xFFF00000, 0x40000, 0x3A448},     {"zImage", 0xFFE00000, 0xD0000, 0xC5EDA},
        {"rd.gz", 0xFFF40000, 0xB0000, 0xAEE2C},       {"vendor", 0xFFED0000, 0x10000, 0x10000},
        {"RedBoot Config", 0xFFEE0000, 0x10000, 0x10000}, {"FIS Directory", 0xFFFF0000, 0x10000, 0x600},
    };
    std::string raw(sizeof kTable / sizeof kTable[0] * VEXO_FIS_ENTRY_SIZE, '\0');
    for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
        VEXOFISENTRY e;
        memset(&e, 0, sizeof e);
        memcpy(e.name, kTable[i].name, strlen(kTable[i].name));
        e.flash_base = e.mem_base = kTable[i].base;
        e.size = kTable[i].size;
        e.data_length = kTable[i].datalen;
        VEXOMTDFISEntryToFlash(&e, reinterpret_cast<unsigned char*>(&raw[i * VEXO_FIS_ENTRY_SIZE]));
    }
    return raw;
}

// The whole window of a device, read into memory.
bool ReadDevice(const char* device, std::string* out) {
    vexo::UniqueFd in(vexo::plat::flash::Open(device, O_RDONLY));
    if (in.get() < 0) return false;
    out->clear();
    std::vector<char> buf(65536);
    for (;;) {
        ssize_t n = updt::ReadFull(in.get(), buf.data(), buf.size(), true);
        if (n < 0) return false;
        if (n == 0) return true;
        out->append(buf.data(), size_t(n));
    }
}

// Writes bytes into a new file of the backup, synced.
bool SaveBytes(const std::string& file, const std::string& bytes) {
    vexo::RewriteFile rw(file, vexo::RewriteFile::kDotTmp, 0600);
    return rw.Open() && rw.Write(bytes.data(), bytes.size()) && rw.Commit() == vexo::RewriteFile::kOk;
}

// Erases the directory partition and writes the table: 0, or -1 after logging.
int WriteDirectory(const char* dev, const std::string& table) {
    if (VEXOMTDErasePartition(dev) != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s) fail", kSrc, __LINE__, "RecoverFISDirTable_Q7GPlus_V284", dev);
        return -1;
    }
    vexo::UniqueFd fd(vexo::plat::flash::Open(dev, O_WRONLY));
    if (fd.get() < 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) open(%s) fail", kSrc, __LINE__, "RecoverFISDirTable_Q7GPlus_V284", dev);
        VLIBErrSet(VLIB_ERR_OPEN);
        return -1;
    }
    size_t off = 0;
    while (off < table.size()) {
        ssize_t w = vexo::plat::flash::Write(fd.get(), table.data() + off, table.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) write(%s) fail", kSrc, __LINE__, "RecoverFISDirTable_Q7GPlus_V284", dev);
            VLIBErrSet(VLIB_ERR_READ);
            return -1;
        }
        off += size_t(w);
    }
    return 0;
}

// The directory recovery. The old directory is saved whole in the backup
// directory (synced, with a manifest naming it) before the erase, so a
// failed write is undone from it here, and a power cut at any byte leaves
// the old directory, the new one, or the saved copy that the next run
// restores before it does anything else.
int RecoverDirectory() {
    const char* const fn = "RecoverFISDirTable_Q7GPlus_V284";
    const char* dev = gszDevMtdPartition;
    const std::string name = updt::DirectoryName();
    const std::string saved = updt::BackupImagePath(name);
    if (updt::HasManifest()) {
        // Only an interrupted run leaves one, and the run restores it first.
        vexo::Log(LOG_ERR, "%s:%d(%s) %s holds an earlier backup", kSrc, __LINE__, fn, updt::BackupDir().c_str());
        return -1;
    }
    const std::string dirWord = vexo::ShellWord(updt::BackupDir());
    const std::string cmd = vexo::ShellWord(vexo::Path("/bin/rm")) + " -rf " + dirWord + "; " +
                            vexo::ShellWord(vexo::Path("/bin/mkdir")) + " -p " + dirWord;
    vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    VEXOMTDINFO info;
    std::string old;
    if (UPDTExecute(cmd.c_str()) != 0 || VEXOMTDGetDeviceInfo(dev, &info, sizeof info) != 0 ||
        !ReadDevice(dev, &old) || old.size() != info.size || !SaveBytes(saved, old)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) fail to save %s to %s", kSrc, __LINE__, fn, dev, saved.c_str());
        updt::RemoveBackup(fn, "its old FIS directory");
        return -1;
    }
    // The manifest describes the saved copy by the directory this step
    // writes (the one the backup step will read next), with its digest.
    const std::string table = BuiltInDirectory();
    updt::Manifest manifest;
    manifest.flash = updt::kFlashRedBoot;
    manifest.recovery = updt::kRecoveryOnly;
    updt::BackupImage img;
    img.name = name;
    img.device = dev;
    bool found = false;
    for (size_t off = 0; off < table.size(); off += VEXO_FIS_ENTRY_SIZE) {
        VEXOFISENTRY e;
        VEXOMTDFISEntryFromFlash(reinterpret_cast<const unsigned char*>(&table[off]), &e);
        if (strcasecmp(EntryName(e).c_str(), name.c_str()) != 0) continue;
        img.offset = e.flash_base;
        img.size = e.size;
        img.datalen = e.data_length;
        found = true;
    }
    // The table is written into the partition as the board has it now: its
    // window must be the one the table gives, place and size.
    uint32_t liveOffset = 0, liveSize = 0;
    if (!updt::LiveWindow(dev, &liveOffset, &liveSize)) found = false;
    if (!found || img.offset != liveOffset || img.size != liveSize || img.size != info.size) {
        vexo::Log(LOG_ERR, "%s:%d(%s) %s lies at 0x%08X (0x%08X bytes), the built-in directory puts it at 0x%08X "
                  "(0x%08X bytes)", kSrc, __LINE__, fn, dev, liveOffset, liveSize, img.offset, img.size);
        updt::RemoveBackup(fn, "its old FIS directory");
        return -1;
    }
    // The copy on the volume, read back, must be the bytes read from the flash.
    img.digest = updt::BytesDigest(old);
    if (img.digest.empty() || updt::FileDigest(saved) != img.digest ||
        !updt::SaveDirectory(table, &manifest.directory)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) the copy of %s in %s is not whole", kSrc, __LINE__, fn, dev, saved.c_str());
        updt::RemoveBackup(fn, "its old FIS directory");
        return -1;
    }
    manifest.images.push_back(img);
    if (!updt::WriteManifest(manifest)) {
        vexo::Log(LOG_ERR, "%s:%d(%s) fail to write the backup manifest", kSrc, __LINE__, fn);
        updt::RemoveBackup(fn, "its old FIS directory");
        return -1;
    }
    if (VEXOMTDUnlockPartition(dev) != 0) {
        vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDUnlockPartition(%s) fail", kSrc, __LINE__, fn, dev);
        updt::RemoveBackup(fn, "its old FIS directory");
        return -1;
    }
    // The new directory: the table, then erased flash to the partition's end,
    // compared over the whole window with what is held here.
    std::string expected = table;
    if (expected.size() < info.size) expected.append(info.size - expected.size(), '\xFF');
    int result = -1;
    for (int t = 0; t < 3 && result != 0; ++t) {
        result = WriteDirectory(dev, table);
        if (result == 0 && updt::CompareDeviceWithBytes(fn, dev, expected, true) != 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) %s does not read back as written", kSrc, __LINE__, fn, dev);
            result = -1;
        }
    }
    if (result != 0) {
        // Put the old directory back from the bytes saved.
        if (updt::RestorePartition(fn, dev, old, true, kRollbackBlock, "mtd_" + name) == 0) {
            vexo::Log(LOG_ERR, "%s:%d(%s) the old directory of %s is back", kSrc, __LINE__, fn, dev);
            updt::RemoveBackup(fn, "its old FIS directory");
        } else {
            vexo::Log(LOG_ERR, "%s:%d(%s) the old directory of %s could not be written back; %s is kept", kSrc,
                      __LINE__, fn, dev, updt::BackupDir().c_str());
        }
    }
    VEXOMTDLockPartition(dev);
    return result;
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
    // A whole backup here was made by this run's directory recovery: its copy
    // of the directory is the one from before the run, and stays.
    updt::Manifest saved, manifest;
    if (updt::HasManifest()) {
        std::string why = updt::CheckSavedBackup(&saved);
        if (why.empty() && saved.recovery != updt::kRecoveryOnly) why = "it is not the directory recovery's";
        if (!why.empty()) {
            vexo::Log(LOG_ERR, "%s(%d): the backup of the directory recovery is not whole: %s", __func__, __LINE__,
                      why.c_str());
            return -1;
        }
        manifest.recovery = updt::kRecoveryDone;
    } else {
        const std::string dir = vexo::ShellWord(updt::BackupDir());
        const std::string cmd = vexo::ShellWord(vexo::Path("/bin/rm")) + " -rf " + dir + "; " +
                                vexo::ShellWord(vexo::Path("/bin/mkdir")) + " -p " + dir;
        vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
        if (UPDTExecute(cmd.c_str()) != 0) return -1;
    }
    const bool doc = BlVEXOMTDIsMSysFlash() != 0;
    manifest.flash = doc ? updt::kFlashDoc : updt::kFlashRedBoot;
    for (int i = 0; i < count; ++i) {
        const std::string name = EntryName(entries[i]);
        const char* dev = SzUPDTGetDeviceByName(name.c_str());
        if (!dev) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            return -1;
        }
        updt::BackupImage img;
        img.name = name;
        img.device = dev;
        img.offset = entries[i].flash_base;
        img.size = entries[i].size;
        img.datalen = entries[i].data_length;
        if (const updt::BackupImage* s = updt::FindImage(saved, name)) {
            // The recovery's copy (read and checked above) stands for the
            // window the directory gives now, which the board must have too.
            // Its line keeps the name its file has.
            img.name = s->name;
            uint32_t liveOffset = 0, liveSize = 0;
            if (s->device != dev || s->offset != img.offset || s->size != img.size ||
                !updt::LiveWindow(dev, &liveOffset, &liveSize) || liveOffset != img.offset || liveSize != img.size) {
                vexo::Log(LOG_ERR, "%s(%d): the directory recovery saved another window than %s has", __func__,
                          __LINE__, dev);
                return -1;
            }
            img.digest = s->digest;
            manifest.images.push_back(img);
            UPDTSetProgress('P', 30 + 5 * i);
            continue;
        }
        const std::string path = updt::BackupImagePath(name);
        const std::string line = vexo::ShellWord(vexo::Path("/bin/dd")) + " if=" + vexo::ShellWord(vexo::Path(dev)) +
                                 " of=" + vexo::ShellWord(path) + " bs=16384";
        // The copy must be the whole window the directory gives, byte for
        // byte as the flash reads back: a restore writes it all. A read that
        // fails once is tried again, like the verify of the rewrite.
        bool ok = false;
        for (int t = 0; t < 3 && !ok; ++t) {
            vexo::Log(LOG_ERR, "%s(%d): command=[%s]", __func__, __LINE__, line.c_str());
            if (UPDTExecute(line.c_str()) != 0) continue;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !updt::SyncPath(path)) {
                vexo::Log(LOG_ERR, "%s(%d): fail to sync %s, errno = %d", __func__, __LINE__, path.c_str(), errno);
                continue;
            }
            img.digest = updt::FileDigest(path);
            ok = uint64_t(st.st_size) == img.size && !img.digest.empty() && img.digest == updt::DeviceDigest(dev);
            if (!ok)
                vexo::Log(LOG_ERR, "%s(%d): the copy of %s (%llu bytes) is not the %u bytes %s holds", __func__,
                          __LINE__, path.c_str(), (unsigned long long)st.st_size, img.size, dev);
        }
        if (!ok) return -1;
        manifest.images.push_back(img);
        UPDTSetProgress('P', 30 + 5 * i);
    }
    // One line for each partition of the board, or no restore would take it.
    for (int i = 0; gDeviceMap[i].name; ++i) {
        int lines = 0;
        for (const updt::BackupImage& img : manifest.images) lines += strcasecmp(img.name.c_str(), gDeviceMap[i].name) == 0;
        if (lines != 1) {
            vexo::Log(LOG_ERR, "%s(%d): the FIS directory holds [%s] %d times", __func__, __LINE__,
                      gDeviceMap[i].name, lines);
            return -1;
        }
    }
    if (!doc && !updt::SaveDirectory(updt::EncodeDirectory(entries, count), &manifest.directory)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to save the FIS directory, errno = %d", __func__, __LINE__, errno);
        return -1;
    }
    // Written last: only a backup with its manifest is ever restored.
    if (!updt::WriteManifest(manifest)) {
        vexo::Log(LOG_ERR, "%s(%d): fail to write the backup manifest, errno = %d", __func__, __LINE__, errno);
        return -1;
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
        ssize_t n = updt::ReadFull(in.get(), buf.data(), chunk, false);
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
        ssize_t n = updt::ReadFull(in.get(), a.data(), chunk, false);
        if (n < 0) {
            LogIoError(__func__, __LINE__, "read file", source);
            return -1;
        }
        if (n == 0) break;
        if (updt::ReadFull(dev.get(), b.data(), size_t(n), true) != n) {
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
    // The whole backup is checked before the flash is touched; what is
    // written is the bytes the check read.
    updt::Manifest backup;
    const std::string why = updt::CheckSavedBackup(&backup);
    if (!why.empty()) {
        updt::LogRefusal(__func__, why);
        return -1;
    }
    if (UPDTUnlockAllPartition() != 0) {
        vexo::Log(LOG_ERR, "%s: UPDTUnlockAllPartition() fail", __func__);
        return -1;
    }
    // Restore every row that can be restored; one failure does not leave the
    // others on half-written flash. Every row is read back before it counts.
    int result = 0;
    struct Row {
        int index;
        const VEXOFISENTRY* old;
        const char* dev;
    };
    std::vector<Row> rows;
    std::vector<std::pair<uint64_t, uint64_t>> stuck;  // windows that could not be put back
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
        const char* dev = SzUPDTGetDeviceByName(row.part);
        if (!dev) {
            vexo::Log(LOG_ERR, "%s(%d): fail to get device path", __func__, __LINE__);
            result = -1;
            continue;
        }
        if (VEXOMTDModifyPartitionSize(dev, entries[idx].flash_base, entries[idx].size) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", __func__);
            stuck.emplace_back(row.start, row.size);
            result = -1;
            continue;
        }
        rows.push_back({i, &entries[idx], dev});
    }
    for (const Row& r : rows) {
        const VEXOFISENTRY& old = *r.old;
        const std::string name = EntryName(old);
        // A row whose old place is still covered by a partition that stayed
        // where the rewrite put it is not written over that partition.
        bool blocked = false;
        for (const auto& s : stuck)
            blocked |= old.flash_base < s.first + s.second && s.first < uint64_t(old.flash_base) + old.size;
        if (blocked) {
            vexo::Log(LOG_ERR, "%s(%d): [%s] not restored: its place overlaps a partition that was not put back",
                      __func__, __LINE__, name.c_str());
            result = -1;
            continue;
        }
        const updt::BackupImage* img = updt::FindImage(backup, name);
        if (!img || updt::RestorePartition(__func__, r.dev, img->bytes, true, kRollbackBlock, "mtd_" + name) != 0) {
            result = -1;
            continue;
        }
        const VEXOFISREQUEST rec = Request(name.c_str(), old.flash_base, old.size, old.data_length);
        if (VEXOMTDModifyFISEntry(gszDevMtdPartition, &rec) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyFISEntry() fail", __func__);
            result = -1;
        }
    }
    // The directory must end as the backup saved it; when the entries did not
    // bring it there, the saved copy goes back whole.
    const std::string dirName = updt::DirectoryName();
    const updt::BackupImage* saved = updt::FindImage(backup, dirName);
    if (!saved || updt::CompareDeviceWithBytes(__func__, gszDevMtdPartition, saved->bytes, true) != 0) {
        vexo::Log(LOG_ERR, "%s(%d): the FIS directory differs from its backup; writing the backup back", __func__,
                  __LINE__);
        if (!saved || VEXOMTDUnlockPartition(gszDevMtdPartition) != 0 ||
            updt::RestorePartition(__func__, gszDevMtdPartition, saved->bytes, true, kRollbackBlock,
                                   "mtd_" + saved->name) != 0)
            result = -1;
        VEXOMTDLockPartition(gszDevMtdPartition);
    }
    return result;
}

int RecoverFISDirTable_Q7GPlus_V284(void) {
    try {
        return RecoverDirectory();
    } catch (...) {
        vexo::Log(LOG_ERR, "%s:%d(%s) out of memory", kSrc, __LINE__, __func__);
        return -1;
    }
}

}  // extern "C"
