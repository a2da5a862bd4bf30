// What the updater reports: the progress and message files shared with the
// user interface, the upgrade log, and the command runner of its steps.
#ifndef UPDT_PROGRESS_H
#define UPDT_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_UPDT_PROGRESS   "/tmp/update.progress"
#define SZF_UPDT_MESSAGE    "/tmp/update.message"
#define SZF_UPDT_LOG        "/var/log/vexoupdate.log"
#define UPDT_LOG_LIMIT      10000    /* bytes; a larger log is emptied at start */

/* Runs a shell command line; 0 when it exited 0, else -1 (logged). Every
 * value in the line must be one shell word (vexo::ShellWord) and every path
 * mapped under the root. */
int UPDTExecute(const char* command);
/* Appends "<local time>\t<message>" to the upgrade log. */
void UPDTLog(const char* message);
void UPDTLogLimitSize(void);
/* Writes text at the start of the file under an exclusive flock, without
 * truncating it. Only a regular file of one name is written, never through a
 * link: any other entry at the name is removed (not its target) and a new
 * file made. 0; -1 open/create, -2 lock busy, -3 write failed. */
int UPDTWriteStatusFile(const char* path, const char* text, int retry);
/* "<phase>:<value>:" padded with blanks into the progress file. */
void UPDTSetProgress(char phase, int value);
/* key="value" into the message file. 0 or the UPDTWriteStatusFile result;
 * -1 for a NULL argument. */
int UPDTSetMessage(const char* key, const char* value);
/* Dotted versions, field by field ("alpha" < "beta" < "rc" < numbers):
 * 1 when a is greater, -1 when b is, 0 when equal. */
int UPDTCompareVersion(const char* a, const char* b);

#ifdef __cplusplus
}

namespace updt {
/* Sets key="value" as a line of the message file, its other lines kept: read,
 * changed and written under the file's flock through the one descriptor
 * opened and checked as UPDTWriteStatusFile opens it, never by name again.
 * A file larger than 64 KiB is no message file: nothing of it is read or
 * kept, the one line replaces it. 0; -1 for a bad argument or an open that fails, -2 lock busy, -3 read or
 * write failed. */
int SetMessageKey(const char* key, const char* value);
}  // namespace updt
#endif

#endif
