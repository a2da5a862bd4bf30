/* Library-wide last-error code and the smallest file and process primitives. */
#ifndef VLIB_ERR_H
#define VLIB_ERR_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Core codes: the kind sits in bits 8..15. */
enum VLIBErrorCodes {
    VLIB_ERR_NONE             = 0x0000,
    VLIB_ERR_BUFFER_TOO_SMALL = 0x0100,
    VLIB_ERR_OUT_OF_MEMORY    = 0x0200,
    VLIB_ERR_LOCK             = 0x0400,
    VLIB_ERR_UNLOCK           = 0x0500,
    VLIB_ERR_OPEN             = 0x0900,
    VLIB_ERR_READ             = 0x0A00,
    VLIB_ERR_WRITE            = 0x0B00,
    VLIB_ERR_CREATE           = 0x0C00,
    VLIB_ERR_BAD_PARAM        = 0x0D00,
    VLIB_ERR_BAD_IPV4         = 0x1000,
    VLIB_ERR_NOT_FOUND        = 0x2000,
    VLIB_ERR_EXISTS           = 0x2100,
    VLIB_ERR_RENAME           = 0x2800,
    VLIB_ERR_EXEC             = 0x2A00,
    VLIB_ERR_UNICODE          = 0x8000,
    VLIB_ERR_SYSCALL          = 0x8100
};

/* Codes added by modules; listed here so no value is reused for another meaning. */
enum VLIBModuleErrorCodes {
    VLIB_ERR_DISK_EXAMINE     = 0x0016,
    VLIB_ERR_DOMAIN_GROUPS    = 0x0300,
    VLIB_ERR_SHARE_VOLUME     = 0x0600,
    VLIB_ERR_FILE_MISSING     = 0x0700,
    VLIB_ERR_AFP_SMB_CONF     = 0x0E00,
    VLIB_ERR_PDC_ADDRESS      = 0x1100,
    VLIB_ERR_SHARE_CHECK1     = 0x1200,
    VLIB_ERR_SHARE_CHECK2     = 0x1300,
    VLIB_ERR_NO_SUCH_SHARE    = 0x1400,
    VLIB_ERR_GROUP_NAME       = 0x1600,
    VLIB_ERR_GROUP_EXISTS     = 0x1700,
    VLIB_ERR_NO_SUCH_GROUP    = 0x1800,
    VLIB_ERR_NO_FREE_GID      = 0x1900,
    VLIB_ERR_USER_EXISTS      = 0x1A00,
    VLIB_ERR_USER_NAME        = 0x1C00,
    VLIB_ERR_ACCOUNT_LINE     = 0x1D00,
    VLIB_ERR_NO_FREE_UID      = 0x1F00,
    VLIB_ERR_NO_SPACE         = 0x2500,
    VLIB_ERR_FLASH_SEEK       = 0x2600,
    VLIB_ERR_DISK_OPEN        = 0x2700,
    VLIB_ERR_COPY             = 0x2900,
    VLIB_ERR_USB_ABSENT       = 0x2B00,
    VLIB_ERR_EXTERNAL_MOUNT   = 0x2C00,
    VLIB_ERR_USER_LIMIT       = 0x2F00,
    VLIB_ERR_NOT_DISK         = 0x3400,
    VLIB_ERR_RMDIR            = 0x3900,
    VLIB_ERR_SHARE_MOVE       = 0x3A00,
    VLIB_ERR_SHARE_COPY       = 0x3B00,
    VLIB_ERR_MKDIR            = 0x3C00,
    VLIB_ERR_ACCOUNT_FORMAT   = 0x4000,
    VLIB_ERR_SHARE_VOLUME_ID  = 0x6000,
    VLIB_ERR_NO_PARTITION     = 0x6100,
    VLIB_ERR_DISK_IO          = 0x6C00,
    VLIB_ERR_VOLUME_HEALTH1   = 0x8300,
    VLIB_ERR_VOLUME_HEALTH2   = 0x8400,
    VLIB_ERR_QUOTA_OFF        = 0x9100,  /* quotas are not on for the device */
    VLIB_ERR_QUOTA_INVALID    = 0x9200,  /* the kernel refused a quota record */
    VLIB_ERR_QUOTA_REMOUNT    = 0x9300,  /* remounting with quotas failed */
    VLIB_ERR_QUOTA_CHECK      = 0x9400,  /* quotacheck failed */
    VLIB_ERR_QUOTA_ON         = 0x9500,  /* quotaon failed */
    VLIB_ERR_QUOTA_EXEC       = 0x9600,  /* a quota tool cannot be started */
    VLIB_ERR_ENUM             = 0x9700,  /* volumes or shares cannot be listed */
    VLIB_ERR_SERVICE          = 0xA300
};

int VLIBErrSet(int code);
int VLIBErrGet(void);

int VLIBSysSystem(const char* command);
int VLIBFileTruncate(const char* path);
int VLIBFileAppendLine(const char* path, const char* line);
int VLIBSysRename(const char* from, const char* to);
int VLIBSysUnlink(const char* path);
int VLIBSysRemove(const char* path);
int VLIBSysRmdir(const char* path);
FILE* VLIBSysFopen(const char* path, const char* mode);
FILE* VLIBSysFdopen(int fd, const char* mode);
FILE* VLIBSysFreopen(const char* path, const char* mode, FILE* stream);

#ifdef __cplusplus
}
#endif

#endif
