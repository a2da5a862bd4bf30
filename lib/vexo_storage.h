// Storage facts shared by the volume, quota, RAID and disk modules: the one
// reader of the kernel's mount table and the one check of disk, partition
// and USB printer names. C++ only; never part of the C API.
#ifndef VEXO_STORAGE_H
#define VEXO_STORAGE_H

#include <string>
#include <string_view>
#include <vector>

namespace vexo {

// One line of /proc/mounts, its octal escapes (\040 for a blank, ...)
// decoded. Paths stay logical, as the table gives them.
struct MountEntry {
    std::string device;
    std::string dir;
    std::string type;
    std::string options;
};

// Every entry of <root>/proc/mounts in table order. false (errno set) when
// the table cannot be read; a line with fewer than four fields is skipped.
bool ReadMountTable(std::vector<MountEntry>* entries);

// The first entry mounted exactly at dir, or nullptr. No substring or
// prefix matching: /volume12 and /volume1/iso are not /volume1.
const MountEntry* MountAt(const std::vector<MountEntry>& entries, const std::string& dir);

// 1 when anything is mounted at dir or below it, 0 when nothing is, -1 when
// the table cannot be read (callers that remove things treat it as mounted).
int MountedAtOrBelow(const std::string& dir);

// Data volume number of a mount directory that is exactly "/volume<digit>",
// else -1.
int DataVolumeOfMountDir(const std::string& dir);

// A disk or partition name as the kernel names them: a lower-case letter,
// then lower-case letters and digits, 2 to 7 characters in all (it fits the
// status records' 8-byte fields). Never a path, never an option.
bool IsDiskName(std::string_view name);
// "/dev/<name>" with a name that passes IsDiskName; *name gets the name.
bool IsDiskDevice(const char* device, std::string* name = nullptr);
// A USB printer's kernel name: "lp" and 1 to 5 digits (at most 7
// characters, as a disk name).
bool IsPrinterName(std::string_view name);

// Whether a disk must never be partitioned or formatted: the disk itself or
// one of its partitions (the name followed by digits) is a member in
// /proc/mdstat, or is mounted at "/" or at a data volume "/volume<N>".
// An unreadable mount table counts as in use.
bool DiskInUse(const std::string& disk);

}  // namespace vexo

#endif
