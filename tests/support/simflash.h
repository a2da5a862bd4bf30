// Simulated appliance builder: lays out the simulated flash (the chip image,
// the placeholder nodes <root>/dev/mtdN and the state under <simdir>/flash/,
// see platform/flash.h), the settings files, the installed VERSION and an
// upgrade package, under the current VEXO_ROOT. Used by the tests and by
// tools/mkappliance.
#ifndef VEXO_TEST_SIMFLASH_H
#define VEXO_TEST_SIMFLASH_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vexo_mtd.h"

namespace vexo {
namespace test {

struct SimPart {
    std::string name;     // FIS name ("" on disk-on-chip)
    uint32_t base;        // flash address
    uint32_t size;        // bytes
    uint32_t datalen;     // bytes of the image in it
    bool fixed;           // no other device may be moved over it
    std::string content;  // the first bytes of the partition; the rest is 0xFF
};

struct SimFlash {
    uint64_t flashBase = 0;
    uint64_t flashSize = 0;
    uint32_t eraseSize = 0x10000;
    int fisDevice = -1;         // device holding the FIS directory (-1: none)
    std::vector<SimPart> parts; // device N is parts[N]
    bool diskOnChip = false;    // flash type word bit 0, partition list with data lengths
    bool bufferCall = true;     // board system call 405 exists
};

// 8 MiB ending at 2^32: RedBoot, zImage, rd.gz, AllLib.tgz, vendor, vexocfg,
// RedBoot Config, FIS Directory on /dev/mtd0..7, 64 KiB erase blocks.
SimFlash NormalFlash();
// The pikkel edition's six entries (2 MiB ending at 2^32, table order is not
// address order): RedBoot, zImage, rd.gz, vendor, RedBoot Config, FIS
// Directory on /dev/mtd0..5.
SimFlash PikkelFlash();
// Disk-on-chip: eight partitions in 16 KiB units, no FIS directory.
SimFlash DocFlash();

// The image a partition holds as laid out: datalen bytes derived from its
// name (vendor: MAC addresses, serial number and boot flash version).
std::string DefaultImage(const std::string& name, uint32_t datalen);
// Bytes of a FIS directory for these entries, 0xFF to the given size.
std::string FisDirectoryBytes(const std::vector<VEXOFISENTRY>& entries, size_t size);
VEXOFISENTRY FisEntry(const std::string& name, uint32_t base, uint32_t size, uint32_t datalen);

// Writes the flash under the current root (replacing any earlier one): the
// chip image (0xFF where no partition's content lies), an empty placeholder
// node per device and the state. Device N's window is parts[N].base/size;
// the FIS directory, if any, is where the boot loader finds it.
void LayOutFlash(const SimFlash& flash);

// The simulated flash, read from the chip (never from the placeholder nodes).
std::string DeviceBytes(int dev);   // the device's window
std::string ChipBytes();            // the whole chip, from the flash's base
std::map<std::string, std::string> DeviceState(int dev);
std::map<std::string, std::string> BoardState();
// Plants raw bytes at the start of a device's window (no flash rules, no
// counters); throws when they do not fit in it.
void SetDeviceBytes(int dev, const std::string& bytes);
// Changes one key of a device's state (say, a shorter size for a test).
void SetDeviceState(int dev, const std::string& key, const std::string& value);
// What a reboot does to a boot-loader board: every device whose name has an
// entry in the FIS directory the chip holds takes that entry's flash_base
// and size as its window; other devices keep theirs. A disk-on-chip flash
// keeps its driver's table.
void RebootFlash();
struct FlashCounters {
    uint64_t read = 0, written = 0, erased = 0;
};
FlashCounters Counters(int dev);
// FIS directory as the flash holds it (up to the first 0xFF entry).
std::vector<VEXOFISENTRY> ReadFisDirectory(int dev);

struct Appliance {
    bool pikkel = false;
    std::string unique;         // "" picks the edition's identity
    std::string hwVersion;      // /proc/sys/kernel/vexo_hw_version ("" writes none)
    // Installed VERSION and the package's.
    std::string major = "2", minor = "0", phase = "3", build = "300";
    std::string newMajor = "2", newMinor = "0", newPhase = "3", newBuild = "500";
    std::string workDir = "/volume1/upd@te";          // logical
    std::map<std::string, std::string> images;        // package file -> content
    std::map<std::string, std::string> settings;      // extra /etc/vexoinfo.conf keys
    // Scripts /bin/rm, /bin/mkdir and /bin/mv that run the machine's own
    // (dd is left to the caller: the flash needs it wrapped).
    bool hostTools = true;
};

// Lays out the flash of the edition, the settings files, the installed
// VERSION and the package (VERSION plus the images) in the work directory.
void BuildAppliance(const Appliance& app);

}  // namespace test
}  // namespace vexo

#endif
