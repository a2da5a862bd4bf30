#include "updt_state.h"

#include <cstring>

#include "vexo_internal.h"

namespace {

const UPDTPARTFILE kPartFileNormal[] = {
    {"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"}, {"rd.gz", "rd.bin"},
    {"AllLib.tgz", "AllLib.tgz"}, {"vendor", "vendor"}, {"vexocfg", "vexocfg"},
    {"RedBoot Config", "RedBoot Config"}, {"FIS Directory", "FIS Directory"},
    {nullptr, nullptr},
};
const UPDTDEVMAP kDevMapNormal[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"}, {"rd.gz", "/dev/mtd2"},
    {"AllLib.tgz", "/dev/mtd3"}, {"vendor", "/dev/mtd4"}, {"vexocfg", "/dev/mtd5"},
    {"RedBoot Config", "/dev/mtd6"}, {"FIS Directory", "/dev/mtd7"},
    {nullptr, nullptr},
};
const UPDTPARTFILE kPartFilePikkel[] = {
    {"RedBoot", "RedBoot.msys"}, {"zImage", "zImage"}, {"rd.gz", "rd.bin"},
    {"vendor", "vendor"}, {"RedBoot Config", "RedBoot Config"},
    {"FIS Directory", "FIS Directory"}, {nullptr, nullptr},
};
const UPDTDEVMAP kDevMapPikkel[] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"}, {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"}, {"RedBoot Config", "/dev/mtd4"},
    {"FIS Directory", "/dev/mtd5"}, {nullptr, nullptr},
};

void CopyText(char* dst, size_t size, const char* src) {
    strncpy(dst, src, size - 1);
    dst[size - 1] = '\0';
}

}  // namespace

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

UPDTPARTFILE gUPDTPartFile[UPDT_MAX_PARTITION + 1];
UPDTDEVMAP gUPDTDevMap[UPDT_MAX_PARTITION + 1];

void UPDTSelectEdition(int pikkel) {
    const UPDTPARTFILE* files = pikkel ? kPartFilePikkel : kPartFileNormal;
    const UPDTDEVMAP* devs = pikkel ? kDevMapPikkel : kDevMapNormal;
    int n = 0;
    for (; files[n].szPart; ++n) {
        gUPDTPartFile[n] = files[n];
        gUPDTDevMap[n] = devs[n];
    }
    for (int i = n; i <= UPDT_MAX_PARTITION; ++i) {
        gUPDTPartFile[i] = UPDTPARTFILE{nullptr, nullptr};
        gUPDTDevMap[i] = UPDTDEVMAP{nullptr, nullptr};
    }
    gnPartition = n;
    gfPikkelBoard = pikkel ? 1 : 0;
    CopyText(gszDevMtdPartition, sizeof gszDevMtdPartition, pikkel ? "/dev/mtd5" : "/dev/mtd7");
}
}  // extern "C"

namespace {

void ResetRunState() {
    CopyText(gszVolume, sizeof gszVolume, "/volume1");
    gszWorkDir[0] = '\0';
    gfGroupUpdate = 0;
    UPDTSelectEdition(0);
    gfMtdBufferMode = 1;
    gfServicesStopped = 0;
    gcUpdtPhase = 'A';
    gfRemoveRcAtalk = gfRemovePapdConf = gfFixFtpAccounts = gfRemoveProfile = 0;
    gfRemoveJumboFrameScript = gfSaveWriteable = gfRecoverFISTable = gfFixMTUValue = 0;
    gfCapFtpPorts = gPhotoDBFlags = gfDropMediaServerDB = gfFixRsyncdConf = 0;
}

// The normal edition's tables until the driver picks the board's edition.
struct InitTables {
    InitTables() { UPDTSelectEdition(0); }
} gInitTables;

vexo::ResetHook gReset(&ResetRunState);

}  // namespace
