// Helpers the external-disk modules share (USB disks, their formatting and
// the external SATA disk). C++ only; never part of the C API.
#ifndef VEXO_USBDISK_INT_H
#define VEXO_USBDISK_INT_H

#include <cstddef>
#include <string>
#include <vector>

#include "vexo_usbbkp.h"
#include "vexo_usbdisk.h"

namespace vexo {
namespace usbdisk {

// "sdb" or "/dev/sdb" with a valid kernel name; *name gets the bare name.
bool DevName(const char* dev, std::string* name);
// Runs a tool from an argument vector of logical paths (every argument
// beginning with "/" is mapped under the root). The exit status, with a
// program that could not be started reported as the shell's 127.
int Command(const std::vector<std::string>& argv);
// The last command line Command ran, logical, for messages.
const std::string& LastCommand();
// "%s(%d): %s failed(Error Code:%s)" for the last command.
void LogCommandFailure(const char* fn, int line);
// Copies at most cb - 1 bytes and terminates.
void CopyText(char* dst, size_t cb, const std::string& text);
// Total and used MiB of the mounted file system at mountPoint; status 2
// and sizes 0 when statfs fails.
void FillSizes(const std::string& mountPoint, VEXOUSBVOLINFO* info);
// False (after one syslog line) when the disk's GUID in the GUID table
// holds a control character or "=": such a text never reaches the number
// map or share_right.map. A disk without a GUID passes.
bool GuidAcceptable(const std::string& dev);
// mkdir -p of a logical path, the last directory mode 0777.
bool MakeMountDir(const std::string& logical);
// sfdisk: reset the table, empty partitions [from, 4], create partition 1
// at start with type ("b" or "83"). 0 or -1 (logged).
int Repartition(const std::string& dev, int from, const std::string& start, const char* type, const char* fn);
// mkfs of partition 1 by file-system index (reiserfs -f, FAT32, ext3).
int Format(const std::string& dev, int fsIndex, const char* fn);
// Agent texts (GUID at most 63, bus path at most kBusPathMax characters)
// that may go into the run-time tables, whose values are quoted: no control
// character, no "=" and no quote. AgentTextOk logs a refusal.
constexpr size_t kBusPathMax = 127;
bool AgentTextFits(const char* text, size_t max);
bool AgentTextOk(const char* text, size_t max);
// Gives up the mounts of the previous on-line backup disk when another
// disk of its set takes the role over; a USB disk keeps its number in
// the used list since it stays plugged in.
void UnmountBackupHolder(const std::string& prev);
// Sets one key of a run-time table under the USB id map lock; 0 or -1.
int SetTableKey(const char* file, const std::string& key, const std::string& value);
// Before a mount at mountPoint: refused when something is mounted there;
// otherwise an emptied place (a disk still mounted below keeps its files)
// made with mode 0777. false after one syslog line (fn names the caller;
// namedRefusal puts it in the "cannot be mounted" line too).
bool PrepareMountPoint(const std::string& mountPoint, const char* fn, bool namedRefusal);
// The on-line backup disk's name (the record's field may be unterminated).
std::string BackupHolder(const VEXOUSBBKPINFO& info);
// Backup ids: at most 28 bytes, either may be unterminated.
bool SameBkpId(const char* local, const char* disk);
// Marks dev (a checked name) as the on-line backup disk being set up.
int SetBackupOnLine(const std::string& dev);
// N of a disk description "USB Disk N", else 0.
int NumberOfDescription(const char* desc);
// Empties the backup id on a second disk of the running backup's set.
void ClearBackupId(const std::string& dev, const char* fn);
// Before a mount: gives up dev's mounts and registers its number (number
// 0: the next free one), the GUID checked first. *n gets the number and
// previous what the map held before, for a roll-back; 0 or -1 (logged).
int RegisterForMount(const std::string& dev, int number, int* n, char (&previous)[64], const char* fn);

}  // namespace usbdisk
}  // namespace vexo

#endif
