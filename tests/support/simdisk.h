// Disk images and partitioning/formatting fakes for the external-disk code.
//
// DiskImage writes a sparse <root>/dev/<name> of the given size (a 3 TiB
// disk costs nothing) with an MBR holding the given partitions (type, start,
// sectors; the 0x55AA signature), and for each partition k a small sparse
// file <root>/dev/<name>k. The sfdisk listing of the image is kept in
// <simdir>/sfdisk.<name>, one "k start sectors type(hex)" line each.
//
// InstallDiskTools puts fakes under the root that log their argument vector
// (root stripped, so lines read as logical paths) to the tool log:
//   /sbin/sfdisk -l -uS -N<k> DEV   prints the appliance's one-partition
//                                   line "DEVk start end sectors type ..."
//                                   from the listing, nothing when absent
//   /sbin/sfdisk -N1 ... -o<S> ... -t<T> ... DEV
//                                   sets partition 1's type and start in the
//                                   image's MBR and in the listing
//   /sbin/sfdisk (anything else)    logs only
//   /sbin/mkfs.ext3, mkfs.reiserfs, mkfs.vfat PART
//                                   write their superblock mark into PART
//                                   (ext 0xEF53 at sector 2 byte 56,
//                                   "VeXoRs2Fs" at sector 128 byte 52, a
//                                   FAT32 boot sector)
// A tool listed by name in <simdir>/disktool.fail ("sfdisk", "mkfs.ext3")
// exits 1 after logging.
#ifndef VEXO_TEST_SIMDISK_H
#define VEXO_TEST_SIMDISK_H

#include <cstdint>
#include <string>
#include <vector>

namespace vexo {
namespace test {

struct PartitionEntry {
    unsigned type;
    uint32_t start;
    uint32_t sectors;
};

void DiskImage(const std::string& name, uint64_t bytes, const std::vector<PartitionEntry>& parts = {});
// Writes bytes into a disk or partition image at an offset.
void PokeImage(const std::string& name, uint64_t offset, const std::string& bytes);
// The superblock mark of "ext3" or "reiserfs" in partition image name.
void MarkFs(const std::string& name, const std::string& fs);
void InstallDiskTools();
// Tool-log lines with the root stripped from every argument.
std::vector<std::string> LogicalToolCalls();

}  // namespace test
}  // namespace vexo

#endif
