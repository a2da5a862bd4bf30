// The updater's driver: options, board edition, work directory, the order of
// all steps with their result codes, and the clean-up.
#ifndef UPDT_MAIN_H
#define UPDT_MAIN_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_UPDT_VOLUME_DIR   "upd@te"              /* under the volume, for a bare start name */
#define SZF_UPDT_DISK_ARCHIVE "hda1.tgz"
#define SZF_UPDT_MOVED_ARCHIVE "VexoUpgrade.tar.gz"
#define SZF_HW_VERSION        "/proc/sys/kernel/vexo_hw_version"
#define SZF_INITRD            "/initrd"
#define SZF_RSYNCD_SECRETS    "/etc/rsyncd.secrets"
#define SZ_PGSQL_SCRIPT       "/usr/vexo/etc/rc.d/S20pgsql.sh"
#define UPDT_REBOOT_UPTIME    300   /* seconds an initrd system may run before it must reboot */

/* Runs the whole upgrade once and returns the result code (the exit status).
 * Safe to call again in one process after vexo::ResetProcessState(). */
int UPDTMain(int argc, char* argv[]);

#ifdef __cplusplus
}

#include <string>

namespace updt {
/* The directory the driver enters: the start path's directory part as given,
 * or the volume's "upd@te" directory (under the root) for a bare name. */
std::string StartDir(const char* argv0);
}  // namespace updt
#endif

#endif
