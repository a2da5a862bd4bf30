#include "updt_state.h"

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
}
