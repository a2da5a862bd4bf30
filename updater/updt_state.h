// Run state of the updater: process-wide values set once by the driver and
// read by the steps (analysis, patch table, rewrite, migration).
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
extern int gfMtdBufferMode;          /* 1 at start */
extern int gfServicesStopped;        /* stopping all services succeeded */

#ifdef __cplusplus
}
#endif

#endif
