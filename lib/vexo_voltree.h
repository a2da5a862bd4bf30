// Directory trees on the data volumes: the one guarded removal every share
// and service delete goes through, and the check that a share path stays on
// its volume. C++ only; never part of the C API.
#ifndef VEXO_VOLTREE_H
#define VEXO_VOLTREE_H

#include <string>

namespace vexo {

// Removes the directory tree at a logical path strictly below a data volume
// ("/volume<N>/..." as BlVLIBIsSharePath accepts it, never the volume root).
// Every component from the volume down must be a real directory (a link is
// never followed) on the volume's own file system (nothing mounted there),
// and the walk never descends into another file system.
//   0  removed, or nothing there
//  -1  refused, nothing removed (VLIB_ERR_BAD_PARAM, one syslog line)
//  -2  the removal failed part way (VLIB_ERR_RMDIR)
int RemoveVolumeTree(const std::string& logical);

// Whether RemoveVolumeTree would accept the path: 1 a directory it may
// remove, 0 nothing there, -1 refused (not a share path, a link or a
// non-directory on the way, another file system).
int CheckVolumeTree(const std::string& logical);

// A share path (BlVLIBIsSharePath) whose volume directory exists and whose
// deepest existing part resolves inside that volume: no link among its
// components leads off the volume.
bool SharePathOnVolume(const std::string& logical);

// Removes the directory of an external disk's mount place:
// /volumeUSB<N>[/usbshare|/usbbackup] or /volumeSATA[/satashare|/satabackup].
// Refused (nothing removed) while anything is mounted at or below it, or
// when the mount table cannot be read: a disk still mounted there keeps its
// files. The walk never follows a link nor leaves the path's file system.
//   0  removed, or nothing there
//  -1  refused (VLIB_ERR_BAD_PARAM, one syslog line)
//  -2  the removal failed part way (VLIB_ERR_RMDIR)
int RemoveMountDir(const std::string& logical);

// Removes a tree at any logical path the same careful way (no link
// followed, no other file system entered); true when nothing is left.
// Sets no error code.
bool RemoveTree(const std::string& logical);

}  // namespace vexo

#endif
