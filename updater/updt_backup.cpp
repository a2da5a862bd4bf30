// The backup directory of the old flash, its manifest, verified restores of
// partitions from it, and the restore that finishes an interrupted run.
#include "updt_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flash.h"
#include "updt_msys.h"
#include "updt_progress.h"
#include "updt_rewrite.h"
#include "updt_state.h"
#include "updt_steps.h"
#include "vexo_internal.h"
#include "vexo_mtd.h"

namespace updt {

const char kFlashRedBoot[] = "redboot";
const char kFlashDoc[] = "doc";

namespace {

const int kTries = 3;
const size_t kChunk = 65536;

std::string ManifestPath() { return BackupDir() + "/" + SZF_UPDT_BACKUP_MANIFEST; }

bool ParseU32(const std::string& text, uint32_t* out) {
    if (text.empty() || text[0] == '-' || text[0] == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > UINT32_MAX) return false;
    *out = uint32_t(v);
    return true;
}

// "/dev/mtd" and one or two digits: the manifest is read back from disk and
// its device names reach dd.
bool IsFlashDevice(const std::string& dev) {
    if (dev.compare(0, 8, "/dev/mtd") != 0 || dev.size() < 9 || dev.size() > 10) return false;
    return dev.find_first_not_of("0123456789", 8) == std::string::npos;
}

bool IsPartitionName(const std::string& name) {
    if (name.empty() || name.size() > 15) return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/') return false;
    return true;
}

bool IsDirectory(const std::string& physical) {
    struct stat st;
    return stat(physical.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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

std::string BackupDir() { return vexo::Path(std::string(gszWorkDir) + "/" + SZD_UPDT_BACKUP); }

std::string BackupImagePath(const std::string& name) { return BackupDir() + "/mtd_" + name; }

bool SyncPath(const std::string& path) {
    vexo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && fsync(fd.get()) == 0;
}

bool ReadManifest(std::string* flash, std::vector<BackupImage>* images) {
    std::ifstream in(ManifestPath());
    if (!in) return false;
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 6, "flash=") != 0) return false;
    *flash = line.substr(6);
    if (*flash != kFlashRedBoot && *flash != kFlashDoc) return false;
    images->clear();
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t pos = 0;
        for (;;) {
            size_t tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        BackupImage img;
        if (f.size() != 5 || !IsFlashDevice(f[0]) || !ParseU32(f[1], &img.offset) || !ParseU32(f[2], &img.size) ||
            !ParseU32(f[3], &img.datalen) || !IsPartitionName(f[4]))
            return false;
        img.device = f[0];
        img.name = f[4];
        // Every image is a whole partition: a shorter file is not a backup of it.
        struct stat st;
        if (stat(BackupImagePath(img.name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            uint64_t(st.st_size) != img.size)
            return false;
        images->push_back(img);
    }
    return !images->empty();
}

bool HasManifest() {
    struct stat st;
    return lstat(ManifestPath().c_str(), &st) == 0;
}

bool WriteManifest(const std::string& flash, const std::vector<BackupImage>& images) {
    vexo::RewriteFile rw(ManifestPath(), vexo::RewriteFile::kDotTmp, 0600);
    if (!rw.Open()) return false;
    rw.Printf("flash=%s\n", flash.c_str());
    for (const BackupImage& img : images)
        rw.Printf("%s\t0x%08X\t0x%08X\t0x%08X\t%s\n", img.device.c_str(), img.offset, img.size, img.datalen,
                  img.name.c_str());
    return rw.Commit() == vexo::RewriteFile::kOk && SyncPath(BackupDir());
}

void RetireBackup() {
    if (unlink(ManifestPath().c_str()) == 0) SyncPath(BackupDir());
}

bool RemoveBackup() {
    const std::string cmd =
        vexo::ShellWord(vexo::Path("/bin/rm")) + " -rf " + vexo::ShellWord(BackupDir());
    vexo::Log(LOG_ERR, "szCmd=[%s]", cmd.c_str());
    return UPDTExecute(cmd.c_str()) == 0;
}

int CompareDeviceWithFile(const char* fn, const char* device, const std::string& file, uint64_t limit) {
    vexo::UniqueFd in(open(vexo::Path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s, errno = %d", fn, __LINE__, file.c_str(), errno);
        return -1;
    }
    vexo::UniqueFd dev(vexo::plat::flash::Open(device, O_RDONLY));
    if (dev.get() < 0) {
        vexo::Log(LOG_ERR, "%s(%d): fail to open %s, errno = %d", fn, __LINE__, device, errno);
        return -1;
    }
    std::vector<char> a(kChunk), b(kChunk);
    uint64_t done = 0;
    while (done < limit) {
        const size_t want = size_t(std::min<uint64_t>(kChunk, limit - done));
        ssize_t n = ReadFull(in.get(), a.data(), want, false);
        if (n < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s, errno = %d", fn, __LINE__, file.c_str(), errno);
            return -1;
        }
        if (n == 0) break;
        ssize_t m = ReadFull(dev.get(), b.data(), size_t(n), true);
        if (m < 0) {
            vexo::Log(LOG_ERR, "%s(%d): fail to read %s, errno = %d", fn, __LINE__, device, errno);
            return -1;
        }
        if (m != n || memcmp(a.data(), b.data(), size_t(n)) != 0) {
            vexo::Log(LOG_ERR, "%s(%d): %s differs from %s near offset 0x%llX", fn, __LINE__, device, file.c_str(),
                      (unsigned long long)done);
            return 1;
        }
        done += uint64_t(n);
    }
    return 0;
}

int RestorePartition(const char* fn, const char* device, const std::string& image, bool erase, unsigned bs) {
    const std::string line = vexo::ShellWord(vexo::Path("/bin/dd")) + " if=" + vexo::ShellWord(image) +
                             " of=" + vexo::ShellWord(vexo::Path(device)) + " bs=" + std::to_string(bs);
    for (int t = 0; t < kTries; ++t) {
        if (erase) {
            vexo::Log(LOG_ERR, "%s:%d(%s) VEXOMTDErasePartition(%s)...", "updater", __LINE__, fn, device);
            if (VEXOMTDErasePartition(device) != 0) {
                vexo::Log(LOG_ERR, "%s: VEXOMTDErasePartition() fail", fn);
                continue;
            }
        }
        vexo::Log(LOG_ERR, "%s(%d): command=[%s]", fn, __LINE__, line.c_str());
        if (UPDTExecute(line.c_str()) != 0) continue;
        if (CompareDeviceWithFile(fn, device, image, UINT64_MAX) == 0) return 0;
    }
    vexo::Log(LOG_ERR, "%s(%d): restoring %s from %s failed %d times", fn, __LINE__, device, image.c_str(), kTries);
    return -1;
}

int64_t HeldBytes(const std::string& file) {
    vexo::UniqueFd in(open(vexo::Path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return -1;
    std::vector<unsigned char> buf(kChunk);
    int64_t pos = 0, held = 0;
    for (;;) {
        ssize_t n = ReadFull(in.get(), reinterpret_cast<char*>(buf.data()), buf.size(), false);
        if (n < 0) return -1;
        if (n == 0) break;
        for (ssize_t i = n; i > 0; --i)
            if (buf[size_t(i - 1)] != 0xFF) {
                held = pos + i;
                break;
            }
        pos += n;
    }
    return held;
}

namespace {

const char kFn[] = "UPDTRestoreInterruptedUpgrade";

int RestoreDoc(const std::vector<BackupImage>& images) {
    if (!BlVEXOMTDIsMSysFlash() || images.size() != UPDT_MSYS_PARTITIONS) {
        vexo::Log(LOG_ERR, "%s(%d): the backup is not one of this flash", kFn, __LINE__);
        return -1;
    }
    VEXOFISENTRY now[UPDT_MSYS_PARTITIONS];
    if (UPDTMSysGetPartitionInfo(now) < 0) return -1;
    uint32_t units[UPDT_MSYS_PARTITIONS];
    bool same = true;
    for (int i = 0; i < UPDT_MSYS_PARTITIONS; ++i) {
        if (images[size_t(i)].device != "/dev/mtd" + std::to_string(i)) {
            vexo::Log(LOG_ERR, "%s(%d): the backup is not one of this flash", kFn, __LINE__);
            return -1;
        }
        units[i] = uint32_t((uint64_t(images[size_t(i)].size) + UPDT_MSYS_UNIT - 1) / UPDT_MSYS_UNIT);
        same &= now[i].size == images[size_t(i)].size;
    }
    if (!same && UPDTMSysFormat(units, UPDT_MSYS_PARTITIONS) != 0) return -1;
    for (const BackupImage& img : images) {
        const std::string path = BackupImagePath(img.name);
        int cmp = CompareDeviceWithFile(kFn, img.device.c_str(), path, UINT64_MAX);
        if (cmp == 0) continue;
        if (RestorePartition(kFn, img.device.c_str(), path, false, UPDT_MSYS_UNIT) != 0) return -1;
    }
    return 0;
}

int RestoreRedBoot(const std::vector<BackupImage>& images) {
    if (BlVEXOMTDIsMSysFlash()) {
        vexo::Log(LOG_ERR, "%s(%d): the backup is not one of this flash", kFn, __LINE__);
        return -1;
    }
    if (UPDTUnlockAllPartition() != 0) {
        vexo::Log(LOG_ERR, "%s: UPDTUnlockAllPartition() fail", kFn);
        return -1;
    }
    const BackupImage* directory = nullptr;
    // Every window back where the backup found it, before any byte is written.
    for (const BackupImage& img : images) {
        if (img.device == gszDevMtdPartition) {
            directory = &img;
            continue;
        }
        if (VEXOMTDModifyPartitionSize(img.device.c_str(), img.offset, img.size) != 0) {
            vexo::Log(LOG_ERR, "%s: VEXOMTDModifyPartitionSize() fail", kFn);
            return -1;
        }
    }
    for (const BackupImage& img : images) {
        if (&img == directory) continue;
        const std::string path = BackupImagePath(img.name);
        if (CompareDeviceWithFile(kFn, img.device.c_str(), path, UINT64_MAX) == 0) continue;
        if (VEXOMTDUnlockPartition(img.device.c_str()) != 0 ||
            RestorePartition(kFn, img.device.c_str(), path, true, 131072) != 0)
            return -1;
    }
    // The directory last: until it is back, the old one is in the backup.
    if (directory) {
        const std::string path = BackupImagePath(directory->name);
        if (CompareDeviceWithFile(kFn, directory->device.c_str(), path, UINT64_MAX) != 0) {
            if (VEXOMTDUnlockPartition(directory->device.c_str()) != 0) return -1;
            int rc = RestorePartition(kFn, directory->device.c_str(), path, true, 131072);
            VEXOMTDLockPartition(directory->device.c_str());
            if (rc != 0) return -1;
        }
    }
    return 0;
}

int Restore() {
    if (!IsDirectory(BackupDir())) return 0;
    std::string flash;
    std::vector<BackupImage> images;
    if (!ReadManifest(&flash, &images)) {
        if (HasManifest()) {
            vexo::Log(LOG_ERR, "%s(%d): the manifest of %s does not read as a whole backup", kFn, __LINE__,
                      BackupDir().c_str());
            return -1;
        }
        // Cut short while the old flash was being copied: nothing was erased yet.
        vexo::Log(LOG_ERR, "%s(%d): removing the incomplete backup %s", kFn, __LINE__, BackupDir().c_str());
        return RemoveBackup() ? 0 : -1;
    }
    vexo::Log(LOG_ERR, "%s(%d): an interrupted upgrade left %s; restoring the flash from it", kFn, __LINE__,
              BackupDir().c_str());
    UPDTLog("An interrupted upgrade left a backup of the old flash; restoring it.");
    if ((flash == kFlashDoc ? RestoreDoc(images) : RestoreRedBoot(images)) != 0) return -1;
    vexo::Log(LOG_ERR, "%s(%d): the old flash is restored from %s", kFn, __LINE__, BackupDir().c_str());
    UPDTLog("The old flash is restored from the backup of the interrupted upgrade.");
    RemoveBackup();
    return 0;
}

}  // namespace
}  // namespace updt

extern "C" int UPDTRestoreInterruptedUpgrade(void) {
    try {
        if (updt::Restore() == 0) return 0;
    } catch (...) {
        vexo::Log(LOG_ERR, "%s(%d): out of memory", updt::kFn, __LINE__);
    }
    vexo::Log(LOG_ERR, "%s(%d): restoring the flash failed, %s is kept", updt::kFn, __LINE__,
              updt::BackupDir().c_str());
    UPDTLog("Restoring the old flash from the backup failed; the backup is kept.");
    return -1;
}
