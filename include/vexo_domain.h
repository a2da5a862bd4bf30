/* Windows domain membership: joining an Active Directory or NT domain,
 * returning to workgroup mode, the domain user and group lists, and the
 * question whether a name is a domain or a local one.
 *
 * A join backs up every file it may change first and restores them when a
 * step fails; its progress and outcome are one key=value line in
 * /var/log/winlock.state. The domain administrator's password never reaches
 * an argument vector or a log line: the tools get it on standard input or in
 * their PASSWD environment variable, and the join account file is private
 * (mode 0600) before the password is written to it. */
#ifndef VEXO_DOMAIN_H
#define VEXO_DOMAIN_H

#include "vlib_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_WIN_PRIVATE          "/usr/vexo/etc/private"
#define SZF_SMB_ADS              "/usr/vexo/etc/smb.ads"
#define SZF_SMB_CONF_BAK         "/usr/vexo/etc/smb.conf.bak"
#define SZF_KRB5_CONF            "/etc/krb5.conf"
#define SZF_WINLOCK_STATE        "/var/log/winlock.state"
#define SZF_DOMAIN_ACCOUNT       SZD_WIN_PRIVATE "/domacc.dat"
#define SZF_DOMAIN_ACCOUNT_BAK   SZD_WIN_PRIVATE "/domaccbak.dat"
#define SZF_DOMAIN_WORKGROUP     SZD_WIN_PRIVATE "/workgroup"
#define SZF_DOMAIN_PDC_IP        SZD_WIN_PRIVATE "/pdc_ip"
#define SZF_DOMAIN_KDC_IP        SZD_WIN_PRIVATE "/kdc_ip"
#define SZF_DOMAIN_ADSINFO       SZD_WIN_PRIVATE "/adsinfo"
#define SZF_DOMAIN_USER          SZD_WIN_PRIVATE "/domain_user"
#define SZF_DOMAIN_GROUP         SZD_WIN_PRIVATE "/domain_group"
#define SZF_DOMAIN_GROUP_MEMBER  SZD_WIN_PRIVATE "/domain_group_member"
#define SZF_NSSWITCH             "/etc/nsswitch.conf"
#define SZF_NSSWITCH_DOMAIN      "/etc/nsswitch.conf.domain"
#define SZF_NSSWITCH_WORKGROUP   "/etc/nsswitch.conf.workgroup"
#define SZF_WEBFM_DIR            "/tmp/webfm"

#define SZK_DOMAIN_JOINED        "domainjoined"
#define SZK_KDC_IP               "kdc_ip"

/* Size of the upper-cased domain name a join works with. */
#define VEXO_WIN_NAME_MAX        1024

/* A join request. */
typedef struct _tag_VEXOWINJOIN {
    int nMode;          /* 0 workgroup mode (leave the domain), 1 domain mode (join) */
    char* szName;       /* workgroup name, or the domain's DNS or short name */
    char* szUser;       /* domain account used to join */
    char* szPassword;   /* that account's password */
    char* szKDC;        /* dotted IPv4 address of the domain controller; NULL: look it up */
} VEXOWINJOIN, *PVEXOWINJOIN;

/* A saved authentication record of [global], three fixed text fields. */
typedef struct _tag_VEXOWINGLOBALAUTH {
    char szSecurity[32];
    char szRealm[528];
    char szWorkgroup[464];
} VEXOWINGLOBALAUTH;

/* ---- Join and leave ---- */
/* 0 joined (or back in workgroup mode), -1 failed: reason in the state file. */
int VEXOWinJoin1(const VEXOWINJOIN* pReq);
/* Removes the machine account from an AD domain when conf's "security" is
 * "ads": 1 left; 1 for "domain" and 0 for any other mode without a call;
 * -1 when conf cannot be read or the tool fails. */
int VEXOWinDelMachineAcc(const VEXOWINJOIN* pReq, const char* szConf);
/* 0 when "domainjoined" is "yes" and the join test passes, else -1. */
int VEXOWinTestJoin(const void* pAds);
int VEXOWinSetDomainJoined(const void* pJoined);
int VEXOWinConfKDCSet(const char* szIP);
int VEXOWinConfKDCGet(char* szBuf, int cbBuf);

/* ---- Mode and names ---- */
int WINIQuery1(char* szBuf, int cbBuf, int* pDomainMode);
/* 2 a domain name (domain mode, not a local user), 1 otherwise, -1 when the
 * mode cannot be read. */
int IsDomainUG(const char* szName);
int BlWINISecurityIsADS(void);
int WINICheckName(const char* szName);
/* New comma list with mapped entries (free() it); NULL on failure. */
char* WINIMapNameList(const char* szList, VLIBSZHASH* pshUsers, VLIBSZHASH* pshGroups);

/* ---- Domain data ---- */
int VEXOWinGetDomainUG(int kind);
int WINIGetNTData(const VEXOWINJOIN* pReq, int blAds);
int VEXOWinISearchLDAP(const char* szDomain);
int VEXOWinISearchDC(const char* szDomain);
int VEXOWinIGetKDCIP(char* szBuf, int cbBuf);
int VEXOWinIGetPDCIP(char* szBuf, int cbBuf);
int WINIReadADSWorkgroup(char* szBuf, int cbBuf);

/* ---- Join steps ---- */
int WINIBackupFiles(void);
int WINIRestoreFiles(void);
int WINIWorkgroup(char* szOut, int cbOut, const char* szAddress);
/* pReq->szName must be a buffer of VEXO_WIN_NAME_MAX bytes: the domain's
 * realm replaces it when they differ. */
int WINIGetRealm(VEXOWINJOIN* pReq);
int WINIDoKrb5Login(const VEXOWINJOIN* pReq);
int VEXOWinICreateKrb5Conf(const VEXOWINJOIN* pReq);
int WinIAdjustTime(void);
int WINICheckAndJoinDomain(const VEXOWINJOIN* pReq, int blAds);
int WINISetSambaRun(int blOn);
int VEXOWinWinbindd(int blStart);
int ErrWINISmbConfModify1(const VEXOWINJOIN* pReq, int blAds);
int WINISetAccount(const VEXOWINJOIN* pReq);
/* Points pReq's user and password into a static buffer (valid until the
 * next call). */
int WINIGetAccount(VEXOWINJOIN* pReq);
int ErrWINIState1Set(const char* szKey, const char* szValue);
int ErrWINIState1Get(char* szKey, int cbKey, char* szValue, int cbValue);
int WINISetGlobalAuth(const void* pEnable, const VEXOWINGLOBALAUTH* pRecord);

/* ---- Other ---- */
int WINIClearValidShareCache(void);
int WINISetGidIndex(int gid);

#ifdef __cplusplus
}
#endif

#endif
