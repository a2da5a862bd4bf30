// Steps of the upgrade that the driver calls and that live in their own
// modules: the RedBoot rewrite and rollback, the disk-on-chip update, the
// configuration repairs and migration, and stopping and starting all network
// services (vexo_service.h).
#ifndef UPDT_STEPS_H
#define UPDT_STEPS_H

#include "vexo_mtd.h"
#include "vexo_service.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_UPDT_BACKUP     "b@ckup"   /* in the work directory */

/* RedBoot flash: 0 or -1. */
int UPDTBackupOldPartition(const VEXOFISENTRY* entries, int count);
int UPDTDoPatch(const VEXOFISENTRY* entries, int count);
int UPDTRollBack(const VEXOFISENTRY* entries, int count);
int RecoverFISDirTable_Q7GPlus_V284(void);

/* Disk-on-chip flash: the whole flash update; a result code of the driver.
 * Keeps *phase current. */
int UPDTMSysUpdate(char* phase);

/* Configuration repairs before the rewrite and migration after it. */
int UpdateFTPPassivePortRange(void);
int UpdateRsyncdConf(void);
int UPDTUpdatePhotoDB(void);
int UPDTUpdateConfig(void);

#ifdef __cplusplus
}
#endif

#endif
