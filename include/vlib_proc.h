/* Running programs and dealing with other processes by name, pid and pid
 * file.
 *
 * VLIBSysExec is the one way the library runs a program and judges it: the
 * program's exit code is the result (0 success), a program that cannot be
 * executed shows as 255, and a failed fork or wait, or a program ended by a
 * signal, is -1 with VLIB_ERR_EXEC. The child gets /dev/null as its standard
 * streams, closes the lock files it inherited, starts a session of its own
 * in "/" and is executed from an argument vector (no shell). Program paths
 * resolve under the root.
 *
 * Process ids of 0 or below are never signalled and never exist.
 */
#ifndef VLIB_PROC_H
#define VLIB_PROC_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Program path, then up to four arguments; the first NULL ends them. */
int VLIBSysExec(const char* szPath, const char* szArg1, const char* szArg2,
                const char* szArg3, const char* szArg4);
/* As VLIBSysExec without waiting; keeps the session and working directory.
 * Returns the child's pid, or -1 with VLIB_ERR_EXEC. */
int VLIBSysExecNoWait(const char* szPath, const char* szArg1, const char* szArg2,
                      const char* szArg3, const char* szArg4);

/* Number of processes whose ps line matches szName (may exceed cPids; only
 * the first cPids pids are stored); -1 with VLIB_ERR_READ when the process
 * list cannot be taken. */
int VLIBPsGetPids(const char* szName, int* pPids, int cPids);
int BlVLIBPsGrepName(const char* szName);
int BlVLIBPsIsRunning(const char* szName);
/* SIGKILL (blKill) or SIGTERM to every match, then SIGKILL to what is left.
 * Returns the first pass's count (at most 256). */
int VLIBPsKillByName(const char* szName, int blKill);

int BlVLIBPidExists(int pid);
int VLIBFileReadPid(const char* szPath);
int BlVLIBPidFileIsAlive(const char* szPath);

/* 1 when a TCP connection to the dotted IPv4 address and port is
 * established within timeout seconds, else 0. Connects through the
 * platform layer, whose simulation may map the port to a test peer. */
int VLIBNetTestConnect(const char* szAddr, int port, int timeout);

#ifdef __cplusplus
}
#endif

#endif
