/* Network backup served by this appliance: whether it is enabled, and
 * stopping and starting its daemons (the rsync daemon, the network-backup
 * daemon and, where the appliance offers backup over ssh, the ssh daemon). */
#ifndef VEXO_NETBKP_H
#define VEXO_NETBKP_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZK_RUNNETBKP        "runnetbkp"
#define SZK_SUPPORTSSH       "supportssh"
#define SZ_RSYNCD_SCRIPT     "/usr/vexo/etc/rc.d/S84rsyncd.sh"
#define SZ_NETBKPD_SCRIPT    "/usr/vexo/etc/rc.d/S85vexonetbkpd.sh"
#define SZ_SSHD_SCRIPT       "/usr/vexo/etc/rc.d/S95sshd.sh"

/* 1 when "runnetbkp" is "yes" in any case; 0 otherwise, also when the
 * settings lock cannot be taken within 3 seconds. */
int VEXONetBackupIsEnabled(void);

/* 1 stops, 2 starts the rsync and network-backup daemons, and the ssh
 * daemon when the factory settings say "supportssh" is "yes". 0, or -1:
 * VLIB_ERR_BAD_PARAM for another action, VLIB_ERR_READ when "supportssh"
 * is missing or empty (after the two daemons ran), or a script that could
 * not be run. */
int VEXONetBackupService(int action);

#ifdef __cplusplus
}
#endif

#endif
