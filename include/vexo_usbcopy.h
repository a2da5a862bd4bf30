/* USB copy: the front USB port's copy button copies a disk plugged in there
 * into a destination share. The copying is done by the USB copy task and
 * started by the system daemon qarnd; this module keeps the destination
 * setting, records the source when a front-port disk is mounted, tells the
 * daemon whether a copy can start (SIGUSR1 yes, SIGUSR2 no), cancels a
 * running copy (SIGUSR2 to the task) and resets the destination when its
 * share is deleted.
 *
 * sdk/vexousbcopy: front port, start, task state, cancel, daemon signal.
 * gpl/vexousbcopy: the destination folder (read, set, default, reset).
 *
 * A copy can start when the destination's free space (block size times the
 * blocks available to users) covers the source's used space (block size
 * times total less available blocks). */
#ifndef VEXO_USBCOPY_H
#define VEXO_USBCOPY_H

#include <stdint.h>

#include "vexo_usb.h"
#include "vexo_usbdisk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Support flag in the factory settings: "no" disables the front-port
 * handling, "yes" enables signalling the system daemon. */
#define SZK_USBCOPY                "usbcopy"
/* Destination share in /etc/vexoinfo.conf. */
#define SZK_USBCOPY_FOLDER         "usbcopyfolder"
#define SZK_USBCOPY_FOLDER_DEFAULT "public"
#define SZK_EMPTY_FOLDER_DEFAULT   ""
/* Copy source in the USB run-time table /tmp/usbdiskapplying. */
#define SZK_USBCOPY_DEV            "usbcopydev"
#define SZK_USBCOPY_PATH           "usbcopypath"
#ifndef SZF_USB_DISK_APPLYING
#define SZF_USB_DISK_APPLYING      "/tmp/usbdiskapplying"
#endif

#define SZF_QARND_PID              "/var/run/qarnd.pid"
#define SZF_USBCOPY_PID            "/var/run/vexousbcopy.pid"
#define SZ_USBCOPY_USBCAM          "/usr/vexo/bin/vexousbcam"

#define USBCOPY_FRONT_PORT         99
#define USBCOPY_SIG_CAN_START      10 /* SIGUSR1 to qarnd */
#define USBCOPY_SIG_CANNOT_START   12 /* SIGUSR2 to qarnd */

/* Copy log events (class 6, level 3). */
#define USBCOPY_EVT_NO_FOLDER      0x12600001 /* no destination folder */
#define USBCOPY_EVT_SHARE_READ     0x1260001B /* argument 1: the share name */
#define USBCOPY_EVT_NO_SPACE       0x1250001A /* destination smaller than source */

#define USBCOPY_FOLDER_MAX         491 /* characters of a destination name */


/* ---- sdk/vexousbcopy ------------------------------------------------------ */

/* 1 when USB copy is not disabled ("usbcopy" not exactly "no") and the
 * device sits at port 99; 0 otherwise; -1 for NULL. */
int USBCOPYIsDeviceAtFrontPort(const VEXOUSBDEVINFO* pDevice);
/* Records dev and the volume's share path as the copy source and tells the
 * daemon a copy can start when the destination has room. 0 when SIGUSR1 was
 * sent, -1 otherwise (event logged where a reason is known). */
int USBCOPYStartTask(const char* szDev, const VEXOUSBVOLINFO* pVolume);
/* 1 when the copy task's pid answers signal 0, 0 when it is gone (ESRCH),
 * -1 when there is no pid or the check fails otherwise. */
int USBCOPYIsTaskRunning(void);
/* SIGUSR2 to a running copy task. 0 when sent or when no task runs, -1 when
 * the task could not be signalled. */
int USBCOPYCancelTask(void);
/* Sends signal 10 or 12 to the system daemon when "usbcopy" is exactly
 * "yes"; other signals are dropped. 1 sent, 0 nothing sent (disabled,
 * another signal, no daemon pid), -1 the signal failed. */
int USBCopyNotifyDaemon(int signal);
/* Module-internal: the destination's free space and the source's used space
 * in bytes from statfs of both paths; 0, or -1 when either cannot be had. */
int USBCOPYIGetSpace(const char* szDestPath, const char* szSrcPath,
                     unsigned long long* pDestFree, unsigned long long* pSrcUsed);

/* ---- gpl/vexousbcopy ------------------------------------------------------ */

/* The destination share into szBuf (possibly empty); a destination that is
 * unset or no longer a share is reset to the default first. 0 or -1. */
int USBCopyGetDestFolder(char* szBuf, int cbBuf);
/* Stores the destination (an existing share with a path, or "" for none)
 * under the settings lock and tells the daemon whether a copy can start.
 * 0 or -1. */
int USBCopySetDestFolder(const char* szShare);
/* The destination becomes the share named "public" in any case, or "". */
int SetUSBCopyFolderToDefault(void);
/* 1 with the stored name of the share equal to "public" ignoring case in
 * szBuf (at least 8 bytes), 0 when there is none, -1 on error. */
int CheckUsbDefaultFolderExist(char* szBuf, int cbBuf);
/* After a share deletion: 1 when the destination was the deleted share and
 * has been reset ("" when "public" itself went, else the default), 0 when
 * it was another share, -1 on failure. */
int USBCopyResetShareFolder(const char* szDeletedShare, const char* szDestination);

#ifdef __cplusplus
}
#endif

#endif
