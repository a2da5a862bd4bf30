/* USB printers: the one shared printer's "printers" section of smb.conf,
 * its IEEE 1284 device id, the AppleTalk print server and the spool. */
#ifndef VEXO_PRINT_H
#define VEXO_PRINT_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_PRINTER_SMB_CONF   "/usr/vexo/etc/smb.conf"
#define SZ_PRINTER_SECTION     "printers"
#define SZF_USB_INFO           "/usr/vexo/etc/usb.info"
#define SZK_PRINTER_ID         "printer_id"
#define SZF_START_PAPD         "/tmp/start_papd"
#define SZF_STARTAPPLE         "/var/tmp/startapple"
#define SZF_ATALKD_PID         "/var/run/atalkd.pid"
#define SZ_PRINTER_DEVICE      "lp0"
#define VEXO_PRINTER_KEYS      15
#define VEXO_PRINTER_ID_MAX    4095

/* 1 section added or removed, 0 it already existed / nothing removed, -1. */
int VEXOPrinterEnableExt(int enable, const char* szDevice, const char* szBusPath);
int VEXOPrinterEnable(int enable);
int VEXOPrinterIsEnabled(void);
/* 0, or the full length of the id text when it was cut to cbBuffer - 1. */
int VEXOPrinterGetID(const char* szPrinter, char* szBuffer, int cbBuffer);
int VEXOPrinterSupportPostScript(const char* szPrinter);
int VEXOStartupPapd(const char* szPrinter);
int VEXOPrinterCleanSpool(void);
int VEXOPrinterClearDriverInfo(void);
int VEXOPrinterDriverRequest(int stop);

#ifdef __cplusplus
}
#endif

#endif
