/* Download service settings: the keys of the download scheduler in the main
 * settings file, read into one record and written back from it; the running
 * scheduler is told to reload through its pid file. */
#ifndef VEXO_DOWNLOAD_H
#define VEXO_DOWNLOAD_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZK_DOWNLOAD_ENABLED       "download_enabled"
#define SZK_DOWNLOAD_WHEN          "download_when"
#define SZK_DOWNLOAD_ORDER         "download_order"
#define SZK_DOWNLOAD_UL_RATE       "download_ul_rate"
#define SZK_DOWNLOAD_DL_RATE       "download_dl_rate"
#define SZK_DOWNLOAD_START_PORT    "download_start_port"
#define SZK_DOWNLOAD_END_PORT      "download_end_port"
#define SZK_DOWNLOAD_PORT_MAP      "download_port_map_enabled"

#define SZ_DOWNLOAD_WHEN_DEFAULT   "00:00-00:00"

#define SZF_DOWNLOAD_SCHEDULER_PID "/var/run/scheduler.pid"
/* Present while the system is being reset to its defaults. */
#define SZF_DOING_DEFAULT          "/tmp/doingdefault.chk"

typedef struct _tag_VEXODOWNLOADINFO {
    int enabled;          /* download_enabled is exactly "yes" */
    char when[12];        /* hh:mm-hh:mm; the default window when the key is empty */
    int order;            /* 1 for "user", 0 otherwise ("request") */
    int ulRate;           /* upload rate limit */
    int dlRate;           /* download rate limit */
    int startPort;        /* first port of the range */
    int endPort;          /* last port of the range */
    int portMapEnabled;   /* download_port_map_enabled is exactly "yes" */
} VEXODOWNLOADINFO;

/* Reads the settings without a lock; absent keys read as empty. 0, or -1
 * when a key cannot be read (the fields read so far stay in the record). */
int VEXODownloadInfoGet(VEXODOWNLOADINFO* pInfo);

/* Writes every key under the main settings lock (exclusive), then tells the
 * scheduler to reload unless the defaults are being restored. 0, or -1 when
 * the lock, a write or the signal fails (keys already written stay). */
int VEXODownloadInfoSet(const VEXODOWNLOADINFO* pInfo);

/* SIGHUP to the scheduler named by its pid file: 0 when delivered, else -1. */
int VEXODownloadSchedulerHup(void);

#ifdef __cplusplus
}
#endif

#endif
