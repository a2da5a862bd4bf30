/* USB backup: the status record shared through System V IPC with the backup
 * task, the hot-plug code and the web interface; the identity sector of a
 * backup disk and the backup id; the AppleDouble copy routines of the backup
 * task.
 *
 * The record lives in shared-memory segment 9998 (64 bytes, mode 0600),
 * guarded by semaphore set 19998 (one semaphore, value 1 when free). Every
 * number in the segment is a big-endian 32-bit word; callers work on a
 * VEXOUSBBKPINFO in their own byte order. */
#ifndef VEXO_USBBKP_H
#define VEXO_USBBKP_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_USBBKP_SEM_KEY   19998
#define VEXO_USBBKP_SHM_KEY   9998
#define VEXO_USBBKP_SHM_SIZE  64

/* Flags of VEXOUSBBKPINFO.flags. */
#define USB_BKP_STATUS_ONLINE      0x01  /* a backup disk is on line: szDev is valid */
#define USB_BKP_STATUS_RUNNING     0x02  /* a backup is running */
#define USB_BKP_STATUS_FORMATTING  0x20  /* the on-line disk is being formatted */
#define USB_BKP_STATUS_INITIATING  0x40  /* the on-line disk is being mounted and set up */

/* Write-mask bits: one per field. */
#define USB_BKP_MASK_FLAGS   0x01
#define USB_BKP_MASK_VALUE1  0x02
#define USB_BKP_MASK_VALUE2  0x04
#define USB_BKP_MASK_VALUE3  0x08
#define USB_BKP_MASK_DEV     0x10
#define USB_BKP_MASK_VALUE4  0x20
#define USB_BKP_MASK_ALL     0x3F

/* Operations of VEXOUSBIProcessSharedInfo. */
#define USB_BKP_OP_READ   1
#define USB_BKP_OP_WRITE  2
#define USB_BKP_OP_CLEAN  3

/* The record; bytes 0..27 of the segment in this order, the rest zero. The
 * four values belong to the backup task; this system only zeroes them. */
typedef struct _tag_VEXOUSBBKPINFO {
    unsigned int flags;   /* bytes 0..3 */
    int value1;           /* bytes 4..7 */
    int value2;           /* bytes 8..11 */
    int value3;           /* bytes 12..15 */
    char szDev[8];        /* bytes 16..23: kernel name of the on-line disk */
    int value4;           /* bytes 24..27 */
    char reserved[36];    /* bytes 28..63 */
} VEXOUSBBKPINFO;

int VEXOUSBIProcessSharedInfo(VEXOUSBBKPINFO* pInfo, int op, unsigned int mask);
int VEXOUSBGetBackupInfo(VEXOUSBBKPINFO* pInfo);
int VEXOUSBSetBackupInfo(VEXOUSBBKPINFO* pInfo);
int VEXOUSBSetBackupInfoEx(VEXOUSBBKPINFO* pInfo, unsigned int mask);
/* how 0 sets the bits, 1 clears them, 2 makes them the flags. */
int VEXOUSBSetBackupInfoStatus(unsigned int bits, int how);
int VEXOUSBCleanBackupInfo(void);

/* ---- Identity sector --------------------------------------------------- */

#define USBBKP_UBDI_MAGIC      "U6S5B4B3K2P1M0G"
#define USBBKP_UBDI_SECTOR     16064u  /* the last sector before partition 1 */
#define USBBKP_PART1_START     16065u
#define USBBKP_SECTOR_SIZE     512
#define USBBKP_BKPID_SIZE      28      /* 27 characters and a terminator */

#define SZK_USBBKP_ID          "usbbkpid"
#define SZK_USBBKP_RESULT      "usbbkpresult"

/* The identity sector as it is on disk. */
typedef struct _tag_USBBKPUBDI {
    char szMagic[16];                    /* USBBKP_UBDI_MAGIC and a zero byte */
    char szBkpID[USBBKP_BKPID_SIZE];     /* empty on a freshly formatted disk */
    char reserved[USBBKP_SECTOR_SIZE - 16 - USBBKP_BKPID_SIZE];
} USBBKPUBDI;

int USBBKPGenBkpID(char* szBuf, int cbBuf);
int USBBKPIGetDevPath(char* szBuf, int cbBuf);
int USBBKPGetUBDIFromDev(const char* szDev, USBBKPUBDI* pUbdi);
int USBBKPSetUBDIToDev(const char* szDev, const USBBKPUBDI* pUbdi);
int USBBKPInitUBDIToDev(const char* szDev);
int USBBKPGetUBDI(USBBKPUBDI* pUbdi);
int USBBKPSetUBDI(const USBBKPUBDI* pUbdi);
int USBBKPGetBkpIDFromUSB(char* szBuf, int cbBuf);
int USBBKPSetBkpIDToUSB(const char* szID);
int USBBKPGetBkpIDFromLocal(char* szBuf, int cbBuf);
int USBBKPSetBkpIDToLocal(const char* szID);
int USBBKPSetBkpResult(unsigned long result);
int USBBKPSetBkpID(const char* szID);
int USBBKPIsSameBkpID(void);
/* fsIndex: 0 reiserfs, 1 vfat, 2 ext3, 3 ntfs. */
int USBBKPIsDevBkpDisk(const char* szDev, USBBKPUBDI* pUbdi, int* pFsIndex);
unsigned int USBBKPIReadLE32(const unsigned char* pb);

/* ---- AppleDouble copy ---------------------------------------------------- */

/* Modes: 0 convert for a FAT volume, 1 convert, 2 plain copy, 3 plain copy to
 * a FAT volume. Results below 0: -1 general, -2 open, -5 I/O, -9 no space,
 * -12 cancelled, -13 EIO, -14 mode change, -30 Finder info length, -32 the
 * folder icon file, -33 a name FAT cannot hold. */
int USBBKPAppleDoubleCopy(const char* szFrom, const char* szTo, int mode);
/* The process-wide cancel flag the backup task sets on its cancel signal. */
extern volatile int gUSBBKPCancel;

/* ---- Backup task, status predicates and share list ------------------------ */

#define SZF_USBBKP_PID        "/var/run/vexousbbkp.pid"  /* the backup task's pid */
#define SZK_USBBKP_SHARES     "usbbkpshares"  /* shares the backup copies, joined by "," */
#define SZK_MAX_SHARES        "maxshares"     /* the most shares the appliance allows */
/* Bytes of one name's slot in the caller's array of USBBKPGetBackupShares;
 * each name also takes one pointer at the start of the buffer. */
#define USBBKP_SHARE_SLOT     493

/* Signals the backup task to stop: SIGUSR1 when how is not 0, else SIGUSR2.
 * No pid file, or a task that is gone: the running flag is cleared, 0. */
int USBBKPCancelTask(int how);
/* Clears flag bits of the status record; 0 or -1. */
int USBBKPIClearStatus(unsigned int bits);
/* 1 when szDevName is the on-line backup disk and a backup runs, 0 when not,
 * -1 on error. */
int USBBKPIsBackingUp(const char* szDevName);
/* Sets (on) or clears the formatting flag when szDevName is the on-line
 * backup disk; a running backup keeps the flag off. 0 or -1. */
int USBBKPSetFormatting(const char* szDevName, int on);
/* 1 with the on-line backup disk's name (cbName above 7), 0 when none is on
 * line, -1 on error. */
int USBBKPIsAnyBackupDiskOnLine(char* szName, int cbName);

/* Plug-in of a USB disk that is a backup disk (identity sector and file
 * system from USBBKPIsDevBkpDisk; number 0: chosen). Takes the role when
 * no disk is on line, takes it over from a disk of the same set while no
 * backup runs, empties the id of a duplicate while one runs. 0 or -1. */
int USBBKPHotPlugIn(const char* szDev, const char* szBusPath, const char* szGuid, const USBBKPUBDI* pUbdi,
                    int fsIndex, int number);
/* A USB disk (isSata 0) or the external SATA disk left: a running backup on
 * it is cancelled, the role handed to another backup disk. 0 or -1. */
int USBBKPHotPullOutEx(const char* szDev, int isSata);
int USBBKPHotPullOut(const char* szDev);
/* Gives the role to the first other plugged-in USB backup disk, else to
 * the external SATA disk. */
int USBBKPSetAlternativeBkpDisk(const char* szDeparted);
/* present != 0 and a backup disk: marks it on line when none is; present
 * 0: gives up its role. Otherwise nothing. 0 or -1. */
int USBBKPChangeStatus(const char* szDev, int present);
/* Gives up the role of szDev and hands it on. 0 or -1. */
int USBBKPCleanStatus(const char* szDev);

/* The share list. Without a buffer (cbSize 0) *pcbNeeded gets the bytes the
 * names take; with one, pointers to the names are stored from its start.
 * Returns the number of names, or -1 (0x0100: the buffer is too small). */
int USBBKPGetBackupShares(char** pszList, int cbSize, int* pcbNeeded);
/* Writes the non-empty names in array order; 0 or -1. */
int USBBKPSetBackupShares(char** pszList, int cbElements);
/* Blanks the first entry naming szShare (in any case) and rewrites the list;
 * 0 also when the share is not listed. */
int USBBKPDeleteBackupShare(char** pszList, int cbElements, const char* szShare);
/* Rewrites the list with the first entry naming szOld (in any case) given
 * the name szNew; the array is left as it was. 0 or -1. */
int USBBKPRenameBackupShare(char** pszList, int cbElements, const char* szOld, const char* szNew);

#ifdef __cplusplus
}
#endif

#endif
