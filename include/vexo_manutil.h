/* Manufacturing data in the vendor flash partition: two MAC addresses and
 * the serial number with their check bytes, the boot flash version text,
 * the factory test data block and the factory tool's configuration lines.
 *
 * Vendor partition (offsets from its start):
 *     0  first MAC address (6), check byte (sum of the six bytes mod 256)
 *     7  second MAC address (6), check byte
 *    14  18 zero bytes
 *    32  serial number (10, not terminated), check byte
 * 0x12000  boot flash version text (up to 39 bytes)
 * The setters write offsets 0 to 42 as one image. The vendor partition is
 * /dev/mtd_vender, or /dev/mtd3 on the pikkel edition (unlocked and erased
 * before a write there); the test data block is 652 bytes at offset 544 of
 * /dev/mtd5, or of /var/log/stress.data on the pikkel edition.
 *
 * Results are 0 or -1 with the last-error code: 0x0D00 bad argument, 0x0900
 * open, 0x0A00 read, 0x0B00 write, 0x2600 seek. A damaged MAC address or
 * serial number reads as zero bytes rather than failing. */
#ifndef VEXO_MANUTIL_H
#define VEXO_MANUTIL_H

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_MANUTIL_VENDOR          "/dev/mtd_vender"
#define SZF_MANUTIL_VENDOR_PIKKEL   "/dev/mtd3"
#define SZF_MANUTIL_STRESS          "/dev/mtd5"
#define SZF_MANUTIL_STRESS_PIKKEL   "/var/log/stress.data"
#define SZF_MANUTIL_CONF            "/usr/vexo/etc/manutil.conf"

#define VEXO_MANUTIL_MAC_SIZE       14      /* two addresses with check bytes */
#define VEXO_MANUTIL_SN_SIZE        11      /* ten serial bytes and a check byte */
#define VEXO_MANUTIL_SN_OFFSET      32
#define VEXO_MANUTIL_IMAGE_SIZE     43
#define VEXO_MANUTIL_VERSION_OFFSET 0x12000
#define VEXO_MANUTIL_VERSION_SIZE   39
#define VEXO_MANUTIL_STRESS_OFFSET  544
#define VEXO_MANUTIL_STRESS_SIZE    652
#define VEXO_MANUTIL_CONF_LINE      1023    /* characters kept of a line */

/* Operations of VEXOManutilStressData. */
#define VEXO_MANUTIL_STRESS_WRITE   0
#define VEXO_MANUTIL_STRESS_READ    1

int VEXOManutilGetMacAddr(unsigned char* pbBlock);
int VEXOManutilGetSN(unsigned char* pbBlock);
int VEXOManutilSetMacAddr(const unsigned char* pbBlock);
int VEXOManutilSetSN(const unsigned char* pbBlock);
/* cbText above 38. The text holds at most cbText - 1 bytes read. */
int VEXOManutilGetFlashVersion(char* szText, int cbText);
/* op 1 reads, op 0 writes (and then reads back into pbBlock) the 652 bytes. */
int VEXOManutilStressData(unsigned char* pbBlock, int op);
/* Pushes the trimmed lines of manutil.conf that begin with neither a
 * newline nor "#" onto *ppslList. */
int VEXOManutilGetConfLines(VLIBSZLIST** ppslList);

/* True on the small (pikkel) hardware edition. */
int BlVEXOIsPikkelBoard(void);

#ifdef __cplusplus
}
#endif

#endif
