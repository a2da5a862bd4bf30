// Simulated user quotas: state in <simdir>/quota/<name> (rules in quota.h).
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "impl.h"
#include "platform.h"
#include "quota.h"
#include "vexo_internal.h"

namespace vexo {
namespace plat {
namespace sim {
namespace quota {

namespace {

std::string Dir() {
    const std::string dir = SimDir() + "/quota";
    // mkdir's result is ignored; an existing directory is the usual case.
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Lines in file order, key -> value.
using State = std::map<std::string, std::string>;

State Load(const std::string& name) {
    State kv;
    std::ifstream in(Dir() + "/" + name);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Values are kept as text, and a later line for the same key overwrites an earlier one.
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

bool Save(const std::string& name, const State& kv) {
    RewriteFile rw(Dir() + "/" + name, RewriteFile::kUnique, 0600);
    if (!rw.Open()) return false;
    // The file is rewritten whole, in the map's sorted key order.
    for (const auto& p : kv) rw.Printf("%s=%s\n", p.first.c_str(), p.second.c_str());
    return rw.Commit() == RewriteFile::kOk;
}

void Record(const std::string& name, const std::string& line) {
    // The log is opened in append mode for each call, and a failure to open it is silently
    // ignored.
    std::ofstream(Dir() + "/" + name + ".log", std::ios::app) << line << '\n';
}

int Fail(int err) {
    errno = err;
    return -1;
}

// The node must exist and the call is logged; then the call's fault, then
// whether quotas are on. 0 to go on, else the errno to fail with.
int Begin(const char* device, const char* op, const std::string& line, std::string* name, State* kv) {
    // A missing node fails with ENOENT before anything is logged. Once the node exists the call is
    // logged even if the fault or the off switch then refuses it.
    if (!device) return EINVAL;
    *name = BaseName(device);
    struct stat st;
    if (name->empty() || stat(Path(device).c_str(), &st) != 0) return ENOENT;
    Record(*name, line);
    if (Fault(("quota." + *name + "." + op).c_str())) return EIO;
    *kv = Load(*name);
    // on must be exactly "1", so a missing state file or key gives ESRCH.
    if ((*kv)["on"] != "1") return ESRCH;
    return 0;
}

}  // namespace

int Get(const char* device, int id, plat::quota::Block* block) {
    std::string name;
    State kv;
    // The block is zeroed first, so a uid with no entry reports zero limits and zero usage. An
    // entry holds hard limit, soft limit and used space, separated by spaces.
    if (int err = Begin(device, "get", "get " + std::to_string(id), &name, &kv)) return Fail(err);
    *block = plat::quota::Block{};
    std::istringstream(kv["uid." + std::to_string(id)]) >> block->bhardlimit >> block->bsoftlimit >>
        block->curspace;
    // valid claims block limits and space even when the uid had no entry.
    block->valid = QIF_BLIMITS | QIF_SPACE;
    return 0;
}

int Set(const char* device, int id, const plat::quota::Block& b) {
    char line[256];
    // The request is logged before any check runs. snprintf cuts the line to 255 characters.
    snprintf(line, sizeof line, "set %d %llu %llu %llu %llu %llu %llu valid=0x%x", id,
             (unsigned long long)b.bhardlimit, (unsigned long long)b.bsoftlimit, (unsigned long long)b.ihardlimit,
             (unsigned long long)b.isoftlimit, (unsigned long long)b.btime, (unsigned long long)b.itime,
             unsigned(b.valid));
    std::string name;
    State kv;
    if (int err = Begin(device, "set", line, &name, &kv)) return Fail(err);
    // This fault fires only after the node, the general fault and the on switch have all passed.
    if (Fault(("quota." + name + ".set_einval").c_str())) return Fail(EINVAL);
    const std::string key = "uid." + std::to_string(id);
    unsigned long long hard = 0, soft = 0, used = 0;
    std::istringstream(kv[key]) >> hard >> soft >> used;
    // Only the block limits are taken from the caller, and used space is always kept. Inode limits
    // and times appear only in the log line.
    if (b.valid & QIF_BLIMITS) {
        hard = b.bhardlimit;
        soft = b.bsoftlimit;
    }
    kv[key] = std::to_string(hard) + " " + std::to_string(soft) + " " + std::to_string(used);
    return Save(name, kv) ? 0 : Fail(EIO);
}

int Sync(const char* device) {
    std::string name;
    State kv;
    if (int err = Begin(device, "sync", "sync", &name, &kv)) return Fail(err);
    // Sync only runs the common checks; there is no state to flush.
    return 0;
}

int Off(const char* device) {
    std::string name;
    State kv;
    if (int err = Begin(device, "off", "off", &name, &kv)) return Fail(err);
    kv["on"] = "0";
    return Save(name, kv) ? 0 : Fail(EIO);
}

int GetFormat(const char* device, uint32_t* format) {
    std::string name;
    State kv;
    if (int err = Begin(device, "getfmt", "getfmt", &name, &kv)) return Fail(err);
    // The format defaults to 2 only when the key is absent; a present but empty value parses as 0.
    const std::string f = kv.count("format") ? kv["format"] : "2";
    *format = uint32_t(strtoul(f.c_str(), nullptr, 10));
    return 0;
}

}  // namespace quota
}  // namespace sim
}  // namespace plat
}  // namespace vexo
