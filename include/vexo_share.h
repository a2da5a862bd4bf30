/* Shares: sections of the file-sharing server's /usr/vexo/etc/smb.conf.
 *
 * Readers (gpl/vexoshare) list share names by kind, read one share into the
 * packed VEXOSHARE, read a share's path, test whether a user is named in a
 * share's user list and whether a user may reach a file path through the
 * shares. Queries (sdk/vexoshare) find a share ignoring case, list the shares
 * of a volume or writable by a user, and split the user interface's right
 * list.
 *
 * Packed buffers follow one rule: the record or the pointer array at the
 * start, the strings packed from the end downwards, each pointer counted as
 * sizeof(char*). The readers hold the smb.conf lock shared while they read,
 * so they never see a half-written file.
 *
 * The user lists in smb.conf are comma lists bracketed by the filler
 * "nobody", which readers leave out; "@name" names a group and "@users"
 * every local user whose primary GID is 100 or 0. */
#ifndef VEXO_SHARE_H
#define VEXO_SHARE_H

#include "vexo_vol.h"
#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SMBCONF "/usr/vexo/etc/smb.conf"

/* Share kinds, decided by the name alone; an enumeration mask ORs them. */
#define VEXO_SHARE_KIND_NORMAL 0x1
#define VEXO_SHARE_KIND_USB    0x2
#define VEXO_SHARE_KIND_SATA   0x4
#define VEXO_SHARE_KIND_ALL    0x7

/* Everyone's right (fType). */
#define VEXO_SHARE_NA 4
#define VEXO_SHARE_RW 2
#define VEXO_SHARE_RO 1

/* One share in a caller's buffer; the strings follow in the same buffer and
 * a missing value points to the buffer's last byte (""). */
typedef struct _tag_VEXOSHARE {
    char* szName;      /* as the caller gave it */
    char* szComment;   /* "comment" */
    char* szPath;      /* "path" */
    char* szDenyList;  /* "invalid users" without the "nobody" fillers */
    char* szRWList;    /* "write list" without the fillers */
    char* szROList;    /* "read list" without the fillers */
    int fType;         /* VEXO_SHARE_NA, VEXO_SHARE_RW or VEXO_SHARE_RO */
    int fBrowseable;   /* 0 only when "browseable" is exactly "no" */
} VEXOSHARE;

/* ---- Reader ---------------------------------------------------------------- */

/* Names of the wanted kinds in file order: a NULL-ended pointer array at the
 * start of buf, the names from its end. *pcbNeeded = sizeof(char*) +
 * (length + 1 + sizeof(char*)) per name. buf NULL with cbBuf 0 is a size
 * query (0); else the count, or -1 (0x0100 when a name does not fit). */
int VEXOShareEnum(char** buf, int cbBuf, int* pcbNeeded);
int VEXOShareEnum1(char** buf, int cbBuf, int* pcbNeeded, int kindMask);
/* type must be 1. 0 size query, 1 filled, -1 when the buffer is smaller than
 * *pcbNeeded (no code set) or on failure (0x1400 no such share). */
int VEXOShareGet(int type, const char* szName, VEXOSHARE* pShare, int cbShare, int* pcbNeeded);
/* The share's "path" cut to cbBuf; 0 or -1. Takes no lock. */
int VEXOSharePathGet(const char* szName, char* szBuf, int cbBuf);
/* 1 when the user may reach the path through a share or his home, 0 when
 * not, -1 on error. */
int VEXOShareIsUnderValidPath(const char* szUser, const char* szPath);
int BlSHAREILocalUserInList(const char* szUser, const char* szList);
/* pshGids: the user's domain group ids (VEXOGetDUserGidList). */
int BlSHAREIDomainUserInList(const char* szUser, VLIBSZHASH* pshGids, const char* szList);
int BlSHAREIIsUSBShare(const char* szName);
int BlSHAREIIsSATAShare(const char* szName);
/* "name:comment:path:deny:rw:ro:SHARE_RW:1" into a VEXOSHARE; 1 or -1. */
int SHAREParseCreateParam(const char* szText, VEXOSHARE* pShare, int cbShare);

/* ---- Queries ---------------------------------------------------------------- */

/* The share named like szName ignoring case, under its stored name, in a new
 * buffer the caller frees with VEXOShareFree; NULL when none or on failure. */
VEXOSHARE* VEXOShareGetCaseLess(const char* szName);
void VEXOShareFree(VEXOSHARE* pShare);
/* Normal shares whose path lies on /volume<volume> (1..4): pointers at the
 * start of buf, no NULL end, names from its end. *pcbNeeded is increased by
 * (length + 1 + sizeof(char*)) per name. The count, or -1. */
int VEXOShareEnumByVolume(int volume, char** buf, int cbBuf, int* pcbNeeded);
/* *pszOut gets ":" and the name of each share whose write list names the
 * user and whose path is a directory; the count, or -1 (*pszOut freed). */
int VEXOShareWriteableGet(const char* szUser, char** pszOut);
/* "name - RW,@group - RO,..." into three new comma-ended lists; 1 when a name
 * is listed twice, 0 when not, -1 on failure. The caller frees them. */
int VEXOShareParseRightList(char* szText, char** pszNA, char** pszRW, char** pszRO);
/* 2 a name with two different rights, 1 a name listed twice with one right,
 * 0 none, -1 failure. Groups ("@name") count through their members. */
int VEXOShareCheckRightLists(const VLIBSZLIST* pslNA, const VLIBSZLIST* pslRW,
                             const VLIBSZLIST* pslRO);

/* ---- Writer ------------------------------------------------------------------ */

#define SZF_SHARE_RIGHT_MAP "/usr/vexo/etc/share_right.map"
#define SZK_DEFSHARE        "defshare"
#define SZ_DEFSHARE_DEFAULT "public"

/* Creates the share (szOldName NULL) or changes szOldName into pShare (a
 * new szName renames it, a new path moves its data). type must be 1. The
 * section is written with exactly nine keys, each "\t%s=%s\n"; the user
 * lists keep only existing users and groups, bracketed by "nobody". 1 or -1. */
int VEXOShareSet(int type, const char* szOldName, const VEXOSHARE* pShare);
/* Deletes shares (and their backup tasks, service links and, unless
 * keepDirs bit 0, their directories). A section's path is read as the
 * file-sharing server reads it ("path" or "directory", any case, blanks in
 * the name ignored); a directory another share still uses is kept. The
 * number of sections removed, or -1. */
int VEXOIShareDelete(char** pszList, int nItem, int keepDirs);
int VEXOShareDelete(char** pszList, int nItem);
int VEXOIShareDeleteOne(const char* szName);
/* Writes one share (all when szName is NULL) back in the writer's form,
 * creating a missing directory. 1 or -1. */
int VEXOShareRewrite(const char* szName);
/* The entries of a comma list that name existing users or "@groups" (local,
 * or domain ones in domain mode); szOut needs strlen(szList) + 1 bytes.
 * 1; 0 for a NULL list; -1. */
int SHAREIGetValidUserList(const char* szList, char* szOut);
/* Drops duplicate and empty entries in place; 1, 0 for an empty list, -1. */
int RemoveSameUsers(char* szList);
/* rm -Rf of a directory under /volume unless flags bit 0; 1, or -1 for bad
 * arguments. A failed removal is logged with 0x0B00 and still gives 1. */
int SHAREIRemoveDir(const char* szPath, int flags);
/* One key of an existing section of an smb.conf-like file; 0 or -1. */
int ModifySmbLikeConf(const char* szFile, const char* szSection, const char* szKey,
                      const char* szValue, const char* szFormat);
/* 1 a directory, 0 not, -1 (0x0D00) for NULL, short or relative paths. */
int BlVEXOIsDir(const char* szPath);
/* Removes the sections named in the hash (keys upper-cased) from smb.conf,
 * storing each one's path as its value; the count removed, or -1. */
int SDKIModifySmbConf(VLIBSZHASH** ppshDel);
/* Removes the network backup tasks of the shares when network backup is on. */
int SHAREIDelNetBkpSetting(char** pszList, int nItem, int type);

/* ---- Data moves between volumes ------------------------------------------------ */

#define SZK_COPY_FILE_SIZE "COPY_FILE_SIZE"

/* /volume<old>/[subdir/]oldName copied to /volume<new>/@tmp/newName; 0 or -1. */
int VEXOShareCopy2Tmp(int oldVolume, int newVolume, const char* szSubDir, const char* szOldName,
                      const char* szNewName);
/* /volume<new>/@tmp/newName moved to /volume<new>/[subdir/]newName; 0 or -1. */
int VEXOShareTmp2New(int newVolume, const char* szSubDir, const char* szNewName);
/* An empty directory at szPath (an existing one kept when keep); 0 or -1. */
int VEXOShareSetDestFolder(const char* szPath, int keep, int mode);
/* Copy counting its bytes in szProgressFile's "COPY_FILE_SIZE". */
int DirCp2NewVolTmp(int newVolume, int oldVolume, const char* szName, const char* szNewName,
                    char* szOutPath, int cbOut, const char* szProgressFile);
int ShareDirCopy(const char* szSrc, const char* szDst, const char* szProgressFile);
int CpFileWithCount(const char* szSrc, const char* szDst, const char* szProgressFile,
                    const char* szKey);

#ifdef __cplusplus
}
#endif

#endif
