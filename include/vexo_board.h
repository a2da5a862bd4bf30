/* Board hardware: control messages to the board's controller (through the
 * board-support driver /dev/vexobios, or as command bytes over the second
 * serial port on boards with "supportuart2"), hardware events, system
 * temperature, the board-variant number, the hardware version check, fan
 * settings, the serial number, and powering off or rebooting. */
#ifndef VEXO_BOARD_H
#define VEXO_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Control message codes with a known use. */
#define VEXO_HW_CTRL_POWER_OFF_NOTICE  0x4003 /* sent before powering off or rebooting */
#define VEXO_HW_CTRL_POWER_RECOVER_ON  0x5500
#define VEXO_HW_CTRL_POWER_RECOVER_OFF 0x5600

/* Fan speeds of VEXOFanConfigSpeedGet/Set. */
#define VEXO_FAN_ON   0
#define VEXO_FAN_OFF  1
#define VEXO_FAN_HIGH 2
#define VEXO_FAN_LOW  3

/* Actions of VEXOHWPowerOff. */
#define VEXO_HW_POWEROFF 0
#define VEXO_HW_REBOOT   1

#define SZF_BIOS_DEVICE   "/dev/vexobios"
#define SZF_UART2         "/dev/ttyS1"
#define SZF_HW_SERIAL     "/proc/sys/kernel/vexo_serial"
#define SZF_HW_VERSION    "/proc/sys/kernel/vexo_hw_version"
#define SZF_MTD_VENDER    "/dev/mtd_vender"
#define SZK_SUPPORT_UART2 "supportuart2"
#define SZK_SUPPORT_FAN   "supportfanctrl"
#define SZK_FAN_SPEED     "fanspeed"
#define SZK_FAN_TIME      "fantime"

/* Sends one control message: value is the text's length (a negative value
 * sends nothing and returns 0). -1 when value is non-zero and text NULL, or
 * when the device cannot be opened or written. */
int VEXOHWExternalControl(int code, int value, const char* text);
/* The byte sent over the second serial port for a control code. */
unsigned char VEXOHWIUart2Byte(int code);
/* 0 with the event code; 1 when no event came in time or the request
 * failed; -1 when the driver cannot be opened. A negative timeout waits
 * without limit. */
int VEXOHWGetEvent(int* event, int timeoutSeconds);
/* 0 with whole degrees Celsius; -1 on failure. */
int VEXOHWSysTempDegree(int* degrees);
/* The board-variant number, or -1. */
int VEXOHWIQueryBiosInt(void);
int BlVEXOHWVersionCapable(void);
int BlVEXOHWSupportFanCtrl(void);
int VEXOFanConfigSpeedGet(void);
int VEXOFanConfigSpeedSet(int speed);
int VEXOFanConfigTimeGet(void);
int VEXOFanConfigTimeSet(const char* value);
/* The serial number text (empty when unavailable), cut to fit; always 0. */
int VEXOHWSerialGet(char* szSerial, int cbSize);
/* Powers off (0) or reboots (1): the shell's status of the final command;
 * 0xD00 (and that error) for another action. */
int VEXOHWPowerOff(int action);

#ifdef __cplusplus
}
#endif

#endif
