/* Local users and groups: the records handed to and returned by the account
 * readers and writers.
 *
 * VEXOUserGet and VEXOGroupGet follow the caller-buffer convention: a NULL
 * buffer with size 0 is a size query (*pcbNeeded set, 0 returned); a given
 * buffer is filled with the record at its start and the strings packed from
 * its end. */
#ifndef VEXO_USER_H
#define VEXO_USER_H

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

/* 1 filled, 0 size query only, -1 error (last-error code set). */
int VEXOUserGet(int reserved, int type, const char* szName, VEXOUSERINFO* pUser, int cbUser,
                int* pcbNeeded);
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

#endif
