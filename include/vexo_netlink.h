/* Link facts of the first Ethernet interface and its MTU setting. */
#ifndef VEXO_NETLINK_H
#define VEXO_NETLINK_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZ_VEXO_ETH0      "eth0"
#define SZK_MTU_VALUE     "MTUValue"
#define SZK_SUPPORT_MTU   "supportMTU"
#define SZ_IFCONFIG       "/sbin/ifconfig"

/* Ethernet facts of eth0. */
typedef struct _tag_VEXOETHINFO {
    int speed;   /* 10, 100 or 1000 Mb/s; -1 for any other value */
    int duplex;  /* 0 half, 1 full, -1 other */
    int mtu;     /* -1 when it cannot be read */
} VEXOETHINFO;

/* Link speed and duplex through the ethtool query, then the MTU. 0 or -1.
 * A driver that does not support the query leaves speed and duplex as the
 * caller set them. */
int VEXONetGetEthInfo(VEXOETHINFO* info);
/* MTU of eth0; 0 when it cannot be read, -1 when no socket can be opened. */
int VEXONetGetMTUValue(void);
/* Runs "/sbin/ifconfig eth0 mtu <value>". 0 or -1. */
int VEXOILnxSetMTU(const char* value);
/* Stores MTUValue in /etc/vexoinfo.conf under the settings lock. 0 or -1. */
int VEXOISetMTUValueKey(const char* value);
/* Applies the MTU (decimal text) to the running interface on a gigabit link
 * and always stores it. 0, or -1 when any step failed. */
int VEXONetSetMTUValue(const char* value);

#ifdef __cplusplus
}
#endif

#endif
