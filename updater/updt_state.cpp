/*
 * Defines the updater's process-wide run state with its start values and registers ResetRunState
 * as a reset hook, so a process reset restores them.
 */
#include "updt_state.h"

#include <cstring>

#include "vexo_internal.h"

extern "C" {
char gszVolume[32] = "/volume1";
char gszWorkDir[256] = "";
int gfGroupUpdate = 0;
int gfPikkelBoard = 0;
char gszDevMtdPartition[32] = "/dev/mtd7";
int gnPartition = 8;
int gfMtdBufferMode = 1;
int gfServicesStopped = 0;
char gcUpdtPhase = 'A';

int gfRemoveRcAtalk = 0;
int gfRemovePapdConf = 0;
int gfFixFtpAccounts = 0;
int gfRemoveProfile = 0;
int gfRemoveJumboFrameScript = 0;
int gfSaveWriteable = 0;
int gfRecoverFISTable = 0;
int gfFixMTUValue = 0;
int gfCapFtpPorts = 0;
int gPhotoDBFlags = 0;
int gfDropMediaServerDB = 0;
int gfFixRsyncdConf = 0;
}  // extern "C"

namespace {

// Sets each global back to the same value as its initializer above. A new global needs a matching
// line in both places, or a reset leaves its last value in place.
void ResetRunState() {
    strcpy(gszVolume, "/volume1");
    gszWorkDir[0] = '\0';
    gfGroupUpdate = 0;
    gfPikkelBoard = 0;
    strcpy(gszDevMtdPartition, "/dev/mtd7");
    gnPartition = 8;
    gfMtdBufferMode = 1;
    gfServicesStopped = 0;
    gcUpdtPhase = 'A';
    gfRemoveRcAtalk = gfRemovePapdConf = gfFixFtpAccounts = gfRemoveProfile = 0;
    gfRemoveJumboFrameScript = gfSaveWriteable = gfRecoverFISTable = gfFixMTUValue = 0;
    gfCapFtpPorts = gPhotoDBFlags = gfDropMediaServerDB = gfFixRsyncdConf = 0;
}

// Built during static initialization, so the hook is registered before any code in main runs.
vexo::ResetHook gReset(&ResetRunState);

}  // namespace
