// Creating one local user on files that already hold many, against rewriting
// the same five account files once with fsync (the least any transaction
// over them costs); and the 10,000th user against the 1,000th, to show the
// cost grows with the files and no faster. Deleting many users in one call,
// against one rewrite of each file it changes plus one connection listing;
// creating a share whose lists name every user, against one read of the
// account file and one rewrite of the share file.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <vector>

#include "floor.h"
#include "platform.h"
#include "sandbox.h"
#include "vexo_internal.h"
#include "vexo_share.h"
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

// Each user's mail line, as the writer stores it.
std::string MailLines(int users) {
    std::string mail;
    for (int i = 0; i < users - 1; ++i) mail += "user" + std::to_string(i) + "=\"u" + std::to_string(i) + "@example.com\"\n";
    return mail;
}

// Synced, as the floor's files are: the reset's writeback stays out of the
// timed call that follows it.
void Put(const vexo::test::Sandbox& sb, const std::string& logical, const std::string& text, mode_t mode) {
    if (!sb.Exists(logical)) sb.Write(logical, "", int(mode));  // and its directory
    const std::string path = sb.P(logical);
    Rewrite(path, text);
    chmod(path.c_str(), mode);
}

void Lay(const vexo::test::Sandbox& sb, const Accounts& a, int users, const std::string& mail = "") {
    for (int i = 0; i < 5; ++i) Put(sb, kFiles[i], a.text[i], 0600);
    Put(sb, "/etc/curUID.conf", "UID=" + std::to_string(1025 + std::min(users - 1, 999) - 1) + "\n", 0644);
    Put(sb, "/etc/mail", mail, 0644);
}

// One rewrite of a file: copy beside, write, fsync, rename.

std::string ReadAll(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
    }
    return text;
}

// The connection listing, answering with no connections.
const char kListing[] = "/usr/vexo/bin/smbstatus";
void QuietListing(const vexo::test::Sandbox& sb) { sb.ScriptTool(kListing, "exit 0"); }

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
        for (int i = 0; i < 5; ++i) Rewrite(sb.P(kFiles[i]), a.text[i]);
    }
}
BENCHMARK(BM_user_create_1k_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten times the users against the 1,000th.
void BM_user_scale_10x(benchmark::State& state) { CreateOne(state, 10000); }
BENCHMARK(BM_user_scale_10x)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_user_scale_10x_baseline(benchmark::State& state) { CreateOne(state, 1000); }
BENCHMARK(BM_user_scale_10x_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// `gone` of `users` - 1 users deleted in one call.
void DeleteMany(benchmark::State& state, int users, int gone) {
    vexo::test::Sandbox sb;
    QuietListing(sb);
    const Accounts a = Make(users);
    const std::string mail = MailLines(users);
    std::vector<std::string> names;
    for (int i = 0; i < gone; ++i) names.push_back("user" + std::to_string(i * (users - 1) / gone));
    std::vector<char*> argv;
    for (auto& n : names) argv.push_back(&n[0]);
    for (auto _ : state) {
        state.PauseTiming();
        Lay(sb, a, users, mail);
        state.ResumeTiming();
        if (VEXOUserDelete(int(argv.size()), argv.data()) != gone) state.SkipWithError("deletion failed");
    }
}

void BM_user_delete_400(benchmark::State& state) { DeleteMany(state, 1000, 400); }
BENCHMARK(BM_user_delete_400)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each file the deletion changes rewritten once, and the listing run once.
void BM_user_delete_400_baseline(benchmark::State& state) {
    vexo::test::Sandbox sb;
    QuietListing(sb);
    const Accounts a = Make(1000);
    const std::string mail = MailLines(1000);
    Lay(sb, a, 1000, mail);
    for (auto _ : state) {
        for (int i = 0; i < 5; ++i) Rewrite(sb.P(kFiles[i]), a.text[i]);
        Rewrite(sb.P("/etc/mail"), mail);
        std::string out;
        vexo::RunOptions o;
        o.argv = {kListing, "-p"};
        o.captureOut = &out;
        benchmark::DoNotOptimize(vexo::Run(o));
    }
}
BENCHMARK(BM_user_delete_400_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_user_delete_scale_10x(benchmark::State& state) { DeleteMany(state, 10000, 4000); }
BENCHMARK(BM_user_delete_scale_10x)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_user_delete_scale_10x_baseline(benchmark::State& state) { DeleteMany(state, 1000, 400); }
BENCHMARK(BM_user_delete_scale_10x_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// A share whose write list names all `users` - 1 local users.
struct ShareSetup {
    vexo::test::Sandbox sb;
    std::string smb, list;
    explicit ShareSetup(int users) {
        const Accounts a = Make(users);
        sb.Write("/etc/passwd", a.text[4]);
        sb.Write("/etc/group", a.text[2]);
        smb = "[global]\n\tsecurity = user\n";
        for (int i = 0; i < users - 1; ++i) list += (i ? "," : "") + std::string("user") + std::to_string(i);
        sb.Write("/etc/vexoinfo.conf", "");
        sb.Write("/etc.defaults/vexoinfo.conf", "usbcopy=\"no\"\nnetbkp=\"no\"\n");
        sb.Write("/etc/vexonetbkp.conf", "");
        sb.Mkdir("/volume1");
        sb.Write("/proc/mounts", "/dev/md2 /volume1 ext3 rw 0 0\n");
    }
};

void CreateShare(benchmark::State& state, int users) {
    ShareSetup s(users);
    VEXOSHARE share{};
    share.szName = const_cast<char*>("team");
    share.szPath = const_cast<char*>("/volume1/team");
    share.szRWList = &s.list[0];
    share.szROList = const_cast<char*>("");
    share.szDenyList = const_cast<char*>("");
    share.fType = VEXO_SHARE_RW;
    share.fBrowseable = 1;
    for (auto _ : state) {
        state.PauseTiming();
        // Synced, as the baseline's file is: the untimed reset's writeback
        // stays out of the timed call.
        Rewrite(s.sb.P("/usr/vexo/etc/smb.conf"), s.smb);
        state.ResumeTiming();
        if (VEXOShareSet(1, nullptr, &share) != 1) state.SkipWithError("share creation failed");
    }
}

void BM_share_users_2k(benchmark::State& state) { CreateShare(state, 2001); }
BENCHMARK(BM_share_users_2k)->Unit(benchmark::kMillisecond)->UseRealTime();

// One read of the account file and one rewrite of the share file.
void BM_share_users_2k_baseline(benchmark::State& state) {
    ShareSetup s(2001);
    const std::string passwd = s.sb.P("/etc/passwd"), smb = s.sb.P("/usr/vexo/etc/smb.conf");
    const std::string text = s.smb + "[team]\n\twrite list=nobody," + s.list + ",nobody\n\tvalid users=nobody," +
                             s.list + ",nobody\n";
    for (auto _ : state) {
        // The same untimed reset as the measured call's, so both start from
        // the same file and disk state.
        state.PauseTiming();
        Rewrite(smb, s.smb);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ReadAll(passwd));
        Rewrite(smb, text);
    }
}
BENCHMARK(BM_share_users_2k_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_share_users_scale_10x(benchmark::State& state) { CreateShare(state, 2001); }
BENCHMARK(BM_share_users_scale_10x)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_share_users_scale_10x_baseline(benchmark::State& state) { CreateShare(state, 201); }
BENCHMARK(BM_share_users_scale_10x_baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
