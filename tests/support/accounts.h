// Account records for tests of the user writer.
#ifndef VEXO_TEST_ACCOUNTS_H
#define VEXO_TEST_ACCOUNTS_H

#include "vexo_user.h"

namespace vexo {
namespace test {

// One change of the user writer's batch (type 1).
inline VEXOUSER UserRecord(const char* oldName, const char* name, const char* pw, const char* desc = nullptr,
                           const char* mail = nullptr, int expire = 0) {
    VEXOUSER u = {};
    u.type = 1;
    u.szOldName = oldName;
    u.szName = name;
    u.szPasswd = pw;
    u.szDesc = desc;
    u.szMail = mail;
    u.iExpireDay = expire;
    return u;
}

}  // namespace test
}  // namespace vexo

#endif
