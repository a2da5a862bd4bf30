/* Disk standby, sleep, reset and write cache on the internal disks
 * (/dev/sda .. /dev/sdj), reached through HDIO_DRIVE_CMD or, behind the
 * board's SCSI layer, SCSI requests; and the SMART temperature of a disk
 * with the two ATA command interfaces. */
#ifndef VEXO_DISK_H
#define VEXO_DISK_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZK_STANDBY_TIMER     "standbytimer"
#define SZK_DISK_CACHE        "diskcache"
#define SZK_USB_STANDBY_TIMER "usb_standbytimer"
#define SZF_USB_STANDBY_TIME  "/tmp/standbytime"

/* ATA command functions of the two command interfaces. */
#define VEXO_ATA_SMART_ENABLE     0
#define VEXO_ATA_SMART_READ_DATA  1
#define VEXO_ATA_CHECK_POWER_MODE 2
#define VEXO_ATA_IDLE_STANDBY     3

int VEXOHDSleepTimeSet(int minutes);
int VEXOHDSleepTimeGet(int* minutes);
int VEXOHDSleepSecSet(int seconds);
int VEXOUSBSleepTimeSet(unsigned int minutes);
int VEXOUSBSleepTimeGet(int* minutes);
int VEXODiskSleepAll(int sleep);
int VEXODCacheEnableWrite(int on);
int VEXODCacheIsWriteEnabled(void);

/* The ATA standby value for a time in minutes, or -1 for a refused time. */
int VEXOHDIStandbyValue(int minutes);

int VEXODiskOpen(const char* device);
int VEXODiskStandbySet(const char* device, int value);
int VEXODiskSleep(const char* device);
int VEXODiskReset(const char* device);
int VEXODiskWriteCacheSet(const char* device, int on);
int BlVEXODiskWriteCacheIsOn(const char* device);
int VEXODiskIsSCSIAttached(const char* device);

/* SMART temperature in degrees Celsius, or -1. */
int VEXODiskTemperatureGet(const char* device);
/* buffer: 512 bytes for function 1, one byte for functions 2 and 3. */
int ata_command_interface(int fd, int function, char* buffer);
int scsi_ata_command_interface(int fd, int function, char* buffer);

#ifdef __cplusplus
}
#endif

#endif
