/* USB share numbers: every USB disk is known by a number 1..15 (mounted at
 * /volumeUSB<N>, shared as usbshare<N>), bound to its GUID in a persistent
 * map so that it keeps the number across unplugging. The numbers of the
 * disks plugged in now form the used list. Every change is made under the
 * USB id map lock (0x20000, 5 seconds); nested takes only count. */
#ifndef VEXO_USBNO_H
#define VEXO_USBNO_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_USBNO_GUID_MAP     "/usr/vexo/etc/usbno_guid.map"
#ifndef SZF_USB_DISK_APPLYING
#define SZF_USB_DISK_APPLYING  "/tmp/usbdiskapplying"
#endif
#ifndef SZF_USB_GUID_TAB
#define SZF_USB_GUID_TAB       "/tmp/usbguidtab"
#endif
#define SZK_USB_USED_LIST      "used"
#define VEXO_USBNO_MAX         15

int VEXOUSBPostFixNumberGetByGuid(const char* szGuid, int* pNumber);
int VEXOUSBPostFixNumberGet(const char* szDev, int* pNumber);
int VEXOUSBIPostFixNumberChoose(const char* szDev);
int VEXOIModifyUSBUsedList(int number, int blRemove);
int VEXOUSBRegisterPostFixNumberEx(const char* szDev, int* pNumber, char* szPreviousGuid,
                                   int cbPrevious, int number);
int VEXOUSBRegisterPostFixNumber(const char* szDev, int* pNumber, char* szPreviousGuid,
                                 int cbPrevious);
int VEXOUSBRollBackPostFixNumberMap(int number, const char* szPreviousGuid);

#ifdef __cplusplus
}
#endif

#endif
