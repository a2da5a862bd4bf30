/* Network settings of the Ethernet interfaces: static address or DHCP,
 * netmask, default gateway, DNS servers and search domains, host name.
 *
 * Settings live in the interface files /etc/sysconfig/network-scripts/ifcfg-<if>,
 * in /etc/sysconfig/network, /etc/resolv.conf and /etc/hosts; they are applied
 * at once with ifconfig, route, dhcpcd and the host name setter. Readers take
 * the hosts lock file shared, writers exclusive (5-second timeout). Interface
 * names are at most 15 characters and may not hold "/" (they name files). */
#ifndef VEXO_NET_H
#define VEXO_NET_H

#include "vlib_netif.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_NET_IFCFG_PREFIX   "/etc/sysconfig/network-scripts/ifcfg-"
#define SZF_NET_NETWORK        "/etc/sysconfig/network"
#define SZF_NET_RESOLV         "/etc/resolv.conf"
#define SZF_NET_RESOLV_TMP     "/etc/resolv.conf.tmp"
#define SZF_NET_RESOLV_BAK     "/etc/resolv.conf.bak"
#define SZF_NET_HOSTS          "/etc/hosts"
#define SZF_NET_DHCPC_PREFIX   "/etc/dhcpc/dhcpcd-"
#define SZF_NET_PPP_OLD_GW     "/etc/ppp/old_gateway.bak"
#define SZF_NET_PROC_ROUTE     "/proc/net/route"
#define SZF_NET_AFPD_CONF      "/usr/vexo/etc/afpd.conf"
#define SZF_NET_SMB_CONF       "/usr/vexo/etc/smb.conf"
#define SZ_NET_IFCONFIG        "/sbin/ifconfig"
#define SZ_NET_ROUTE           "/sbin/route"
#define SZ_NET_DHCPCD          "/sbin/dhcpcd"
#define SZ_NET_KILLALL         "/usr/bin/killall"
#define SZ_NET_PING            "/bin/ping"

#define VEXO_NET_MAX_CARD      8
#define VEXO_NET_DHCP_TIMEOUT  30   /* seconds dhcpcd may take */
#define VEXO_NET_DNS_DOMAINS   6
#define VEXO_NET_DNS_SERVERS   3

/* Settings of one interface; zeroed before it is filled, texts NUL-terminated. */
typedef struct _tag_VEXONETCARD {
    int isStatic;                  /* 1 static address, 0 DHCP */
    int link;                      /* 1 when the interface is running */
    char name[16];                 /* "eth0" */
    unsigned char mac[6];
    char ip[20];
    char netmask[20];
    char gateway[20];              /* empty for none */
    char dnsDomain[VEXO_NET_DNS_DOMAINS][96];
    char dnsServer[VEXO_NET_DNS_SERVERS][16];
    char winsServer[16];           /* read only */
} VEXONETCARD;

/* Up, non-loopback interfaces (at most 8), or the listing's negative result. */
int VEXONetEnumCard(void);
/* Fills card for the interface holding ip, or for "eth<index>" without ip.
 * 1 filled, 0 no such interface, -1 error. */
int VEXONetGetCard1(int index, const char* ip, VEXONETCARD* card);
int VEXOIGetCardInfo(VEXONETCARD* card, const VLIBNETIF* netif);
/* Applies newCard; oldCard (may be NULL) tells what changed. 0, -1, or -2
 * when DHCP was chosen but the interface file was not updated. */
int VEXONetSetCard1(const VEXONETCARD* newCard, const VEXONETCARD* oldCard);
int VEXONetGetDNSDomain(VEXONETCARD* card);
int VEXONetSetDNSDomain(VEXONETCARD* card);
/* out holds at least 64 bytes: the name up to its first ".". 1, 0 for an
 * empty name, -1 error. */
int VEXOLnxGetHostname(char* out);
int VEXOLnxSetHostname(const char* name);
/* Puts name at the head of the AFP server line of afpd.conf. */
int APPLEISetServName(const char* name);
int BlVEXOLnxIsDHCP(const char* ifname);
int VEXOILnxGetIP(const char* ifname, char* out, int size);
int VEXOILnxGetBCast(const char* ip, const char* netmask, char* out, int size);
/* Default gateway from the kernel's routing table; out empty for none. */
int VEXOILnxGetGateway(char* out, int size);
int VEXOILnxSetIPNetmask(const char* ifname, const char* ip, const char* netmask);
int VEXOILnxSetDHCP(const char* ifname);
/* NULL or empty deletes the default gateway. 0, the route tool's exit
 * status, or -1. */
int VEXOILnxSetGateway(const char* gateway);
/* GATEWAY lines removed, or -1. */
int VEXOILnxDelGateway(void);
/* Puts oldCard's address, netmask and default route back live on ifname (the
 * interface file's and GATEWAY's when oldCard is NULL or has no address).
 * 0 or -1. */
int VEXOIRecoverIPSetting(const char* ifname, const VEXONETCARD* oldCard);
/* 1 another host answers for ip, 0 no conflict, -1 error. */
int VEXOIIpConflict(const char* ifname, const char* ip);
int VEXOIGetDHCPTestNetInfo(VEXONETCARD* card);
/* Leaves an empty /etc/resolv.conf. */
int VEXOILnxRenewResolvConf(void);
/* First sepChar-separated item of a key's value into out (size-1 characters
 * at most). Length+1 of the whole value, 0 when empty or absent (out
 * untouched), -1 error. */
int VEXOIGetKeyValueFirstItem(const char* file, const char* key, int sepChar, char* out, int size);

#ifdef __cplusplus
}
#endif

#endif
