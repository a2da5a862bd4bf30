/* Configuration backup file: export of the appliance's settings by category
 * and import of such a file.
 *
 * File layout (every number a 32-bit big-endian word, no padding anywhere):
 *   "VEXO"  category word 1  content mask
 *   blocks: {id, version, size} followed by size payload bytes
 *   payload items: string {1, strlen + 1, text with its NUL}
 *                  long   {2, 4, value}
 *
 * The category table drives both directions: the export walks it in order
 * and calls each selected row's export with the file's descriptor; the
 * import hands each selected block's payload, copied to /tmp/importprocess
 * and positioned at its first item, to the row's import together with the
 * block version and blOverwrite (1 replaces existing settings, 0 only fills
 * in what is missing). The import stops every network service before it
 * reads the file and starts them again at the end, also when the file is
 * invalid; category imports therefore never restart daemons themselves. */
#ifndef VEXO_SYSBACKUP_H
#define VEXO_SYSBACKUP_H

#include <stdint.h>

#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SYSBKP_MAGIC              "VEXO"
#define SYSBKP_CATEGORY           1
#define SYSBKP_CONTENT_ALL        0x37FFFFB
#define SYSBKP_ITEM_STRING        1
#define SYSBKP_ITEM_LONG          2
#define SYSBKP_FILE_HEADER_SIZE   12
#define SYSBKP_BLOCK_HEADER_SIZE  12
#define SYSBKP_COPY_CHUNK         1024
#define SZF_SYSBKP_IMPORT_PROCESS "/tmp/importprocess"

/* Success events of the import (class 1, level 1). */
#define SYSBKP_EVT_IMPORT_KEEP       0x12100042 /* blOverwrite 0 */
#define SYSBKP_EVT_IMPORT_OVERWRITE  0x12100043 /* otherwise */

/* Category ids (one bit each; 0x4, the network interface, has no row). */
#define SYSBKP_ID_TIME             0x1u
#define SYSBKP_ID_HOSTNAME         0x2u
#define SYSBKP_ID_INTERFACE        0x4u
#define SYSBKP_ID_LANGUAGE         0x8u
#define SYSBKP_ID_MAIL             0x10u
#define SYSBKP_ID_SHARE            0x20u
#define SYSBKP_ID_APPLE            0x40u
#define SYSBKP_ID_WINDOWS          0x80u
#define SYSBKP_ID_USER             0x100u
#define SYSBKP_ID_GROUP            0x200u
#define SYSBKP_ID_HDDSLEEP         0x400u
#define SYSBKP_ID_RUNFTPD          0x800u
#define SYSBKP_ID_USBBKP_SCHEDULE  0x1000u
#define SYSBKP_ID_PPPOE            0x2000u
#define SYSBKP_ID_USBBKP_SHARELIST 0x4000u
#define SYSBKP_ID_RUNPHOTO         0x8000u
#define SYSBKP_ID_RUNWEB           0x10000u
#define SYSBKP_ID_MTU              0x20000u
#define SYSBKP_ID_RCPOWER          0x40000u
#define SYSBKP_ID_USBCOPYSET       0x80000u
#define SYSBKP_ID_HTTPPORT         0x100000u
#define SYSBKP_ID_DCACHE           0x200000u
#define SYSBKP_ID_FETCHORA         0x400000u
#define SYSBKP_ID_RUNMYSQL         0x800000u
#define SYSBKP_ID_USER_QUOTA       0x1000000u
#define SYSBKP_ID_END              0x2000000u

/* Events a category records when its export or import fails (class 1,
 * level 3, four empty arguments). */
#define SYSBKP_EVT_TIME_EXPORT             0x12100001
#define SYSBKP_EVT_TIME_IMPORT             0x12100002
#define SYSBKP_EVT_HOSTNAME_EXPORT         0x12100003
#define SYSBKP_EVT_HOSTNAME_IMPORT         0x12100004
#define SYSBKP_EVT_LANGUAGE_EXPORT         0x12100007
#define SYSBKP_EVT_LANGUAGE_IMPORT         0x12100008
#define SYSBKP_EVT_MAIL_EXPORT             0x12100009
#define SYSBKP_EVT_MAIL_IMPORT             0x1210000A
#define SYSBKP_EVT_SHARE_EXPORT            0x1210000B
#define SYSBKP_EVT_SHARE_IMPORT            0x1210000C
#define SYSBKP_EVT_APPLE_EXPORT            0x1210000D
#define SYSBKP_EVT_APPLE_IMPORT            0x1210000E
#define SYSBKP_EVT_WINDOWS_EXPORT          0x1210000F
#define SYSBKP_EVT_WINDOWS_IMPORT          0x12100010
#define SYSBKP_EVT_USER_EXPORT             0x12100011
#define SYSBKP_EVT_USER_IMPORT             0x12100012
#define SYSBKP_EVT_GROUP_EXPORT            0x12100013
#define SYSBKP_EVT_GROUP_IMPORT            0x12100014
#define SYSBKP_EVT_HDDSLEEP_EXPORT         0x12100015
#define SYSBKP_EVT_HDDSLEEP_IMPORT         0x12100016
#define SYSBKP_EVT_RUNFTPD_EXPORT          0x12100017
#define SYSBKP_EVT_RUNFTPD_IMPORT          0x12100018
#define SYSBKP_EVT_USBBKP_SCHEDULE_EXPORT  0x12100019
#define SYSBKP_EVT_USBBKP_SCHEDULE_IMPORT  0x1210001A
#define SYSBKP_EVT_PPPOE_EXPORT            0x1210001B
#define SYSBKP_EVT_PPPOE_IMPORT            0x1210001C
#define SYSBKP_EVT_USBBKP_SHARELIST_EXPORT 0x1210001D
#define SYSBKP_EVT_USBBKP_SHARELIST_IMPORT 0x1210001E
#define SYSBKP_EVT_RUNPHOTO_EXPORT         0x1210001F
#define SYSBKP_EVT_RUNPHOTO_IMPORT         0x12100020
#define SYSBKP_EVT_RUNWEB_EXPORT           0x12100101
#define SYSBKP_EVT_RUNWEB_IMPORT           0x12100102
#define SYSBKP_EVT_MTU_EXPORT              0x12100103
#define SYSBKP_EVT_MTU_IMPORT              0x12100104
#define SYSBKP_EVT_RCPOWER_EXPORT          0x12100105
#define SYSBKP_EVT_RCPOWER_IMPORT          0x12100106
#define SYSBKP_EVT_USBCOPYSET_EXPORT       0x12100107
#define SYSBKP_EVT_USBCOPYSET_IMPORT       0x12100108
#define SYSBKP_EVT_HTTPPORT_EXPORT         0x12100109
#define SYSBKP_EVT_HTTPPORT_IMPORT         0x1210010A
#define SYSBKP_EVT_DCACHE_EXPORT           0x1210010B
#define SYSBKP_EVT_DCACHE_IMPORT           0x1210010C
#define SYSBKP_EVT_FETCHORA_EXPORT         0x1210010D
#define SYSBKP_EVT_FETCHORA_IMPORT         0x1210010E
#define SYSBKP_EVT_RUNMYSQL_EXPORT         0x1210010F
#define SYSBKP_EVT_RUNMYSQL_IMPORT         0x12100110
#define SYSBKP_EVT_USER_QUOTA_EXPORT       0x12100011 /* same as the user row */
#define SYSBKP_EVT_USER_QUOTA_IMPORT       0x12100116

/* One row of the category table. The table ends with an all-zero row
 * (recognised by a null export function). */
typedef struct _tag_VEXOSYSBKPDESC {
    /* Writes one complete block at the end of the file, or nothing; 0 or -1. */
    int (*pfnExport)(int fd);
    /* Applies the payload at fd (positioned at its first item): 0 or more on
     * success, negative on failure. */
    int (*pfnImport)(int fd, int version, int blOverwrite);
    const char* szName;
    uint32_t id;
    int32_t version;
} VEXOSYSBKPDESC;

/* 25 rows in export order, then the end row. */
extern const VEXOSYSBKPDESC SysbkpCategoryTable[];

/* Names of the users the current user import created (values ""); made by
 * the user import, read by the user-quota import, released by the import of
 * the empty last row. NULL when there is none. */
extern VLIBSZHASH* gpshSysbkpNewUsers;

/* Writes the file at path (logical) from the rows the content mask selects
 * (SYSBKP_CONTENT_ALL: every row). 0, or -1 with no new file at the path
 * (an older file there is left whole). */
int VEXOSysbkpExport(const char* szPath, int content);

/* Stops all network services, applies the blocks of the file whose id
 * shares a bit with the category mask, starts the services again. 0 when
 * the file was read to its end and no selected category with an id in
 * SYSBKP_CONTENT_ALL failed, else -1. */
int VEXOSysbkpImport(const char* szPath, int category, int blOverwrite);

/* Block header: id, the row's version and a size word of 0. 0 or -1. */
int VEXOSysbkpIWriteHeader(int fd, uint32_t id);
/* Patches the size word (4 bytes before offBegin) with offEnd - offBegin and
 * seeks to offEnd. 0 or -1. */
int VEXOSysbkpIWriteBlkSize(int fd, int64_t offBegin, int64_t offEnd);
int VEXOSysbkpIWriteString(int fd, const char* szText);
int VEXOSysbkpIWriteLong(int fd, int32_t value);
/* Reads a string item into a new buffer the caller frees with free(). A
 * length of 0, a text not ending in NUL or a length beyond the end of the
 * payload is refused. 0 or -1. */
int VEXOSysbkpIReadString(int fd, char** pszText);
int VEXOSysbkpIReadLong(int fd, int32_t* pValue);
/* Host-order words out as big-endian: the byte count, or -1. */
int VEXOSysbkpRawIntWrite(int fd, const uint32_t* rgWord, int cbBytes);
/* Big-endian words in, host order out: the byte count, 0 at end of file,
 * or -1 (also for a short read). */
int VEXOSysbkpRawIntRead(int fd, uint32_t* rgWord, int cbBytes);
/* Index of the first row with that id, or -1 (logged). */
int VEXOSysbkpIGetIdx(uint32_t id);

/* The empty last row: its export writes nothing; its import releases
 * gpshSysbkpNewUsers. Both return 0. */
int VEXOSysbkpIEndExport(int fd);
int VEXOSysbkpIEndImport(int fd, int version, int blOverwrite);

/* Category exports and imports of the other rows. */
int VEXOSysbkpTimeExport(int fd);
int VEXOSysbkpTimeImport(int fd, int version, int blOverwrite);
int VEXOSysbkpHostnameExport(int fd);
int VEXOSysbkpHostnameImport(int fd, int version, int blOverwrite);
int VEXOSysbkpLangExport(int fd);
int VEXOSysbkpLangImport(int fd, int version, int blOverwrite);
int VEXOSysbkpMailExport(int fd);
int VEXOSysbkpMailImport(int fd, int version, int blOverwrite);
int VEXOSysbkpAppleExport(int fd);
int VEXOSysbkpAppleImport(int fd, int version, int blOverwrite);
int VEXOSysbkpWindowsExport(int fd);
int VEXOSysbkpWindowsImport(int fd, int version, int blOverwrite);
int VEXOSysbkpUserExport(int fd);
int VEXOSysbkpUserImport(int fd, int version, int blOverwrite);
int VEXOSysbkpGroupExport(int fd);
int VEXOSysbkpGroupImport(int fd, int version, int blOverwrite);
int VEXOSysbkpShareExport(int fd);
int VEXOSysbkpShareImport(int fd, int version, int blOverwrite);
int VEXOSysbkpHDSleepTimeExport(int fd);
int VEXOSysbkpHDSleepTimeImport(int fd, int version, int blOverwrite);
int VEXOSysbkpRunFtpdExport(int fd);
int VEXOSysbkpRunFtpdImport(int fd, int version, int blOverwrite);
int VEXOSysbkpUSBBkpScheduleExport(int fd);
int VEXOSysbkpUSBBkpScheduleImport(int fd, int version, int blOverwrite);
int VEXOSysbkpPPPoEExport(int fd);
int VEXOSysbkpPPPoEImport(int fd, int version, int blOverwrite);
int VEXOSysbkpUSBBkpShareListExport(int fd);
int VEXOSysbkpUSBBkpShareListImport(int fd, int version, int blOverwrite);
int VEXOSysbkpPhotoExport(int fd);
int VEXOSysbkpPhotoImport(int fd, int version, int blOverwrite);
int VEXOSysbkpHttpPortExport(int fd);
int VEXOSysbkpHttpPortImport(int fd, int version, int blOverwrite);
int VEXOSysbkpMTUExport(int fd);
int VEXOSysbkpMTUImport(int fd, int version, int blOverwrite);
int VEXOSysbkpRCPowerExport(int fd);
int VEXOSysbkpRCPowerImport(int fd, int version, int blOverwrite);
int VEXOSysbkpUSBCopySetExport(int fd);
int VEXOSysbkpUSBCopySetImport(int fd, int version, int blOverwrite);
int VEXOSysbkpWebExport(int fd);
int VEXOSysbkpWebImport(int fd, int version, int blOverwrite);
int VEXOSysbkpDCacheExport(int fd);
int VEXOSysbkpDCacheImport(int fd, int version, int blOverwrite);
int VEXOSysbkpFetchoraExport(int fd);
int VEXOSysbkpFetchoraImport(int fd, int version, int blOverwrite);
int VEXOSysbkpMySQLExport(int fd);
int VEXOSysbkpMySQLImport(int fd, int version, int blOverwrite);
int VEXOSysbkpUserQuotaExport(int fd);
int VEXOSysbkpUserQuotaImport(int fd, int version, int blOverwrite);

/* Accounts that may still be created: "maxaccounts" ("maxshares") of the
 * factory settings (empty: the current count) minus the local users (normal
 * shares); may be negative; -1 when either cannot be read. */
int IMCIUserGetLimit(void);
int IMCIShareGetLimit(void);
/* Puts the stored hashes back into smbpasswd (LAN Manager, NT) and shadow
 * under the password-file lock. Names of system accounts (UID < 1024) and
 * hashes not of their form are refused with 0x0D00. 0 or -1. */
int VEXOImportUserResetPasswd(const char* szUser, const char* szPasswd, const char* szLM, const char* szNT);
/* Creates the group or, with blOverwrite, replaces its members, then sets
 * its description. A creation needs *pFree > 0 and lowers it. 1 created or
 * updated, 0 an existing group left alone, -1 on failure. */
int IMCIGroupSet(const char* szName, const char* szDesc, VLIBSZLIST* pslMembers, int* pFree, int blOverwrite);

#ifdef __cplusplus
}  /* extern "C" */

#include <string>

namespace vexo {
namespace sysbkp {

/* The file format as pure functions over byte buffers; the descriptor
 * functions above are a thin layer over them. */
void PutWord(std::string& out, uint32_t value);
uint32_t GetWord(const unsigned char* in);
std::string EncodeFileHeader(uint32_t content);
std::string EncodeBlockHeader(uint32_t id, int32_t version, int32_t size);
std::string EncodeString(const char* text);
std::string EncodeLong(int32_t value);

enum DecodeResult { kDecodeOk = 0, kDecodeShort, kDecodeBad };
/* 12 bytes: magic and category word checked, content word returned. */
DecodeResult DecodeFileHeader(const unsigned char* in, size_t cb, uint32_t* content);
/* A string item at in: its text (NUL dropped) and the bytes it takes. */
DecodeResult DecodeString(const unsigned char* in, size_t cb, std::string* text, size_t* used);
DecodeResult DecodeLong(const unsigned char* in, size_t cb, int32_t* value, size_t* used);

/* The engine over a given table (the public functions pass
 * SysbkpCategoryTable), so that tests can drive it with their own rows. */
int Export(const char* szPath, int content, const VEXOSYSBKPDESC* table);
int Import(const char* szPath, int category, int blOverwrite, const VEXOSYSBKPDESC* table);
int GetIdx(const VEXOSYSBKPDESC* table, uint32_t id);

}  // namespace sysbkp
}  // namespace vexo
#endif

#endif
