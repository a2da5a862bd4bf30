// Helpers the external-disk modules share (USB disks, their formatting and
// the external SATA disk). C++ only; never part of the C API.
#ifndef VEXO_USBDISK_INT_H
#define VEXO_USBDISK_INT_H

#include <cstddef>
#include <string>
#include <vector>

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

}  // namespace usbdisk
}  // namespace vexo

#endif
