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
