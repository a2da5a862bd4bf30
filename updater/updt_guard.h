// What keeps a run whole against what lies around it: one updater at a time,
// and the MTU a run replaced put back even when the run was cut.
#ifndef UPDT_GUARD_H
#define UPDT_GUARD_H

#define SZF_UPDT_LOCK    "/tmp/lock/lock_updater"
#define SZF_UPDT_OLD_MTU "oldmtu"   /* in the work directory, beside b@ckup */

#ifdef __cplusplus
#include <cstddef>

namespace updt {

// The lock of the running updater: an exclusive flock on a file of its own,
// held until the object goes. It dies with the process, so a power cut leaves
// none behind, and it is close-on-exec, so no program the updater starts
// holds it.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    // 0 when taken; 1 when another updater holds it; -1 (logged) when the
    // lock file cannot be opened or locked.
    int Take();

private:
    int fd_ = -1;
};

// The MTU value a run replaces, kept in the work directory until it is back.
// Written and synced before the MTU changes; 0 or -1.
int KeepOldMtu(const char* value);
// The kept value (digits only) into buf; false when there is none. A record
// that does not hold an MTU is logged and removed.
bool FindOldMtu(char* buf, size_t size);
// Removes the record, synced.
void DropOldMtu();
// Removes the record once the main settings file holds the value again.
void DropOldMtuOnceBack(const char* value);

}  // namespace updt
#endif

#endif
