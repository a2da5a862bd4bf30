// Stateful fakes for the tools that mount and for the process list, so that
// code which mounts, unmounts and waits on running programs can be tested
// without touching the machine's mounts or processes.
//
// mount and umount (installed as <root>/bin/mount and <root>/bin/umount, so
// both "/bin/mount" and a bare "mount" reach them) append their argument
// vector to the tool log (as FakeTool does, named "mount" and "umount") and
// keep <root>/proc/mounts up to date, with the root stripped from physical
// paths so the table holds logical ones (a blank written as \040):
//   mount [-t T] [-o O] DEV DIR    adds "DEV DIR T O 0 0" (T ext3, O rw);
//                                  exit 32 when DEV or DIR is listed in
//                                  <simdir>/mount.fail or DIR already holds DEV
//   mount -o remount,O... [DEV] DIR  rewrites the options of the first entry
//                                  at DIR (or of DEV): "ro"/"rw" replace the
//                                  first word, the rest follow it; exit 32
//                                  when nothing is mounted there or DEV/DIR
//                                  is listed in <simdir>/mount.fail
//   umount [-f] [-l] DIR|DEV       removes the last entry at DIR or of DEV;
//                                  exit 1 when none matches, 32 when the
//                                  target is listed in <simdir>/umount.fail
// The process list: /bin/ps prints <simdir>/ps.out; /bin/grep is the
// machine's grep, for the "ps | grep" lines of the library.
#ifndef VEXO_TEST_SIMMOUNT_H
#define VEXO_TEST_SIMMOUNT_H

#include <string>
#include <vector>

namespace vexo {
namespace test {

// For the current VEXO_ROOT; replaces tools already there.
void InstallMountTools();
void InstallPs();
// The process list /bin/ps shows: one line per command, pids from 100.
void SetProcesses(const std::vector<std::string>& commands);

}  // namespace test
}  // namespace vexo

#endif
