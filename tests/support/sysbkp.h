// Test kit for the configuration backup categories: payload items, a
// category import fed a payload file as the engine hands it over, a
// category export into an empty file, and the system event log's ids.
#ifndef VEXO_TEST_SYSBKP_H
#define VEXO_TEST_SYSBKP_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_share.h"
#include "vexo_sysbackup.h"
#include "vlib_file.h"

namespace vexo {
namespace test {

inline std::string S(const std::string& text) { return vexo::sysbkp::EncodeString(text.c_str()); }
inline std::string L(int32_t value) { return vexo::sysbkp::EncodeLong(value); }

// Ids of the system event log's records, oldest first.
inline std::vector<uint32_t> SysEventIds(const Sandbox& a) {
    std::vector<uint32_t> ids;
    if (!a.Exists("/var/log/vexosys.log")) return ids;
    const std::string log = a.Read("/var/log/vexosys.log");
    auto be = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | uint8_t(log[at + size_t(i)]);
        return v;
    };
    if (log.size() < 16) return ids;
    for (size_t at = be(8, 4); at + 24 <= be(12, 4) && at + 24 <= log.size();) {
        const uint32_t len = be(at, 2);
        if (len < 24) break;
        ids.push_back(be(at + 12, 4));
        at += len;
    }
    return ids;
}

// ---- Appliances (sysbkp_appliance.cpp) -------------------------------------------

// System settings (time, host name, mail, PPPoE, MTU) with the fakes their
// setters need; `which` picks one of two distinct sets. Writes the settings
// and defaults files whole: call it first.
void SystemSettings(const Sandbox& a, int which);
// Account files: root, admin and guest, the groups "users" and "staff",
// smb.conf with one USB share, array md2 mounted as /volume1 and array md3
// (volume 2) unmounted, quotas on for both. Adds the limits, quota and RAID
// keys to the defaults file.
void AccountFiles(const Sandbox& a, const std::string& maxaccounts = "10");
// The source appliance's accounts, made by the library's writers: the
// users of kSourceUsers, groups "team" and "crew" with descriptions and
// members, shares "Docs", "Photos" and "Old", quotas on md2.
struct SourceUser {
    const char* name;
    const char* password;
};
extern const SourceUser kSourceUsers[3];
void SourceAccounts(const Sandbox& a);
// Service and device settings (one of two sets), the start scripts an
// import's service stop and start runs, and the USB backup schedule of set 1.
void ServiceSettings(const Sandbox& a, int which);
extern const char* const kServiceScripts[15];
// A share record of everyone's read-only right, browseable, no deny list.
VEXOSHARE ShareOf(const char* name, const char* path, const char* rw, const char* ro, const char* comment);
extern const char kAdminShadow[];
extern const char kAdminSmb[];

class SysbkpCategoryTest : public SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        sb.Write(SZF_VEXO_INFO, "");
        sb.Write(SZF_VEXO_INFO_DEFAULTS, "");
    }

    // Runs an import over a payload file, as the engine hands it over.
    int Import(int (*fn)(int, int, int), const std::string& payload, int overwrite) const {
        sb.Write("/tmp/importprocess", payload);
        const int fd = open(sb.P("/tmp/importprocess").c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        const int r = fn(fd, 1, overwrite);
        close(fd);
        return r;
    }
    // The bytes an export appends to an empty file; "<failed>" on -1.
    std::string Export(int (*fn)(int)) const {
        const int fd = open(sb.P("/tmp/out.bkp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        const int r = fn(fd);
        close(fd);
        return r == 0 ? sb.Read("/tmp/out.bkp") : "<failed>";
    }
    static std::string Block(uint32_t id, const std::string& payload) {
        return vexo::sysbkp::EncodeBlockHeader(id, 1, int32_t(payload.size())) + payload;
    }
    std::string Key(const char* key, const char* file = SZF_VEXO_INFO) const {
        char buf[512] = "";
        return VLIBFileGetKeyValue(file, key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    }
    bool SyslogHas(const std::string& text) const {
        for (const auto& l : sb.SyslogLines())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string Syslog() const {
        std::string all;
        for (const auto& l : sb.SyslogLines()) all += l + "\n";
        return all;
    }
    std::vector<uint32_t> Events() const { return SysEventIds(sb); }
    bool EventSeen(uint32_t id) const {
        for (uint32_t e : Events())
            if (e == id) return true;
        return false;
    }
};

}  // namespace test
}  // namespace vexo

#endif
