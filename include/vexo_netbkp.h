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

/* ---- rsync daemon accounts ---- */
/* The hash an rsync client sends for a backup password (traditional DES
 * crypt under a salt every appliance shares). Length, or -1. */
int VEXONetBkpCryptPass(const char* password, char* out, int size);
/* 1 for "root", "admin" or "rsync" in any case, else 0. */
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
 * 0, or -1 (0x0D00 for on above 1). */
int VEXONetBackupEnable(unsigned on);

#ifdef __cplusplus
}
#endif

#endif
