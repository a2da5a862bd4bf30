// Creating one local user on files that already hold many, against rewriting
// the same five account files once with fsync (the least any transaction
// over them costs); and the 10,000th user against the 1,000th, to show the
// cost grows with the files and no faster.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <string>

#include "platform.h"
#include "sandbox.h"
#include "vexo_user.h"

namespace {

const char* const kFiles[] = {"/usr/vexo/etc/smb.conf", "/usr/vexo/etc/private/smbpasswd", "/etc/group",
                              "/etc/shadow", "/etc/passwd"};

struct Accounts {
    std::string text[5];  // in the order of kFiles
};

// An appliance with `users` local users (UIDs from 1025 up while the range
// lasts, then above it, as imported accounts would be), each in a group and
// a share list.
Accounts Make(int users) {
    Accounts a;
    const std::string today = std::to_string(vexo::plat::Now() / 86400);
    std::string& smb = a.text[0];
    std::string& smbpw = a.text[1];
    std::string& group = a.text[2];
    std::string& shadow = a.text[3];
    std::string& passwd = a.text[4];
    passwd = "root:x:0:0::/root:/bin/sh\nadmin:x:1024:100::/:/bin/sh\n";
    shadow = "root:*:" + today + ":0:99999:7:::\nadmin:$1$zz$abcdefghijklmnopqrstuv:" + today + ":0:99999:7:::\n";
    std::string members;
    for (int i = 0; i < users - 1; ++i) {
        const std::string name = "user" + std::to_string(i);
        const int uid = i < 999 ? 1025 + i : 100000 + i;
        passwd += name + ":x:" + std::to_string(uid) + ":100::/:/bin/csh\n";
        shadow += name + ":$1$ab$0123456789abcdefghijkl:" + today + ":0:99999:7:::\n";
        smbpw += name + ":" + std::to_string(uid) +
                 ":AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB:[U          ]:LCT-00000010:\n";
        members += name + ",";
    }
    group = "users:x:100:nobody,nobody\nstaff:x:65536:nobody," + members + "nobody\n";
    smb = "[global]\n\tworkgroup=HOME\n[data]\n\tpath=/volume1/data\n\twrite list=nobody," + members +
          "nobody\n\tread list=nobody,nobody\n";
    return a;
}

void Lay(const vexo::test::Sandbox& sb, const Accounts& a, int users) {
    for (int i = 0; i < 5; ++i) sb.Write(kFiles[i], a.text[i], 0600);
    sb.Write("/etc/curUID.conf", "UID=" + std::to_string(1025 + std::min(users - 1, 999) - 1) + "\n");
    sb.Write("/etc/mail", "");
}

// The `users`-th user created on files holding users - 1.
void CreateOne(benchmark::State& state, int users) {
    vexo::test::Sandbox sb;
    sb.Write("/etc.defaults/vexoinfo.conf", "maxaccounts=\"20000\"\n");
    const Accounts a = Make(users);
    for (auto _ : state) {
        state.PauseTiming();
        Lay(sb, a, users);
        state.ResumeTiming();
        VEXOUSER u = {};
        u.type = 1;
        u.szName = "newcomer";
        u.szPasswd = "s3cret";
        u.szMail = "newcomer@example.com";
        if (VEXOUserSet(1, &u, 1) != 1) state.SkipWithError("creation failed");
    }
}

void BM_user_create_1k(benchmark::State& state) { CreateOne(state, 1000); }
BENCHMARK(BM_user_create_1k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The five files rewritten once: copy beside, write, fsync, rename.
void BM_user_create_1k_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    const Accounts a = Make(1000);
    Lay(sb, a, 1000);
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) {
            const std::string path = sb.P(kFiles[i]);
            const std::string temp = path + ".tmp";
            FILE* f = fopen(temp.c_str(), "w");
            fwrite(a.text[i].data(), 1, a.text[i].size(), f);
            fflush(f);
            fsync(fileno(f));
            fclose(f);
            benchmark::DoNotOptimize(rename(temp.c_str(), path.c_str()));
        }
    }
}
BENCHMARK(BM_user_create_1k_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten times the users against the 1,000th.
void BM_user_scale_10x(benchmark::State& state) { CreateOne(state, 10000); }
BENCHMARK(BM_user_scale_10x)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_user_scale_10x_baseline(benchmark::State& state) { CreateOne(state, 1000); }
BENCHMARK(BM_user_scale_10x_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
