/* Media helpers: queueing pictures, videos and directories for the thumbnail
 * and video-conversion daemons, running the media indexer on a path of the
 * media shares, telling image and video files by extension, the USB printer
 * soft reset and signalling the system daemon.
 *
 * The feature switches "supportmediaservice", "supportphoto" and
 * "supportvidora" of the factory settings file are read once per process.
 * Failures are logged to syslog at error priority; nothing here sets the
 * last-error code. */
#ifndef VLIB_MEDIA_H
#define VLIB_MEDIA_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_THUMB_QUEUE     "/var/spool/thumb_create.queue"
#define SZF_FLV_QUEUE       "/var/spool/flv_create.queue"
#define SZF_THUMB_PID       "/var/run/vexomkthumbd.pid"
#define SZF_FLV_PID         "/var/run/vexomkflvd.pid"
#define SZF_QARND_PID       "/var/run/qarnd.pid"
#define SZF_VEXOINDEX       "/usr/vexo/bin/vexoindex"

/* Flags of VEXOQueueMediaFile. */
#define VEXO_MEDIA_QUEUE_THUMB  0x1
#define VEXO_MEDIA_QUEUE_FLV    0x2

/* Types of BlVEXOIsMediaFile. */
#define VEXO_MEDIA_IMAGE    1
#define VEXO_MEDIA_VIDEO    2

/* Modes of VEXOIndexMediaPath: "-a", "-D", "-A". */
#define VEXO_INDEX_ADD      1
#define VEXO_INDEX_DELETE   2
#define VEXO_INDEX_ALL      3

/* Bits of VEXOIMediaFeatures. */
#define VEXO_MEDIA_FEATURE_SERVICE  0x1
#define VEXO_MEDIA_FEATURE_PHOTO    0x2
#define VEXO_MEDIA_FEATURE_VIDORA   0x4

/* Appends "path\n" to the queue under an exclusive flock, in one
 * synchronous write. 0 when the path is in the queue afterwards (appended,
 * or already there); -1 on failure, NULL arguments, or a path that cannot
 * be one line of the queue (CR or LF in it, longer than 4095 bytes). */
int VEXOWriteThumbQueue(const char* szPath, const char* szQueue);

/* Queues a directory, or the directory of an image file, for thumbnails
 * (flag 1, photo feature) and a directory or video file for conversion
 * (flag 2, photo and video features), then sends SIGUSR1 to each daemon
 * whose queue holds the path. 0 when every queueing it tried succeeded
 * (also when there was nothing to queue or the daemon is not running);
 * -1 when a queue could not be written. */
int VEXOQueueMediaFile(const char* szPath, int flags);

/* 1 when the extension after the last "." is one of the type's, else 0. */
int BlVEXOIsMediaFile(const char* szName, int type);

/* Runs the indexer on a path of the photo, video or music share
 * ("/volumeN/<share>/...") and waits for it. The indexer's exit code (255
 * when it cannot be run or the mode is unknown, -1 when it could not be
 * started or waited for, or was killed); 0 when there is nothing to do
 * (NULL path, no media feature, a path outside the media shares). */
int VEXOIndexMediaPath(const char* szPath, int mode);

/* Soft reset of the USB printer /dev/usb/<name> (such as "lp0"), retrying
 * a busy device once a second. 0 or -1; a name with "/" or one too long
 * for the device path is refused. */
int VEXOResetPrinter(const char* szDevice);

/* Sends the signal to the pid in /var/run/qarnd.pid: 0 when there is no pid
 * or the signal was sent, -1 when sending fails. */
int VEXOSignalQarnd(int sig);

/* Reads the three feature flags on first use; returns them as
 * VEXO_MEDIA_FEATURE_* bits. */
int VEXOIMediaFeatures(void);

#ifdef __cplusplus
}
#endif

#endif
