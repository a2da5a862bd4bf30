/* Network interface queries: the active interfaces with their hardware and
 * IPv4 addresses, an interface's address and netmask, and its up flag.
 *
 * Every call opens its own IPv4 datagram socket for the interface requests
 * and closes it before returning. Interface names are at most 15 characters;
 * a longer name fails the request rather than being cut to another name.
 * Query and set operations answer 1 on success and 0 on failure without an
 * error code; only a NULL argument sets VLIB_ERR_BAD_PARAM.
 *
 * The interface names are read from /proc/net/dev on the first enumeration
 * of the process and kept for its life: interfaces that appear later are not
 * listed, those that disappear are skipped. */
#ifndef VLIB_NETIF_H
#define VLIB_NETIF_H

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VLIB_PROC_NET_DEV "/proc/net/dev"
#define SZ_VLIB_NETIF_ETH0    "eth0"

#define VLIB_NETIF_NAME_MAX   16  /* name buffer, terminator included */
#define VLIB_NETIF_MAC_LEN    6
#define VLIB_NETIF_IP_MAX     66
#define VLIB_NETIF_LINK_UP    2   /* nLink of a running interface */
#define VLIB_NETIF_MAX        8   /* records the network modules pass */

/* One interface. */
typedef struct _tag_VLIBNETIF {
    char szName[VLIB_NETIF_NAME_MAX];          /* NUL-terminated */
    unsigned char rgbMac[VLIB_NETIF_MAC_LEN];  /* hardware address */
    char szIP[VLIB_NETIF_IP_MAX];              /* dotted decimal; empty when none is known */
    int nReserved;                             /* 0 from VLIBNetGetPsIf; untouched by VLIBNetEnumIf */
    int nLink;                                 /* VLIB_NETIF_LINK_UP when running, else 0 */
    int nFlags;                                /* the kernel's 16-bit flag word, sign-extended */
    int rgnReserved[3];                        /* as nReserved */
} VLIBNETIF;

/* Interfaces that are up and not loopback, at most cMax, in the order of
 * /proc/net/dev; with records, each gets name, flags, link, MAC and IP text
 * (MAC zero and IP empty when the interface has none). NULL records only
 * count. -1 for a negative maximum, when /proc/net/dev cannot be read or is
 * malformed, or when no socket can be opened. */
int VLIBNetEnumIf(VLIBNETIF* pIf, int cMax);
/* One record named "eth0" holding the MAC of the first interface of the
 * kernel's list that is not loopback and has a hardware address (zero when
 * none has), link up and every other field 0. cIf is not used. 1, or -1 with
 * VLIB_ERR_BAD_PARAM for NULL. */
int VLIBNetGetPsIf(VLIBNETIF* pIf, int cIf);
/* Address and netmask in network byte order; stored only when both are read.
 * 1 or 0. */
int VLIBNetGetIfAddr(const char* szIf, struct in_addr* pAddr, struct in_addr* pMask);
/* Sets the address (an address already set counts as set), then the
 * netmask. 1 or 0. */
int VLIBNetSetIfAddr(const char* szIf, const struct in_addr* pAddr, const struct in_addr* pMask);
/* Reads the flags, ORs in a positive value or clears the bits of -value for
 * a negative one, and writes them back. 1 or 0. */
int VLIBNetSetIfFlag(const char* szIf, int value);
int VLIBNetIfUp(const char* szIf);
int VLIBNetIfDown(const char* szIf);
/* Takes an interface that is up down first, then brings it up. 1 or 0. */
int VLIBNetIfRestart(const char* szIf);

#ifdef __cplusplus
}
#endif

#endif
