// Run state of the updater: process-wide values set once by the driver and
// the package analysis, and read by the steps (patch table, rewrite,
// migration). vexo::ResetProcessState() puts every value back to its start.
#ifndef UPDT_STATE_H
#define UPDT_STATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_MAX_PARTITION 8         /* rows of the normal edition's tables */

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

/* One row of the edition's partition table: the FIS partition name and the
 * package file that holds its image (relative to the work directory). The
 * patch table (UPDTPATCHINFO) takes its names from these rows. */
typedef struct _tag_UPDTPARTFILE {
    const char* szPart;
    const char* szFile;
} UPDTPARTFILE;

/* Partition name to device; the table ends with a row whose name is NULL. */
typedef struct _tag_UPDTDEVMAP {
    const char* szName;
    const char* szDevice;
} UPDTDEVMAP;

/* The edition's tables: gnPartition rows, then an empty row (NULL names). */
extern UPDTPARTFILE gUPDTPartFile[UPDT_MAX_PARTITION + 1];
extern UPDTDEVMAP gUPDTDevMap[UPDT_MAX_PARTITION + 1];

/* Copies the built-in tables of the edition (pikkel: 1 for the small one)
 * and sets gszDevMtdPartition, gnPartition and gfPikkelBoard. */
void UPDTSelectEdition(int pikkel);

#ifdef __cplusplus
}
#endif

#endif
