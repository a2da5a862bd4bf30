// Run state of the updater: process-wide values set once by the driver and
// the package analysis, and read by the steps (patch table, rewrite,
// migration). vexo::ResetProcessState() puts every value back to its start.
// The edition's partition tables live with the patch table (updt_patch.h).
#ifndef UPDT_STATE_H
#define UPDT_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern char gszVolume[32];           /* upgrade volume, "/volume1" unless -v */
extern char gszWorkDir[256];         /* work directory, absolute after entering it */
extern int gfGroupUpdate;            /* -g */
extern int gfPikkelBoard;            /* small hardware edition */
extern char gszDevMtdPartition[32];  /* device of the FIS directory partition */
extern int gnPartition;              /* rows of the edition's partition table */
extern int gfMtdBufferMode;          /* 1 at start; the analysis clears it for old builds */
extern int gfServicesStopped;        /* stopping all services succeeded */
extern char gcUpdtPhase;             /* current progress phase letter, 'A' at start */

/* Migration flags, set by the package analysis from the installed version. */
extern int gfRemoveRcAtalk;
extern int gfRemovePapdConf;
extern int gfFixFtpAccounts;
extern int gfRemoveProfile;
extern int gfRemoveJumboFrameScript;
extern int gfSaveWriteable;
extern int gfRecoverFISTable;
extern int gfFixMTUValue;
extern int gfCapFtpPorts;
extern int gPhotoDBFlags;            /* 0x1 photo tables, 0x2 video tables */
extern int gfDropMediaServerDB;
extern int gfFixRsyncdConf;

#define UPDT_PHOTODB_PHOTO 0x1
#define UPDT_PHOTODB_VIDEO 0x2

#ifdef __cplusplus
}
#endif

#endif
