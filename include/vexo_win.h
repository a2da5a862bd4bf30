/* Workgroup and WINS server of the file-sharing server.
 *
 * The workgroup ("workgroup") and the WINS server ("wins server") live in
 * the [global] section of /usr/vexo/etc/smb.conf; the main settings file
 * records whether the file-sharing server runs ("runsamba") and where the
 * WINS server comes from ("wins": "manual", "dhcp" or "none"). Writers hold
 * the main settings, rc and smb.conf locks exclusively (10 seconds). */
#ifndef VEXO_WIN_H
#define VEXO_WIN_H

#include "vlib_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_SMB_CONF          "/usr/vexo/etc/smb.conf"
#define SZF_WIN_IFCFG_PREFIX  "/etc/sysconfig/network-scripts/ifcfg-"
#define SZF_WIN_DHCP_PREFIX   "/etc/dhcpc/dhcpcd-"
#define SZK_RUNSAMBA          "runsamba"
#define SZK_WINS              "wins"
#define SZK_SMB_WORKGROUP     "workgroup"
#define SZK_SMB_WINS_SERVER   "wins server"

/* Results of VEXOWinSetWINS and VEXOWinRefreshWINS. */
#define VEXO_WINS_UNCHANGED   0
#define VEXO_WINS_NONE        1
#define VEXO_WINS_DHCP        2
#define VEXO_WINS_MANUAL      3

/* The Windows settings in a caller's buffer: this record, then the
 * workgroup string it points at. */
typedef struct _tag_VEXOWINCONF {
    char* szWorkgroup;          /* "" when smb.conf has none */
    unsigned int ulWINSServer;  /* IPv4 address, network byte order; 0 for none */
} VEXOWINCONF;

/* 1 when "runsamba" is "yes" in any case; 0 otherwise (also when it cannot
 * be read or the lock cannot be taken). */
int BlVEXOWinSambaEnabled(void);

/* type must be 1. *pcbNeeded = sizeof(VEXOWINCONF) + 1, plus the workgroup's
 * length + 1 when there is one. A cbBuf below that gives 0 (also the size
 * query, pBuf NULL and cbBuf 0); else the record is filled and 1 returned;
 * -1 on bad arguments (VLIB_ERR_BAD_PARAM) or a failed read. */
int VEXOWinGetConf(int type, VEXOWINCONF* pBuf, int cbBuf, int* pcbNeeded);

/* Sets workgroup and WINS server; restarts the file-sharing server after a
 * change. 1, or -1. */
int VEXOWinSetConf(int type, const VEXOWINCONF* pConf);

/* Decides and writes the WINS setting from the old and the new dotted
 * address ("" for none). 0 nothing changed, 1 removed, 2 from DHCP,
 * 3 by hand; -1 on failure. With pRestart non-NULL the file-sharing server
 * is restarted after a change when "runsamba" is exactly "yes". */
int VEXOWinSetWINS(const char* szOldWins, const char* szNewWins, const void* pRestart);

/* VEXOWinSetWINS with the configured server as old and new value, so that a
 * server given by DHCP is followed. */
int VEXOWinRefreshWINS(const void* pRestart);

/* 1 and the DHCP server's "WINSSERVERS" in szBuf when eth0 uses DHCP and
 * WINS servers were handed out; 0 when eth0 is static or there are none;
 * -1 (VLIB_ERR_BAD_PARAM, or VLIB_ERR_READ when "BOOTPROTO" is absent or
 * the DHCP information cannot be read). */
int WINIGetDHCPWINS(char* szBuf, int cbBuf);

/* Removes the keys beginning with ";" or "#" from a section hash. The count
 * removed, or -1. */
int WINIRemoveCommentKeys(VLIBSZHASH* pshSection);

#ifdef __cplusplus
}
#endif

#endif
