/* Local users and groups: the records handed to and returned by the account
 * readers and writers.
 *
 * VEXOUserGet and VEXOGroupGet follow the caller-buffer convention: a NULL
 * buffer with size 0 is a size query (*pcbNeeded set, 0 returned); a given
 * buffer is filled with the record at its start and the strings packed from
 * its end. */
#ifndef VEXO_USER_H
#define VEXO_USER_H

#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One user change; callers pass an array of them to VEXOUserSet. */
typedef struct _tag_VEXOUSER {
    unsigned int type;      /* record kind; only reported in messages */
    const char* szOldName;  /* NULL or "": create a user; else the user to change */
    const char* szName;     /* the (new) name; NULL or "": the record is skipped */
    const char* szPasswd;   /* new password in plain text, or the current hash to keep it */
    const char* szDesc;     /* comment; NULL writes an empty one */
    int iExpireDay;         /* days since 1970-01-01; 0 or less: no expiry */
    const char* szMail;     /* NULL leaves /etc/mail alone */
} VEXOUSER;

/* One user as VEXOUserGet returns it; the strings follow in the same buffer. */
typedef struct _tag_VEXOUSERINFO {
    char* szName;           /* as stored in /etc/passwd */
    char* szPasswd;         /* field 2 of the /etc/shadow line */
    char* szDesc;           /* comment field, decoded */
    int iExpireDay;         /* field 8 of the shadow line; 0 when empty */
    char* szMail;           /* "" when the user has none */
} VEXOUSERINFO;

/* One group: a buffer of these is a NULL-ended array of string pointers, the
 * group name first, then the members in order ("nobody" fillers left out). */
typedef char* VEXOGROUPINFO;

/* 1 filled, 0 size query only, -1 error (last-error code set). The size
 * needed is the record, the four strings with their terminators, plus one. */
int VEXOUserGet(int reserved, int type, const char* szName, VEXOUSERINFO* pUser, int cbUser,
                int* pcbNeeded);
/* 1 when the account's expiry day has ended (local time), 0 when not or
 * when it has none, -1 error. */
int VEXOUserCheckExpired(const char* szName);

/* Kind masks of the user list; 0 means local and all domain users. */
#define VEXO_USER_LOCAL        0x01
#define VEXO_USER_DOMAIN_ALL   0x10
#define VEXO_USER_DOMAIN_USED  0x20  /* domain users named in a share's write list */
/* User names in a caller buffer: a NULL-ended pointer array at its start, the
 * names packed from its end. The count, 0 for a size query, or -1. */
int VEXOUserEnum(int kindMask, char** buf, int cbBuf, int* pcbNeeded);
/* Number of user names of the mask (0, or a mask with a bit of 0x07). */
int VEXOUserTotalNum(int kindMask);

/* Domain users. The push functions take the caller's list (NULL: count
 * only) and push only names it does not hold yet; the count of names taken,
 * or -1. Names are "DOMAIN\user" as winbind prints them. */
int VEXOPushDUser(VLIBSZLIST** ppslList);
int VEXOPushDUserUsed(VLIBSZLIST** ppslList);
/* Domain group members; with a hash (upper-cased name -> name) the names it
 * holds are skipped and the others added. */
int VEXOPushDGroupMember(const char* szGroup, VLIBSZLIST** ppslList, VLIBSZHASH** ppshHash);
int VEXORenewDGroupMember(void);
int VEXOIsDUserInDGroup(const char* szUser, const char* szGroup);
/* winbind lookups. */
int VEXOGetDUserSid(const char* szName, char* szSid, int cbSid);
int VEXOGetDUserUid(const char* szName);
int VEXOGetDUserGid(const char* szName);
int VEXOGetDUserGidList(const char* szName, VLIBSZHASH** ppshHash);
int VEXOConvertGpName2Gid(const char* szGroup);
int VEXOIsDGRPMemByDC(VLIBSZHASH* pshGids, const char* szGroup);

/* Factory settings: guest accounts (unless guestsupport is "no") and
 * anonymous access (allowanonymous "yes"). 0 or 1. */
int BlVEXOGuestSupported(void);
int BlVEXOAnonymousAllowed(void);
/* One character of the crypt salt alphabet "0-9A-Za-z./" for |n| mod 64. */
char SDKIGetSaltChar(int n);

/* Applies the changes; the number applied, or -1. */
int VEXOUserSet(int kind, const VEXOUSER* pUsers, int count);
/* 1 filled, 0 size query only or buffer too small, -1 error. */
int VEXOGroupGet(int kindMask, int type, const char* szName, VEXOGROUPINFO* pGroup, int cbGroup,
                 int* pcbNeeded);
/* Creates (szOldName NULL) or changes the group pGroup[0] with the members
 * pGroup[1..]; 1, or -1. */
int VEXOGroupSet(int kindMask, int type, const char* szOldName, VEXOGROUPINFO* pGroup);

#ifdef __cplusplus
}
#endif

/* ---- Groups ----------------------------------------------------------------
 * /etc/group lines: "name:x:GID:nobody,<members>,nobody", mapped groups with
 * three more fields ":type:base name:number", and the GID index line kept as
 * a comment. Every member list is bracketed by the filler "nobody". */
#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_GID_FIRST        0x10000 /* GIDs given to new groups */
#define VEXO_GID_LAST         0x2FFFF
#define VEXO_GROUP_USERS_GID  100     /* "users": never rewritten */
#define VEXO_GROUP_LOCAL      0x1     /* kind mask bits */
#define VEXO_GROUP_DOMAIN     0x2
#define VEXO_GROUP_TYPE_USED  0x1     /* mapped group in use under its own name */
#define VEXO_GROUP_TYPE_MAPPED 0x2    /* line carries a base name and a number */

/* VEXOSmmspGroupSet operations. */
#define VEXO_SMMSP_ADD        1
#define VEXO_SMMSP_RENAME     2
#define VEXO_SMMSP_REMOVE     3

/* One /etc/group entry as the group iterator returns it: one process-wide
 * entry whose strings live in the iterator's line buffer, valid until the
 * next iterator call. */
typedef struct _tag_VEXOGROUPENT {
    char* szName;
    char* szPasswd;
    int gid;                /* 0 when the field is empty */
    char** pszMembers;      /* NULL-ended, file order, "nobody" fillers included */
    int type;               /* computed for plain lines (see vexogrp) */
    char* szBaseName;       /* mapped lines only, else NULL */
    unsigned long ulNumber; /* mapped lines only, else 0 */
} VEXOGROUPENT;

/* The group iterator: the only reader of /etc/group. Not re-entrant. */
int VLIBSetLocalGrFile(const char* szPath);
VEXOGROUPENT* PgrpVLIBGetLocalGrEnt(void);
int VLIBEndLocalGrEnt(void);
VEXOGROUPENT* PgrpVLIBGetLocalGrName(const char* szName);
VEXOGROUPENT* PgrpVLIBGetLocalGrGid(int gid);

/* Number of /etc/group lines changed, or -1. */
int VEXOGroupDelete(char** pszNames, int count);
int VEXOGroupTotalNum(unsigned int kindMask);
/* Visible group names in a buffer shaped like VEXOGROUPINFO; count, 0 for a
 * size query, -1. */
int VEXOGroupEnum(unsigned int kindMask, int reserved, char** pBuf, int cbBuf, int* pcbNeeded);
int VEXOGroupGetDesc(const char* szName, char* szBuf, int cbBuf, int* pcbNeeded);
/* szDesc NULL removes the description. 0 or -1 (0x0D00 for a control
 * character). */
int VEXOGroupSetDesc(const char* szName, const char* szDesc);
int VEXOSmmspGroupSet(const char* szOldUser, const char* szNewUser, int op);
int VEXOPushDGroup(VLIBSZHASH** ppshHash);
int GROUPParseCreateParam(const char* szText, char** pBuf, int cbBuf);
int GROUPIGetFreeGid(void);
int GROUPIGetNameHash(VLIBSZHASH** ppshHash, unsigned int kindMask);
int GROUPIJoinMembers(char** pszMembers, char* szBuf, int cbBuf);
/* Members of a local group (pEnt as the iterator returned it) pushed into
 * *ppslList; their number, or -1. */
int GROUPIGetMemberList(const char* szName, VLIBSZLIST** ppslList, const VEXOGROUPENT* pEnt);

#ifdef __cplusplus
}
#endif

/* ---- Account lookups ---------------------------------------------------------
 * Entries read from the root's /etc/passwd, /etc/shadow and /etc/group, names
 * matched without regard to case; never the system's account database. The
 * passwd entries are process-wide and valid until the next lookup. */
#include <grp.h>
#include <pwd.h>

/* IsDomainUG picks the local or the domain lookup for a name. */
#include "vexo_domain.h"

#ifdef __cplusplus
extern "C" {
#endif

struct passwd* PpwVLIBGetLocalPwNam(const char* szName);
struct passwd* PpwVLIBGetLocalPwNamShadow(const char* szName);
/* A plain /etc/group line into the caller's buffer; members, 0 for a size
 * query, -1. */
int VLIBGetLocalGrNameR(const char* szName, struct group* pGroup, int cbGroup, int* pcbNeeded);
struct passwd* PpwGetDomainPwNam(const char* szName);
struct passwd* PpwGetPwNam(const char* szName);

#ifdef __cplusplus
}
#endif

/* ---- User writer and deletion ---------------------------------------------------
 * One call changes all its users or none: the account files (/etc/passwd,
 * /etc/shadow, the file-sharing password file) and, for renames and
 * deletions, the member lists of /etc/group and the user lists of smb.conf
 * are written into ".tmp" copies under the password, group and smb.conf
 * locks, then renamed into place together (smb.conf, smbpasswd, group,
 * shadow, passwd). /etc/mail, the rsync accounts, .htpasswd and afpd.conf
 * change at once and are not undone by a later failure. Name maps are string
 * hashes keyed by the upper-cased user name. */
#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VEXO_SMBPASSWD "/usr/vexo/etc/private/smbpasswd"
#define SZF_VEXO_SMBCONF   "/usr/vexo/etc/smb.conf"

/* 0 done; -1 error (0x0D00: a NULL password, a control character in the
 * description, an invalid mail address, a line break in the password; 0x8100:
 * a changed user without a shadow line); -2 invalid name (0x1A00); -3 new
 * name exists (0x1C00); -4 old name missing (0x1D00); -5 a name taken twice
 * in the call, by renames or creations, letter case ignored (0x2F00); -6 too
 * many new users (0x1F00); -7 locks not released. For -2..-5 *ppslFailed
 * names the records concerned and nothing was written. A renamed user's mail
 * address moves to the new name unless a new one is given. */
int VEXOUserSetLocal(const VEXOUSER* pUsers, int count, VLIBSZLIST** ppslFailed);
/* Next free UID (stored back in /etc/curUID.conf). 0, or -1 with 0x1F00. */
int USERGetUid(int* pUid);
/* New users still allowed ("maxaccounts" minus the local users), or -1. */
int SDKIGetUserLimit(void);
/* Cuts a passwd line in place into pw (strings point into szLine). 1, or -1
 * with 0x8100 (also for "root" with a UID other than 0). */
int SDKIGetUserPasswd(char* szLine, struct passwd* pw);
/* Upper-cased name -> UID text of every /etc/passwd user; count or -1. */
int SDKIGetPwdInfo(VLIBSZHASH** ppshUsers);
/* 1 when szName (any case) is a key of pshUsers, 0 not, -1 (0x0D00). */
int SDKICheckUserExist(const VLIBSZHASH* pshUsers, const char* szName);
/* Maps hold upper-cased name -> record index into pUsers. Pushes the
 * changed users whose new name is being created; 1 found, 0 none, -1. */
int SDKICheckCrossDupName(const VEXOUSER* pUsers, const VLIBSZHASH* pshNew, const VLIBSZHASH* pshChanged,
                          VLIBSZLIST** ppslDup);
/* Replaces every item of a comma-separated list that is a key of pshMap
 * (upper-cased) by its value, dropping empty items; *pszNew is malloc'ed
 * (caller frees) when the result is 1. 1 changed, 0 unchanged, -1. */
int SDKIModUserInList(const VLIBSZHASH* pshMap, const char* szList, char** pszNew);
/* Rewrite the user lists of smb.conf (named apart from the share writer's
 * section remover SDKIModifySmbConf) / the member lists of /etc/group into
 * their ".tmp" copies; 1 rewritten, 0 nothing changed (no copy), -1. */
int SDKIModifyUserSmbConf(const VLIBSZHASH* pshMap);
int SDKIModifyGroup(const VLIBSZHASH* pshMap);
/* AppleTalk guest login off (flag set) or on; 1, 0 no "-uamlist" line, -1. */
int SDKISetGuestAfpd(int flag);
/* Keeps the rsync server accounts and the "smmsp" group in step. 0 or -1
 * (0x0D00 for a password the secrets line cannot hold whole). */
int NetBackupAuthUserSet(const char* szOldName, const char* szName, const char* szPasswd);
int SDKIRenameTmpFiles(void);
int SDKIRemoveTmpFiles(void);
/* 1 when the text holds "$1$" followed by more than 9 characters. */
int IsPasswdMD5Encrypt(const char* szText);

/* Deletes local users ("root", "admin", "nobody", every account with a UID
 * below 1024 and, with guests, "guest" are left alone). The number deleted;
 * 0 none (0x1A00); -1 error; -2 renames failed. */
int VEXOUserDelete(int count, char** pszNames);
/* Copies szFile into szTmp without the lines whose first field is a key of
 * pshMap; 1 a line dropped, 0 none, -1. */
int SDKIRemoveUserEntry(const VLIBSZHASH* pshMap, const char* szFile, const char* szTmp);
int SDKIDelPasswd(const VLIBSZHASH* pshMap);
int SDKIDelShadow(const VLIBSZHASH* pshMap);
int SDKIDelSmbpasswd(const VLIBSZHASH* pshMap);

#ifdef __cplusplus
}
#endif

#endif
