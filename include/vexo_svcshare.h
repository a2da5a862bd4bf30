/* Share-bound services: the eight services that keep their data on a data
 * volume, each reached by the daemons through a symbolic link under
 * /var/services that points at its place on the volume:
 *
 *   storage type 0  hidden directory      /volumeN/@NAME
 *   storage type 1  share                 /volumeN/NAME
 *   storage type 2  database directory    /volumeN/@database/NAME
 *
 * A service's volume is whatever its link points to; whether it runs is its
 * run key in /etc/vexoinfo.conf (the download setting for id 4). Links hold
 * logical paths. A missing link is an expected state: readers see volume 0,
 * removers report VLIB_ERR_FILE_MISSING (0x0700), which callers tolerate.
 *
 * Functions return -1 on failure with the last-error code set unless said
 * otherwise, and log one line at error priority. */
#ifndef VEXO_SVCSHARE_H
#define VEXO_SVCSHARE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_VEXO_SERVICES       "/var/services"
#define SZF_VEXO_PHP_CONF       "/usr/vexo/etc/php.ini"
#define SZK_PHP_REGISTER_GLOBAL "phpregisterglobal"

/* Service ids. */
#define VEXO_SERVICE_WEB        1
#define VEXO_SERVICE_PHOTO      2
#define VEXO_SERVICE_NETBKP     3
#define VEXO_SERVICE_DOWNLOAD   4
#define VEXO_SERVICE_VIDEO      5
#define VEXO_SERVICE_MUSIC      6
#define VEXO_SERVICE_MYSQL      7
#define VEXO_SERVICE_SPOOL      8
#define VEXO_SERVICE_MAX        8

/* Storage types. */
#define VEXO_SERVICE_TYPE_HIDDEN   0
#define VEXO_SERVICE_TYPE_SHARE    1
#define VEXO_SERVICE_TYPE_DATABASE 2

/* Module error codes beside those of vlib_err.h. */
#define VEXO_SERVICE_ERR_SYSTEM     0x8000 /* other system error */
#define VEXO_SERVICE_ERR_VOLUMEPATH 0x9900 /* unparsable volume path */
#define VEXO_SERVICE_ERR_NODIR      0xA300 /* directory missing */

/* One share-bound service; the caller clears it before VEXOServiceInfoGet. */
typedef struct _tag_VEXOSERVICE {
    int iID;               /* 1..8 */
    int iVolID;            /* 1..4 the link points to; 0 when no usable link */
    char szName[52];       /* service name; for type 1 also its share's name */
    char szLinkPath[52];   /* /var/services/<link name> */
    char szRunKey[52];     /* run key; empty for the spool */
    char szLinkValue[52];  /* the link's target, set only when iVolID > 0 */
    int iShareType;        /* VEXO_SERVICE_TYPE_* */
    int iFlag;             /* 1, 0 for the spool */
} VEXOSERVICE;

/* Descriptor and link: 1 usable link, 0 none (volume 0), -1 error. */
int VEXOServiceInfoGet(int id, VEXOSERVICE* pService);
/* Volume of the link's target; 0 for a missing link or a target outside the
 * volumes; -1 (0x0D00 empty path, 0x8000 other read failure). */
int VEXOServiceVolumeGetbyLink(const char* szLinkPath);
/* Volume of the share's path; 0 when there is no such share; -1 (0x0D00,
 * 0x6000 when the path is not a volume path). */
int VEXOServiceVolumeGetbyShare(const char* szShareName);
/* Volume on which the service's storage exists (writable volumes only). */
int VEXOServiceVolumeScan(VEXOSERVICE* pService);
/* VEXOServiceVolumeScan, else the first writable volume, else 0. */
int VEXOServiceVolumeGet(VEXOSERVICE* pService);
/* 1 when the service is switched on, else 0. */
int BlVEXOServiceIsEnabled(int id);
/* Ids in order: mode 1 all, mode 0 the enabled ones. *pCount is the
 * capacity in and the number out; NULL ids with *pCount 0 only counts. */
int VEXOServiceGetAll(int* pIDs, int* pCount, int mode);
/* 1 when the service's storage is on the volume, 0 not, -1 error. */
int BlVEXOServiceIsOnVolume(int id, int volume);
/* Ids of the services on the volume; *pCount capacity in, number out. */
int VEXOServiceEnumByVolume(int* pIDs, int* pCount, int volume);
/* Switches a service off in the settings (the daemon is not stopped). */
int VEXOServiceDisable(int id);
int VEXOServiceDisableAll(void);
/* Switches off and unlinks every service on the volume; -1 when any link
 * could not be removed or was already missing. */
int VEXOServiceVolumeDisable(int volume);
/* 0, or -1 (0x0700 when the link is missing). */
int VEXOServiceLinkRemove(int id);
/* Points the link at the service's storage on the volume under szName. */
int VEXOServiceLinkSet(int id, const char* szName, int volume);
/* Removes the service's storage: its share (type 1) or its link target. */
int VEXOServiceShareRemove(VEXOSERVICE* pService);
/* 1 empty (also when it cannot be opened), 0 not empty or empty path. */
int BlVEXOServiceIsDirEmpty(const char* szPath);
/* 1 when an empty storage and its link were removed, 0 nothing done, -1. */
int VEXOServiceRemoveIfEmpty(int id);
/* Prepares the service's storage on the volume. */
int VEXOServiceVolumeSet(VEXOSERVICE* pService, int volume);
/* Creates the storage on the volume, moves the data there and relinks. */
int VEXOServiceMoveToVolume(int id, int volume);
/* kind 3: restarts the printer service; other kinds -1 (no code). */
int VEXOServiceRestartfromVolumeNone(int kind);
/* phpregisterglobal and php.ini's register_globals line. */
int VEXOSetPHPConf(int on);
/* 1 data larger than the new volume's free space, 0 fits, -1 error. */
int CheckTargetFolderSize(const char* szName, const char* szSubDir, int oldVolume, int newVolume);
int BlVEXOIsValidVolumeNum(int volume);
/* N of /volumeN/REST; -1 (0x0D00 malformed, 0x9900 unparsable). */
int VEXOGetVolumeNumFromPath(const char* szPath);
/* Service id of a service share name (any case); 0 for others. */
int VEXOServiceIDGetbyShare(const char* szName);

#ifdef __cplusplus
}
#endif

#endif
