/* USB devices: the kernel's device list /proc/bus/usb/devices, the run-time
 * table /tmp/usbtab (device name such as "sdb" or "lp0" = its USB bus path,
 * whose last two "/"-separated fields are the decimal bus and device
 * numbers) and the vendor and product names of /usr/vexo/etc/usb.map (the
 * public usb.ids format). */
#ifndef VEXO_USB_H
#define VEXO_USB_H

#include "vlib_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_USB_TAB      "/tmp/usbtab"
#define SZF_USB_DEVICES  "/proc/bus/usb/devices"
#define SZF_USB_MAP      "/usr/vexo/etc/usb.map"

/* Device types of VEXOUSBDEVINFO.type. */
#define VEXO_USBDEV_OTHER    0x0001
#define VEXO_USBDEV_DISK     0x0002  /* name beginning "sd" */
#define VEXO_USBDEV_PRINTER  0x0004  /* name beginning "lp" */
#define VEXO_USBDEV_LISTED   0x8000  /* list only: the device is in /tmp/usbtab */

/* Flags of VEXOUSBDevEnum. */
#define VEXO_USBENUM_DISK     0x2
#define VEXO_USBENUM_PRINTER  0x4

#define VEXO_USBDEV_TEXT_MAX  128

/* One USB device, or one interface of it. */
typedef struct _tag_VEXOUSBDEVINFO {
    int type;          /* VEXO_USBDEV_*; 0 in the list for devices not in /tmp/usbtab */
    int bus;           /* T: Bus */
    int level;         /* T: Lev */
    int device;        /* T: Dev# */
    int speed;         /* T: Spd, integer part */
    int cls;           /* I: Cls, first two characters in hexadecimal */
    int subclass;      /* I: Sub */
    int port;          /* T: Port (99: the front port) */
    int vendorId;      /* P: Vendor */
    int productId;     /* P: ProdID */
    char szDriver[VEXO_USBDEV_TEXT_MAX];        /* I: Driver */
    char szManufacturer[VEXO_USBDEV_TEXT_MAX];  /* usb.map vendor, else S: Manufacturer */
    char szProduct[VEXO_USBDEV_TEXT_MAX];       /* usb.map product, else S: Product */
} VEXOUSBDEVINFO;

/* Bus and device numbers of a name's bus path in /tmp/usbtab; 0 or -1. */
int VEXOUSBIGetNumByName(const char* szName, int* pBus, int* pDevice);
/* The record of the device at bus/device in the kernel list, typed from
 * szName (may be NULL: type 1); 0, or -1 (0x0900 list not readable, 0x2000
 * not there). */
int VEXOUSBIDevGetInfo(const char* szName, VEXOUSBDEVINFO* pInfo, int bus, int device);
/* The record of a disk or printer name listed in /tmp/usbtab; 0 or -1. */
int VEXOUSBDevGetInfo(const char* szName, VEXOUSBDEVINFO* pInfo);
/* The record of a bus path; the text is cut in place. 0 or -1. */
int VEXOUSBDevBusnoGetInfo(char* szBusPath, VEXOUSBDEVINFO* pInfo);
/* The record's port, -1 for NULL. */
int VEXOUSBDevGetPort(const VEXOUSBDEVINFO* pInfo);
/* One record per interface line of the kernel list, in a new array stored in
 * *ppInfo (NULL when there is none; the caller frees it with free()).
 * Returns the count, 0 after a failure. */
int VEXOUSBDevListGetInfo(VEXOUSBDEVINFO** ppInfo);
/* Disk (flag 2) and printer (flag 4) names of /tmp/usbtab. Packed into
 * names: pointers from the start, strings from the end; *pcbNeeded gets
 * the bytes needed (per name sizeof(char*) + length + 1). names NULL with
 * size 0 is a size query. Returns the count, or -1. */
int VEXOUSBDevEnum(int flags, char** names, int cbSize, int* pcbNeeded);
/* Vendor and product names of usb.map; 0 when the vendor is there, -1
 * otherwise (the product name is left alone when the product is not). */
int VEXOUSBMapNamesGet(int vendorId, char* szVendor, int cbVendor, int productId,
                       char* szProduct, int cbProduct);
/* The item after the first item equal to szItem, or NULL. */
const char* VEXOUSBIListNext(const VLIBSZLIST* pslList, const char* szItem);
/* The integer answer of the board kernel's block request 0x128B on
 * /dev/<name>, or -1. */
int VEXODiskBlockQuery(const char* szName);

#ifdef __cplusplus
}
#endif

#endif
