/* Network service settings: the PPPoE account and switch, the FTP server's
 * settings record, and the run keys of FTP, MySQL, telnet, web, photo,
 * HTTPS and the media server in the main settings file, plus the UPnP
 * port-mapping and dynamic-DNS daemons.
 *
 * "on" arguments take 0 (off, "no") or 1 (on, "yes"); any other value, and a
 * NULL text, gives -1 with VLIB_ERR_BAD_PARAM (VEXOTelnetService returns -1
 * without setting the code; VEXOHttpConfigSet takes any non-zero as on).
 * One-key writes go through VEXOINFOSetKeyValue; when it fails the call
 * returns -1 before any script runs. A run key is written before its script
 * runs; when the script cannot be run the key is put back as it stood (its
 * old value, or no line), so the switch can be made again. */
#ifndef VEXO_NETSERV_H
#define VEXO_NETSERV_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_PPP_PAP_SECRETS      "/etc/ppp/pap-secrets"
#define SZF_PPP_PPPOE_CONF       "/etc/ppp/pppoe.conf"
#define SZF_ADSL_START           "/usr/sbin/adsl-start"
#define SZF_ADSL_STOP            "/usr/sbin/adsl-stop"
#define SZF_INETD_PID            "/var/run/inetd.pid"
#define SZF_UPNPD_PID            "/var/run/upnpd.pid"
#define SZF_DDNSD_PID            "/var/run/ddnsd.pid"
#define SZF_DDNSD                "/usr/vexo/sbin/ddnsd"

#define SZK_PPPOE_ENABLE         "pppoe_enable"
#define SZK_PPPOE_USER           "USER"
#define SZK_FTP_PORT             "ftpport"
#define SZK_FTP_EXT_IP           "ftp_trans_ext_ip"
#define SZK_FTP_FLOW_CONTROL     "ftpflowcontrol"
#define SZK_FTP_MAX_UPLOAD       "ftpmaxuploadrate"
#define SZK_FTP_MAX_DOWNLOAD     "ftpmaxdownloadrate"
#define SZK_FTP_ANONYMOUS        "ftpanonymouslogin"
#define SZK_FTP_IP_AUTO_DENY     "ftpipautodeny"
#define SZK_FTP_LOW_PORT         "ftplowport"
#define SZK_FTP_HIGH_PORT        "ftphighport"
#define SZK_FTP_ONLY_SSL         "ftponlyssl"
#define SZK_RUNMYSQL             "runmysql"
#define SZK_RUNTELNET            "runtelnet"
#define SZK_HTTPREDIRECT         "httpredirect"
#define SZK_RUNMEDIASERVICE      "runmediaservice"
#define SZK_CODEPAGE_MEDIA       "codepage_mediaservice"
#define SZK_LANGUAGE_MEDIA       "language_mediaservice"
#define SZK_RUNHTTPS             "runHTTPS"
#define SZK_REDIRECTHTTPS        "redirectHTTPS"
#define SZK_RUNPHOTO             "runphoto"
#define SZK_ALBUMDEFPUBLIC       "albumdefpublic"
#define SZK_RUNWEB               "runweb"
#define SZK_HTTPPORT             "httpport"
#define SZK_ADDPORT              "addport"

#define SZ_FTP_DEFAULT_PORT      "21"

/* Actions of VEXOUPnPIService and VEXODDNSIService. */
#define VEXO_DAEMON_STOP         1
#define VEXO_DAEMON_START        2
#define VEXO_DAEMON_RESTART      3
#define VEXO_DAEMON_RELOAD       4

/* The PPPoE account. */
typedef struct _tag_VEXOPPPOECONF {
    char user[256];       /* login name */
    char password[32];    /* at most 31 characters, as the PPP daemon reads it */
} VEXOPPPOECONF;

/* The FTP server settings; booleans are "yes"/"no" in the file. */
typedef struct _tag_VEXOFTPCONF {
    char port[8];         /* control port; "21" when empty */
    int externalIp;       /* report the external address in passive mode */
    int flowControl;      /* bandwidth limits on */
    int maxUploadRate;
    int maxDownloadRate;
    int anonymous;        /* anonymous login allowed */
    int ipAutoDeny;       /* block addresses that keep failing */
    int passiveLow;       /* first passive port, 0 for the default range */
    int passiveHigh;      /* last passive port, 0 for the default range */
    int onlySsl;          /* only encrypted sessions */
} VEXOFTPCONF;

/* The first line of pap-secrets with a user and a password; an empty account
 * when there is none. 0, or -1. The password is never logged. */
int VEXOPPPoEConfGet(VEXOPPPOECONF* pConf);
/* USER into pppoe.conf, then pap-secrets replaced through its copy, which is
 * mode 0600 before the secret reaches it. 0, or -1. */
int VEXOPPPoEConfSet(const VEXOPPPOECONF* pConf);
/* 1 connected, 0 not (a stale "yes" is turned to "no"), -1 error. */
int VEXOPPPoEStatusGet(void);
/* 0 or -1; for on=1, adsl-start's exit status 19 comes back raw (19 * 256). */
int VEXOPPPoEService(unsigned int on);

int VEXOFTPStatusGet(void);
int VEXOFTPConfGet(VEXOFTPCONF* pConf);
/* An empty port becomes "21" in the caller's record too. */
int VEXOFTPConfSet(VEXOFTPCONF* pConf);
int VEXOFTPIService(unsigned int on);
int VEXOMySQLService(unsigned int on);
int VEXOMediaService(unsigned int on);

int VEXOTelnetStatusGet(void);
int VEXOTelnetService(int on);
int VEXOHttpRedirectGet(void);
int VEXOHttpRedirectSet(unsigned int on);
int VEXOMediaCodepageSet(const char* szCodepage);
int VEXOMediaLanguageSet(const char* szLanguage);
int VEXOHttpsService(unsigned int on);
int VEXOHttpsRedirectSet(unsigned int on);
int VEXOPhotoService(unsigned int on);
int VEXOAlbumDefRightSet(unsigned int on);
int VEXOWebService(unsigned int on);
int VEXOHttpPortSet(const char* szPort);
int VEXOHttpConfigSet(int on);

/* 1 when the action's command succeeded (or the action is unknown), 0 when
 * stop or reload found no daemon running, -1 when the command failed. */
int VEXOUPnPIService(unsigned int action);
int VEXODDNSIService(unsigned int action);

#ifdef __cplusplus
}
#endif

#endif
