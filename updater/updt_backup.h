/* The backup of the old flash in the work directory ("b@ckup"): one raw
 * image per partition, named "mtd_" and the partition's name, on RedBoot
 * flash the FIS directory the backup was made from ("directory", its entries
 * in their on-flash form), and, written last, a manifest naming each image
 * with the window it was copied from and the SHA-256 digest of the bytes read
 * back from the flash.
 *
 * A backup without its manifest was cut short before anything was erased:
 * the next run simply replaces it. A backup with its manifest is the only
 * whole copy of the old flash; a run that ends (success or a verified
 * rollback) removes it, manifest first, so a run that finds one knows the
 * run before it was interrupted, and restores the flash from it before it
 * writes anything of its own (UPDTRestoreInterruptedUpgrade). Every restore
 * first checks the whole backup (CheckBackup) against the board as its MTD
 * devices stand now: the directory lies on a data volume, and a damaged or
 * foreign one must never reach the flash. What is written is the bytes that
 * check read, never the file again.
 *
 * The two copies of the FIS directory: "directory" is authoritative for the
 * windows, it is the layout every manifest line must agree with; the image
 * "mtd_FIS Directory" (the partition's raw bytes) is authoritative for what
 * goes back into the directory partition. They hold the same entries, except
 * after the directory recovery, whose image is the directory from before it
 * (the manifest says so in a "recovery=" line). */
#ifndef UPDT_BACKUP_H
#define UPDT_BACKUP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_UPDT_BACKUP_MANIFEST "manifest"  /* in the backup directory */

/* Restores the flash from the backup an interrupted run left (every
 * partition whose bytes differ, the boot loader first, then the FIS
 * directory), verified, and
 * removes it. 0 when there was nothing to restore or the restore is done;
 * -1 when it failed (the backup is kept). */
int UPDTRestoreInterruptedUpgrade(void);

#ifdef __cplusplus
}

#include <sys/types.h>

#include <string>
#include <vector>

#include "vexo_mtd.h"

namespace updt {

struct BackupImage {
    std::string name;     // partition name; the image file is "mtd_" + name
    std::string device;   // "/dev/mtdN"
    uint32_t offset = 0;  // the partition's window when it was copied
    uint32_t size = 0;
    uint32_t datalen = 0;
    std::string digest;   // SHA-256 of the image, 64 lower-case hex digits
    std::string bytes;    // the image as CheckBackup read it (what may be written)
};

struct Manifest {
    std::string flash;      // kFlashRedBoot or kFlashDoc
    std::string directory;  // digest of the saved FIS directory (RedBoot only)
    std::string recovery;   // "", kRecoveryOnly or kRecoveryDone (RedBoot only)
    std::vector<BackupImage> images;
};

extern const char kFlashRedBoot[];  // manifest kinds
extern const char kFlashDoc[];
// The directory recovery's own manifest: it saves only the directory, from
// before the recovery erased it, and restores only that.
extern const char kRecoveryOnly[];
// A whole backup made after the recovery: its directory image is the one
// from before the recovery, not the one "directory" holds.
extern const char kRecoveryDone[];

// The image of a partition in a checked manifest; nullptr when it names none.
const BackupImage* FindImage(const Manifest& manifest, const std::string& name);
// The name the edition gives the FIS directory partition.
std::string DirectoryName();
// A device's window on the flash as the board has it now; false when it
// cannot be read.
bool LiveWindow(const char* device, uint32_t* offset, uint32_t* size);

// A FIS entry's name: 16 bytes, with or without a terminator.
std::string EntryName(const VEXOFISENTRY& entry);

std::string BackupDir();  // physical
std::string BackupImagePath(const std::string& name);
std::string DirectoryPath();  // the saved FIS directory

// The manifest as written: false when it is missing or does not read as one
// (*why says which line). It says nothing yet about whether it may be restored.
bool ReadManifest(Manifest* manifest, std::string* why);
bool HasManifest();
// Writes it (images synced first by the caller) and syncs the directory.
bool WriteManifest(const Manifest& manifest);
// Checks the whole backup before anything touches the flash: one line per
// partition of the board (names in any case), the manifest against what the
// board cannot move (the FIS directory, its configuration, RedBoot's start) and
// the layout it claims to restore (the saved FIS directory, or the
// disk-on-chip driver's table), and every image against its size and digest,
// each read once into its bytes. "" when it may be restored, otherwise the
// first check that failed.
std::string CheckBackup(Manifest& manifest);
// Reads the manifest into *manifest (when given) and checks the backup: ""
// when it may be restored, otherwise why not.
std::string CheckSavedBackup(Manifest* manifest = nullptr);
// One line in syslog and one in the upgrade log: the backup is refused and kept.
void LogRefusal(const char* fn, const std::string& why);
// Saves the FIS directory the backup is made from (entries in their on-flash
// form), synced; its digest goes to *digest.
bool SaveDirectory(const std::string& raw, std::string* digest);
std::string EncodeDirectory(const VEXOFISENTRY* entries, int count);
// SHA-256 in hex of a file (physical path) or of a flash device's window;
// "" when it cannot be read.
std::string FileDigest(const std::string& physical);
std::string DeviceDigest(const char* device);
std::string BytesDigest(const std::string& bytes);
// A backup that stays for a manual restore but must not be restored by the
// next run: its manifest goes, and the directory is synced. false when the
// manifest is still there (said in syslog and the upgrade log, with what the
// flash holds).
bool RetireBackup(const char* fn, const char* flashHolds);
// Removes the backup: the manifest first (RetireBackup), then "rm -rf" of
// the directory, logged. false only when the manifest is still there.
bool RemoveBackup(const char* fn, const char* flashHolds);
// Reads until count bytes or the end, from a flash device (device) or a
// plain file; -1 on an error.
ssize_t ReadFull(int fd, char* buf, size_t count, bool device);
// fsync of a file or directory by physical path.
bool SyncPath(const std::string& path);

// Compares the first bytes of a flash device with a file: the whole file, or
// its first limit bytes. 0 equal, 1 different (logged), -1 when either cannot
// be read (logged).
int CompareDeviceWithFile(const char* fn, const char* device, const std::string& file, uint64_t limit);
// Compares a flash device with bytes held in memory: with whole set, every
// byte of the window, so a reference of another length never equals; else
// the window's first bytes.size() bytes. 0 equal, 1 different (logged), -1
// when the device cannot be read (logged).
int CompareDeviceWithBytes(const char* fn, const char* device, const std::string& bytes, bool whole);

// Writes bytes onto a device with dd fed on its standard input (bs bytes per
// block), erasing the partition first when erase is set, and reads them back
// (CompareDeviceWithBytes); up to three tries. label names the image in the
// log. 0, or -1 after logging.
int RestorePartition(const char* fn, const char* device, const std::string& bytes, bool erase, unsigned bs,
                     const std::string& label, bool whole = true);

// Offset just past the last byte that is not erased flash (0xFF): the bytes
// a partition's image really holds.
int64_t HeldBytes(const std::string& bytes);

}  // namespace updt

#endif

#endif
