/* Service control: stopping, starting, restarting and reloading the
 * appliance's daemons by bit mask, the service events of a whole-system
 * stop or start, and the file-sharing connections of a user.
 *
 * VEXONetService runs the blocks of the selected daemons in one fixed order
 * (the same for every action) while it holds the lock files of the main
 * settings file, smb.conf and AppleTalk exclusively. Start scripts live under
 * /usr/vexo/etc/rc.d/ and get one argument: "stop", "start" or "restart". A
 * script "ran" when the runner returned a status that is not negative,
 * whatever the script's own exit status. The result is the set of result
 * bits (not the mask bits) of the daemons whose action completed; a daemon
 * that fails only lacks its bit. -1 only for mask 0 (VLIB_ERR_BAD_PARAM) or
 * a lock that cannot be taken within 5 seconds.
 *
 * While the database bit is in the mask, the media server, iTunes server,
 * media index and download bits are ignored: the database group stops and
 * starts those daemons itself, around the database servers. */
#ifndef VEXO_SERVICE_H
#define VEXO_SERVICE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZD_VEXO_RC              "/usr/vexo/etc/rc.d/"
#define SZF_VEXO_SMBD            "/usr/vexo/sbin/smbd"
#define SZF_VEXO_NMBD            "/usr/vexo/sbin/nmbd"
#define SZF_VEXO_SMBSTATUS       "/usr/vexo/bin/smbstatus"
#define SZF_VEXO_KILLALL         "/usr/bin/killall"
#define SZF_SMBD_PID             "/var/run/smbd.pid"
#define SZF_HTTPD_USER_PID       "/var/run/httpd-user.pid"

#define SZK_RUNFTPD              "runftpd"

/* Actions. Any other value runs nothing and gives 0. */
#define VEXO_SERVICE_STOP        1
#define VEXO_SERVICE_START       2
#define VEXO_SERVICE_RESTART     3
#define VEXO_SERVICE_RELOAD      4

/* Which daemons: mask bits, in the order their blocks run. */
typedef unsigned int VEXONetServiceMask;
#define VEXO_SRV_ATALK           0x00000001u /* S81atalk.sh */
#define VEXO_SRV_SMB             0x00000004u /* smbd and nmbd */
#define VEXO_SRV_FTP             0x00000010u /* ftpd, S99ftpd.sh */
#define VEXO_SRV_MEDIA           0x00000002u /* S86vexodms.sh, only without VEXO_SRV_DB */
#define VEXO_SRV_ITUNES          0x00000800u /* S99iTunes.sh, only without VEXO_SRV_DB */
#define VEXO_SRV_INDEX           0x00001000u /* S66vexoindexd.sh, only without VEXO_SRV_DB */
#define VEXO_SRV_DB              0x00000020u /* database servers and their four users */
#define VEXO_SRV_NETBKP          0x00000100u /* rsync and network-backup daemons */
#define VEXO_SRV_WEB             0x00000040u /* S97apache-user.sh */
#define VEXO_SRV_DOWNLOAD        0x00000200u /* S25download.sh, only without VEXO_SRV_DB */
#define VEXO_SRV_LPD             0x00000400u /* S55lpd.sh */
#define VEXO_SRV_CROND           0x00000008u /* S04crond.sh */
#define VEXO_SRV_THUMB           0x00000080u /* S77vexomkthumbd.sh */
#define VEXO_SRV_ALL             0xFFFFFFFFu /* -1: every service */

/* What completed: result bits. */
typedef int VEXONetServiceResult;
#define VEXO_SRV_RES_ATALK       0x0001
#define VEXO_SRV_RES_SMB         0x0004
#define VEXO_SRV_RES_FTP         0x0008
#define VEXO_SRV_RES_MYSQL       0x0010
#define VEXO_SRV_RES_PGSQL       0x0020
#define VEXO_SRV_RES_DOWNLOAD    0x0040
#define VEXO_SRV_RES_NETBKP      0x0080
#define VEXO_SRV_RES_MEDIA       0x0100
#define VEXO_SRV_RES_WEB         0x0200
#define VEXO_SRV_RES_LPD         0x0800
#define VEXO_SRV_RES_ITUNES      0x1000
#define VEXO_SRV_RES_INDEX       0x2000
#define VEXO_SRV_RES_CROND       0x4000
#define VEXO_SRV_RES_THUMB       0x8000

/* Runs the action on the daemons of mask (an int; -1 is every service). */
int VEXONetService(int mask, unsigned int action);

/* Stop or start every daemon, then one system event per enabled service.
 * 0, or -1 when VEXONetService failed (then no events). */
int ErrNetServiceStop(void);
int ErrNetServiceStart(void);

/* The whole-system switch: 1 stops, 2 starts every service, any other value
 * does nothing. 0, or -1 when the stop or start failed. */
int VEXOServiceNetStartStop(int action);

/* Reload of AppleTalk, file sharing and FTP; the result of VEXONetService. */
int ErrServiceHup(void);

/* Reload of FTP (selector bit 0x4) and AppleTalk (selector bit 0x10).
 * A negative selector: -1 with VLIB_ERR_BAD_PARAM. */
int VEXONetServiceReloadFtpAfp(int selector);

/* SIGKILL to every process of that name until none is listed. 0, or -1 when
 * the process list cannot be taken or the processes outlive the rounds. */
int VEXONetIKillAll(const char* szName);

/* 1 when "runftpd" is "yes" in any case, else 0 (also when the settings
 * lock cannot be taken). */
int BlVEXOFTPEnabled(void);

/* A "run..." key of the main settings file: 1 "yes", 0 "no" (any case), -1
 * for anything else, an absent or unreadable key, or a key not beginning
 * with "run". */
int VEXONetIRunKeyGet(const char* szKey);

/* One system event (class 2, level 1, four empty arguments); the result of
 * VEXOLogSet. */
int VEXONetILogEvent(unsigned int eventId);

/* After a stop (action 1) or start (action 2) of every daemon: one success
 * or failure event for each enabled service. -1 for any other action. */
int VEXONetILogServiceState(int action, int result);

/* Comma-separated process ids of the user's file-sharing connections in
 * szOut (cut to cbOut): mode 1 from the share list ("smbstatus -S"), mode 0
 * from the process list ("smbstatus -u"). In a tab-separated line the
 * process id is field 1, the user field 3 (mode 0) or 5 (mode 1, its last
 * character removed); fields count from 0. 0, or -1. */
int VEXOGetUserConnOfSmb(const char* szUser, unsigned int mode, char* szOut, int cbOut);

/* SIGTERM to every process id of a comma-separated list. The number of
 * list items, or -1. */
int VEXOKillUserConnOfSmb(const char* szPidList);

/* ---- Calls of service control into the workgroup, domain and AppleTalk
 * modules, declared in their own headers (vexo_win.h, vexo_domain.h,
 * vexo_apple.h) and repeated here for service control's callers. */

/* Workgroup module: 1 when "runsamba" is "yes" in any case. */
int BlVEXOWinSambaEnabled(void);
/* Domain module: removes the web file manager's cached valid-share lists
 * under /tmp/webfm. 0, or -1 when the directory cannot be read. */
int WINIClearValidShareCache(void);
/* AppleTalk module: transports of the AFP server line (0x1 "-tcp", 0x2
 * "-ddp"), or -1. */
int VEXOAppleQueryNetwork(void);
/* AppleTalk module: 1 when AFP is on and its daemons run, 0 when not, -1
 * when "runafp" cannot be read. */
int VEXOAppleTestAppleRunning(void);

#ifdef __cplusplus
}
#endif

#endif
