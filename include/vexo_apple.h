/* AppleTalk and AFP: the AFP server's one-line configuration (name, zone,
 * transports), the AppleTalk zones of the network interface, the zone check
 * against the network, the AFP switch and the running test.
 *
 * Readers hold the AppleTalk lock shared, writers the AppleTalk and main
 * settings locks exclusively (5 seconds). */
#ifndef VEXO_APPLE_H
#define VEXO_APPLE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_AFPD_CONF        "/usr/vexo/etc/afpd.conf"
#define SZF_ATALKD_CONF      "/usr/vexo/etc/atalkd.conf"
#define SZF_APPLE_ZONES      "/tmp/applezone"
#define SZF_GETZONES         "/usr/vexo/bin/getzones"
#define SZF_AFPD             "/usr/vexo/sbin/afpd"
#define SZF_RC_ATALK         "/usr/vexo/etc/rc.atalk"
#define SZF_ATALKD_PID       "/var/run/atalkd.pid"
#define SZF_AFPD_PID         "/var/run/afpd.pid"
#define SZF_START_APPLE      "/var/tmp/startapple"
#define SZK_APPLETALK        "AppleTalk"
#define SZK_RUNAFP           "runafp"

/* Transports of the server line. */
#define VEXO_APPLE_TCP       0x1 /* "-tcp" */
#define VEXO_APPLE_DDP       0x2 /* "-ddp" */

/* Zone selectors of VEXOAppleZoneGet. */
#define VEXO_APPLE_ZONE_AFP      1 /* the AFP server's zone, else the interface's first */
#define VEXO_APPLE_ZONE_ALL      2 /* every zone of the interface */
#define VEXO_APPLE_ZONE_DEFAULT  4 /* the interface's first zone */

/* Transports bit set of the server line, or -1. */
int VEXOAppleQueryNetwork(void);
/* Sets the transports selected in mask from bits; with restart the AFP
 * service is stopped (no transport left) or reloaded. 0 or -1. */
int VEXOAppleNetwork(unsigned int bits, unsigned int mask, int restart);
int VEXOAppleSetNetwork(unsigned int bits);

/* The server line's name word: host name, with ":AFPServer@" and the zone
 * unless the zone is empty. The caller holds the AppleTalk lock. 0 or -1. */
int VEXOAppleISetZoneValue(const char* szZone);
int VEXOAppleIClearZoneValue(void);
/* The AFP server's zone ("" when none or it does not fit). 0 or -1. */
int VEXOAppleIGetZoneValue(char* szBuf, int cbBuf);

/* Zones in a caller buffer: a NULL-ended pointer array, the names packed
 * from the end. *pcbNeeded = (length + 1 + sizeof(char*)) per zone +
 * sizeof(char*). type is not read. The number of zones, or -1
 * (VLIB_ERR_BUFFER_TOO_SMALL for a size query or a short buffer). */
int VEXOAppleZoneGet(int which, int type, const char* szIface, char** ppBuf, int cbBuf, int* pcbNeeded);

/* AppleTalk's interface and the AFP zone; restarts what is needed. 0 or -1. */
int VEXOAppleSetZone(const char* szIface, const char* szZone);
/* 1 when the configured zones are those the network offers; 0 when they
 * were not and AppleTalk was restarted with the zone "*"; -1 on failure. */
int VEXOAppleCheckZones(void);
/* 1 switches AFP on and restarts AppleTalk, 0 switches it off and stops it.
 * 0 or -1. */
int VEXOAppleEnableAppleNetwork(int on);
/* 1 when AFP is on and its daemons run, 0 when not, -1 when "runafp"
 * cannot be read. */
int VEXOAppleTestAppleRunning(void);

#ifdef __cplusplus
}
#endif

#endif
