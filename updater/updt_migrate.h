// Configuration migration: the repairs that must precede the flash rewrite
// (FTP passive port range, rsync daemon), the photo database migration and
// the file repairs after the rewrite (updt_steps.h), and the repair of the
// system accounts "ftp" and "anonymous" declared here.
#ifndef UPDT_MIGRATE_H
#define UPDT_MIGRATE_H

#include "vexo_user.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_RSYNCD_CONF       "/etc/rsyncd.conf"
#define SZF_UPDT_CRONTAB      "/etc/crontab"
#define SZD_UPDT_SAVED_CONFIG "s@vedconfig"   /* under the upgrade volume */

#define UPDT_EVENT_GROUP_RENAMED 0x11800602
#define UPDT_EVENT_USER_RENAMED  0x11800E02

/* Frees the names "ftp" and "anonymous" for the system accounts and adds
 * those accounts. 0 or -1. */
int UPDTFixFtpAccounts(void);
/* Renames a regular user (UID above 1024) that holds a system account name
 * to the first free "<name><N>". 0 (also when there is nothing to do) or -1. */
int UPDTRenameFtpUser(const char* szName);

#ifdef __cplusplus
}

namespace updt {
// The account functions the migration calls. Tests put their own in place;
// SetAccountOps(nullptr) (and vexo::ResetProcessState) restores the library's.
struct AccountOps {
    int (*userGet)(int, int, const char*, VEXOUSERINFO*, int, int*);
    int (*userSet)(int, const VEXOUSER*, int);
    int (*groupGet)(int, int, const char*, VEXOGROUPINFO*, int, int*);
    int (*groupSet)(int, int, const char*, VEXOGROUPINFO*);
};
void SetAccountOps(const AccountOps* ops);
}  // namespace updt
#endif

#endif
