/* Network backup: the backup tasks of this appliance (one section per share
 * in /etc/vexonetbkp.conf, each with a crontab line that starts the backup
 * program), and the network backup this appliance serves to others (the
 * rsync daemon's accounts in /etc/rsyncd.conf and /etc/rsyncd.secrets, and
 * stopping and starting its daemons: the rsync daemon, the network-backup
 * daemon and, where the appliance offers backup over ssh, the ssh daemon).
 *
 * The task file and the rsync files take no lock file; they are rewritten
 * through a synced copy renamed over them, so a failure leaves them whole.
 * The secrets file is kept at mode 0640 (owner 0, group 25) before any
 * secret is written to it. Secrets never reach a log line. */
#ifndef VEXO_NETBKP_H
#define VEXO_NETBKP_H

#include "vexo_sys.h"
#include "vlib_hash.h"
#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZK_RUNNETBKP        "runnetbkp"
#define SZK_SUPPORTSSH       "supportssh"
#define SZK_NETBKP           "netbkp"
#define SZ_RSYNCD_SCRIPT     "/usr/vexo/etc/rc.d/S84rsyncd.sh"
#define SZ_NETBKPD_SCRIPT    "/usr/vexo/etc/rc.d/S85vexonetbkpd.sh"
#define SZ_SSHD_SCRIPT       "/usr/vexo/etc/rc.d/S95sshd.sh"

#define SZF_NETBKP_CONF          "/etc/vexonetbkp.conf"
#define SZF_NETBKP_CONF_TMP      "/etc/vexonetbkp.conf.tmp"
#define SZF_NETBKP_QUEUE_TMP     "/tmp/netbkp_create.queue.tmp"
#define SZF_NETBKP_LOOKUP_IP     "/tmp/netbkp_lookup_ip"
#define SZ_NETBKP_PROGRAM        "/usr/vexo/bin/vexonetbkp"
#define SZ_NETBKP_NSLOOKUP       "/usr/bin/nslookup"
#define SZ_NETBKP_NMBLOOKUP      "/usr/vexo/bin/nmblookup"
#define SZ_NETBKP_PS             "/bin/ps"
/* Text of the running backup's rsync in the process list. */
#define SZ_NETBKP_RUNNING_RSYNC  "rsync -a -W --delete --timeout=600"
#ifndef SZF_RSYNCD_CONF
#define SZF_RSYNCD_CONF          "/etc/rsyncd.conf"
#endif
#ifndef SZF_RSYNCD_SECRETS
#define SZF_RSYNCD_SECRETS       "/etc/rsyncd.secrets"
#endif

/* Options of VEXONetBackupGet and VEXONetBackupSet. */
#define NETBKP_OPT_GET_SCHEDULE   1
#define NETBKP_OPT_SET_SCHEDULE   2
#define NETBKP_OPT_SKIP_SCHEDULE  3

/* Types of NetBackupSetAuthUser and VEXONetBackupSetServerPasswd. */
#define NETBKP_USER_ADD     1
#define NETBKP_USER_RENAME  2
#define NETBKP_USER_REMOVE  3

/* The accounts that may log in to the rsync daemon: "root", "admin",
 * "rsync". VEXONetBkpIsRsyncUser answers from it, and the "auth users" line
 * lists only its names. */
#define NETBKP_RSYNC_USER_COUNT 3
extern const char* const NetBkpRsyncUserTable[NETBKP_RSYNC_USER_COUNT];

/* Event of a task renamed with its share (network-backup log, class 7). */
#define NETBKP_EVENT_RENAME 0x12900012

/* One task, packed: this record at the start of the caller's buffer, the
 * texts packed from the end of the buffer downward. */
typedef struct _tag_VEXONETBKPTASK {
    char* szName;        /* share name (the section name) */
    char* szServer;      /* "bkp_server" */
    char* szIP;          /* "bkp_ip" */
    char* szAuthUser;    /* "bkp_auth_user" */
    char* szPass;        /* "server_pass" */
    char* szLastTime;    /* "last_bkp_time" */
    char* szModule;      /* "bkp_module" */
    char* szPass2;       /* "server_pass2" */
    int nLastStatus;     /* "last_bkp_status" */
    int fSsh;            /* "ssh" */
    int nServerType;     /* "server_type" */
} VEXONETBKPTASK, *PVEXONETBKPTASK;

/* ---- Tasks ---- */
/* Share names of the tasks into a packed array ending with NULL. Without a
 * buffer (size 0) *needed is set and 0 returned. Count, or -1 (0x0100 when
 * the buffer is too small). */
int VEXONetBackupEnum(char** names, int size, int* needed);
/* One task, missing keys at their defaults. 1 filled, 0 size reported, -1
 * (0x1400 no such task, 0x0D00). Option 1 also reads its schedule (a task
 * without a crontab line gives a zeroed schedule). */
int VEXONetBackupGet(const char* share, PVEXONETBKPTASK buf, int size, int* needed, int option,
                     PVEXOSCHEDULE schedule);
/* A task from "share:server:ip:user:pass:lasttime:module:pass2:status:ssh:type".
 * *size: in the buffer's size, out the bytes needed. 1, 0 size query, -1. */
int VEXONetBackupSetParam(const char* createParam, PVEXONETBKPTASK buf, int* size);
/* Writes a task (oldShare names its present section, or NULL for a new
 * one); option 2 sets the schedule (or removes it when schedule is NULL),
 * 3 leaves it. 1 or -1. */
int VEXONetBackupSet(const char* oldShare, const VEXONETBKPTASK* task, int option,
                     PVEXOSCHEDULE schedule);
/* Moves a task and its schedule to a renamed share. 0 or -1. */
int VEXONetBkpRename(const char* oldShare, const char* newShare);
/* Deletes tasks (names compared without regard to case), their crontab
 * lines, and stops the running backup of one of them. Sections removed, or -1. */
int VEXONetBackupDelete(char** shares, int count);
int VEXONetBackupDeleteOne(const char* share);
/* Copies the task file to its ".tmp" copy without the sections whose
 * upper-cased names are keys of pshHashDel. Sections left out, or -1. */
int NetBackupIModifyConf(VLIBSZHASH* pshHashDel);
/* Section name -> value of key, for each section of file. Pairs, or -1. */
int VEXONetBackupEnumByKey(const char* file, const char* key, VLIBSZHASH** ppshHash);
/* IPv4 address of a server name (DNS for dotted names, NetBIOS otherwise)
 * into out (size at least 16). 0 or -1. */
int VEXONetBkpLookupIP(const char* host, char* out, int size);
/* Process id of the running backup's rsync, or -1. */
int VEXONetBkpGetCurrRsyncPid(void);
/* Ends the running backup's rsync (SIGTERM). 0, or -1 when none runs or the
 * signal fails. */
int VEXONetBkpCancelCurrRsync(void);

/* ---- Status, errors and recovery ---- */
#define SZF_NETBKP_QUEUE          "/tmp/netbkp_create.queue"
#define SZF_NETBKP_RESTORE_PASS   "/etc/rsync_restore.pass"
#define SZF_NETBKP_RECOVER_CHK    "/tmp/do_recover.chk"
#define SZF_NETBKP_HOST_LIST      "/tmp/netbkphost.list"
#define SZ_NETBKP_CONFIG_BACKUP   "configbackup.qbx"
#define SZ_NETBKP_SSH             "/usr/vexo/bin/ssh"
#define SZD_NETBKP_STRINGS        "/usr/vexo/vexoman/texts"
#define NETBKP_RSYNC_PORT         873
/* Categories a recovery imports: users, groups, shares, quotas, end. */
#define NETBKP_RESTORE_CATEGORIES 0x3000320

/* Result codes of the backup program beside rsync's own. */
#define NETBKP_CODE_SYSTEM        40  /* rsync killed or never waited for */
#define NETBKP_CODE_UNREACHABLE   42
#define NETBKP_CODE_SSH_REFUSED   43
#define NETBKP_CODE_NO_SSH        49
#define NETBKP_CODE_NOT_FOUND     127

/* Results of VEXONetBkpGetUiStatus. */
#define NETBKP_UI_IDLE            1
#define NETBKP_UI_UNREACHABLE     2
#define NETBKP_UI_RUNNING         3
#define NETBKP_UI_WAITING         4

/* Events: class 7 unless noted. */
#define NETBKP_EVENT_RESULT         0x12900005 /* a backup result, level by code */
#define NETBKP_EVENT_RECOVER_DONE   0x12900014 /* recovery ended without error */
#define NETBKP_EVENT_RESTORE_FAILED 0x12900015 /* one share's data, level by code */
#define NETBKP_EVENT_CONFIG_FETCH   0x12900016 /* configuration file not fetched */
#define NETBKP_EVENT_CONFIG_IMPORT  0x11600021 /* configuration import failed */
#define NETBKP_EVENT_SHARE_CREATED  0x11800d01 /* class 2: share made for a recovery */
#define NETBKP_EVENT_SHARE_FAILED   0x11800d07 /* share not made for a recovery */

/* 1 when a TCP connection to the server's rsync port (a dotted address, or
 * a name looked up as VEXONetBkpLookupIP does; a leading "*" is skipped)
 * succeeds within 10 seconds, else 0. */
int VEXONetBkpIsServerReachable(const char* server);
/* NETBKP_UI_* of a task, or -1. */
int VEXONetBkpGetUiStatus(const char* share);
/* The user-interface text key of a result code into key (the empty key for
 * partial transfers). Its length; -1 when the code is not listed
 * (VLIB_ERR_NOT_FOUND) or key is too small (VLIB_ERR_BUFFER_TOO_SMALL). */
int VEXONetBkpGetErrKey(int code, char* key, int size);
/* 1 for code 0, 2 for the partial transfers 23, 24 and 46, else 3. */
int VEXONetBkpGetLogLevel(int code);
/* The text of a key in the strings file of the mail language. Its length,
 * or -1 (VLIB_ERR_BUFFER_TOO_SMALL when text is too small). */
int NetBkpGetErrString(const char* key, char* text, int size);
/* Records a backup's result (status: the rsync's wait status, exit code
 * times 256) and mails it when it is an error. 0 or -1. */
int VEXONetBkpMailandLog(const char* share, const char* server, const char* time, int status);
/* Sends the recovery mail of tag ("NetRecoverFinished", "NetRecoverError"). 0 or -1. */
int VEXONetRecoveryMail(const char* folder, const char* server, const char* tag);
/* Writes a new password file (mode 0600, created exclusively, never through
 * a link). path is absolute from [A-Za-z0-9._/-] without ".."; an existing
 * file there is unlinked first, a directory refused. 0 or -1. */
int VEXONetBkpGenPassfile(const char* password, const char* path);
/* Pushes the decoded directory names of an rsync listing file onto *list;
 * names that are no valid share name are skipped. 0 or -1. */
int VEXONetBkpParseListFile(const char* file, VLIBSZLIST** list);
/* Lists the directories of user@address::path/ with the recovery's password
 * file; rsync's result code goes to *errorCode. 0 when the listing was
 * parsed (whatever rsync returned), -1 on bad arguments or a parse failure. */
int VEXONetBkpListDir(const char* user, const char* address, const char* path, VLIBSZLIST** list,
                      int* errorCode);
/* Logs in to a module with rsync (and over ssh where the appliance offers
 * it and fSsh is set). 0, or a result code; -1 on bad arguments. The
 * password file is written for the test and removed after it. */
int VEXONetBkpTestRsyncServer(const char* address, const char* user, const char* password,
                              const char* passwordFile, const char* module, int fSsh);
/* As VEXONetBkpTestRsyncServer after a reachability check (42 when the
 * server cannot be reached). */
int VEXONetBkpCheckSetting(const char* server, const char* user, const char* password,
                           const char* passwordFile, const char* module, int fSsh);
/* Fetches module/folder/configbackup.qbx and imports its account and share
 * categories. 0 or -1. */
int VEXONetBkpRestoreConfig(const char* user, const char* address, const char* module, const char* folder,
                            int fOverConfig);
/* Upper-cased name -> name of each backed-up folder to restore (without
 * those that have a local share unless fOverData), also written as section
 * [share_list] of the status file. 0 or -1. */
int VEXONetBkpGetRestoreShare(const char* user, const char* address, const char* module, const char* folder,
                              VLIBSZHASH** hash, int fOverData);
/* Restores each folder of the hash into its share (created on the first
 * writable volume when missing). 0, or -1 when any share failed. */
int VEXONetBkpRestoreData(const char* user, const char* address, const char* module, const char* folder,
                          VLIBSZHASH* hash);
/* A whole recovery, reported in /tmp/do_recover.chk, the event log and by
 * mail. 0 or -1 (VLIB_ERR_BAD_PARAM for refused arguments: nothing runs). */
int VEXONetBkpRecovery(const char* address, const char* module, const char* user, const char* password,
                       const char* folder, int fOverData, int fRestoreConfig, int fOverConfig);
/* The share's path into path. 0 or -1. */
int VEXONetBkpGetSharePath(const char* share, char* path, int size);

/* ---- rsync daemon accounts ---- */
/* The hash an rsync client sends for a backup password (traditional DES
 * crypt under a salt every appliance shares). Length, or -1. */
int VEXONetBkpCryptPass(const char* password, char* out, int size);
/* 1 for a name of NetBkpRsyncUserTable in any case, else 0. */
int VEXONetBkpIsRsyncUser(const char* name);
/* The secrets file's password text of an account. 0 or -1. */
int NetBackupGetSecret(const char* name, char* out, int size);
/* Edits the "auth users" line of /etc/rsyncd.conf: type 1 add newName, 2
 * rename oldName to newName, 3 remove oldName. 0 or -1. */
int NetBackupSetAuthUser(const char* oldName, const char* newName, int type);
/* Sets the secrets line of name (replacing oldName's when given). 0 or -1. */
int NetBackupSetRsyncdSecrets(const char* oldName, const char* name, const char* password);
int NetBackupDelSecret(const char* name);
/* Account and secret change with the rsync daemon stopped meanwhile. 0 or -1. */
int VEXONetBackupSetServerPasswd(const char* oldName, const char* name, const char* password,
                                 int type);
/* The secrets file replaced by one account's line. 0 or -1. */
int VEXONetBackupRsyncdSecretsReset(const char* name, const char* password);

/* ---- Service ---- */
/* 1 when "runnetbkp" is "yes" in any case; 0 otherwise, also when the
 * settings lock cannot be taken within 3 seconds. */
int VEXONetBackupIsEnabled(void);

/* 1 stops, 2 starts the rsync and network-backup daemons, and the ssh
 * daemon when the factory settings say "supportssh" is "yes". 0, or -1:
 * VLIB_ERR_BAD_PARAM for another action, VLIB_ERR_READ when "supportssh"
 * is missing or empty (after the two daemons ran), or a script that could
 * not be run. */
int VEXONetBackupService(int action);

/* Switches network backup on (1) or off (0): "runnetbkp" and the daemons.
 * 0, or -1 (0x0D00 for on above 1). When a script cannot be started,
 * "runnetbkp" is put back as it stood, so a retry switches again; the
 * scripts that already ran are not undone. */
int VEXONetBackupEnable(unsigned on);

#ifdef __cplusplus
}
#endif

#endif
