// Appliances for the configuration backup tests: system settings, account
// files with a simulated array, the accounts of a source appliance, and the
// service settings with the fakes an import's service stop and start needs.
#include <unistd.h>

#include <cstring>
#include <string>

#include "accounts.h"
#include "sandbox.h"
#include "sysbkp.h"
#include "vexo_internal.h"
#include "vexo_quota.h"
#include "vexo_share.h"
#include "vexo_sys.h"
#include "vexo_user.h"
#include "vlib_file.h"

namespace vexo {
namespace test {

namespace {

// Reads the whole file and writes it back with the text added; a missing file starts empty. The
// setup functions below rely on this to add keys to files SystemSettings wrote whole.
void Append(const Sandbox& a, const std::string& logical, const std::string& text) {
    a.Write(logical, (a.Exists(logical) ? a.Read(logical) : std::string()) + text);
}

}  // namespace

// The pointers are stored, not copied, so the strings must outlive the record. Deny list and type
// are fixed whatever rw and ro hold.
VEXOSHARE ShareOf(const char* name, const char* path, const char* rw, const char* ro, const char* comment) {
    VEXOSHARE s{};
    s.szName = const_cast<char*>(name);
    s.szPath = const_cast<char*>(path);
    s.szComment = const_cast<char*>(comment);
    s.szRWList = const_cast<char*>(rw);
    s.szROList = const_cast<char*>(ro);
    s.szDenyList = const_cast<char*>("");
    s.fType = VEXO_SHARE_RO;
    s.fBrowseable = 1;
    return s;
}

// Fixed account lines written verbatim by AccountFiles into /etc/shadow and the smbpasswd file.
const char kAdminShadow[] = "admin:$1$zz$abcdefghijklmnopqrstuv:1:0:99999:7:::";
const char kAdminSmb[] =
    "admin:1024:CCCCCCCCCCCCCCCCCCCCCCCCCCCCCCCC:DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD:[U          ]:LCT-00000001:";
const char kGuestSmb[] =
    "guest:1025:NO PASSWORDXXXXXXXXXXXXXXXXXXXXX:NO PASSWORDXXXXXXXXXXXXXXXXXXXXX:[UX         ]:LCT-00000001:";

// which == 1 picks set one (Berlin, NTP on, MTU 9000, host source-nas, a PPPoE user); any other
// value picks set two.
void SystemSettings(const Sandbox& a, int which) {
    const bool one = which == 1;
    // Both zone files and the name table are written in either set, so the timezone name of
    // vexoinfo.conf and ZONE in the clock file always point at an existing file.
    a.Write("/usr/share/zoneinfo/Timezone/Berlin", "TZif-berlin");
    a.Write("/usr/share/zoneinfo/Timezone/Tokyo", "TZif-tokyo");
    a.Write("/usr/share/zoneinfo/Timezone/tztable", "Berlin=\"Berlin\"\nTokyo=\"Tokyo\"\n");
    a.Write("/etc/sysconfig/clock", one ? "ZONE=Timezone/Berlin\nUTC=true\nARC=false\n"
                                        : "ZONE=Timezone/Tokyo\nUTC=false\nARC=false\n");
    a.Write("/etc/crontab", "SHELL=/bin/sh\n");
    // Written whole: any keys there before are lost; the two appends below extend this same file.
    a.Write(SZF_VEXO_INFO,
            one ? "timezone=\"Berlin\"\nrun_ntpdate=\"yes\"\nntpdate_period=\"weekly\"\n"
                  "ntpdate_server=\"ntp1.example\"\nntpdate_server_backup=\"10.0.0.5\"\n"
                  "eventsmtp=\"mx.example\"\neventmail1=\"a@example.com\"\neventmail2=\"b@example.com\"\n"
                  "eventtest=\"yes\"\n"
                : "timezone=\"Tokyo\"\nrun_ntpdate=\"no\"\nntpdate_period=\"daily\"\n"
                  "ntpdate_server=\"old.example\"\nntpdate_server_backup=\"\"\n"
                  "eventsmtp=\"mx.old\"\neventmail1=\"old@example.com\"\neventmail2=\"\"\neventtest=\"no\"\n");
    Append(a, SZF_VEXO_INFO, one ? "codepage=\"850\"\ncodepage_apple=\"1850\"\nenableRCPower=\"yes\"\n"
                                 : "codepage=\"437\"\ncodepage_apple=\"1437\"\nenableRCPower=\"no\"\n");
    Append(a, SZF_VEXO_INFO, "runsamba=\"yes\"\nwins=\"manual\"\n");
    a.Write("/etc/sysconfig/network-scripts/ifcfg-eth0", "DEVICE=eth0\nBOOTPROTO=static\nIPADDR=192.168.1.10\n");
    a.Write("/dev/vexobios", "");
    // The defaults file is also written whole here; AccountFiles and ServiceSettings append to it,
    // which is why SystemSettings must run first.
    a.Write(SZF_VEXO_INFO_DEFAULTS, "supportMTU=\"yes\"\nsupportrcpower=\"yes\"\n");
    a.Write("/usr/vexo/etc/smb.conf", one ? "[global]\n\tsecurity = user\n\tworkgroup = OFFICE\n\twins server=10.0.0.5\n"
                                          : "[global]\n\tsecurity = user\n\tworkgroup = HOME\n");
    const std::string card = "eth0.flags=0x1043\neth0.addr=192.168.1.10\neth0.netmask=255.255.255.0\n"
                             "eth0.hwaddr=00:11:32:0a:0b:0c\neth0.speed=1000\n";
    // Only the MTU line differs between the sets. The ifconfig fake below rebuilds this file from
    // card with its third argument as the MTU, so "ifconfig eth0 mtu 1500" leaves eth0.mtu=1500.
    a.Write("/.sim/netif", card + (one ? "eth0.mtu=9000\n" : "eth0.mtu=1500\n"));
    a.Write("/.sim/hostname", one ? "source-nas" : "target");
    a.Write("/etc/sysconfig/network", one ? "HOSTNAME=source-nas\n" : "HOSTNAME=target\n");
    a.Write("/etc/hosts", "127.0.0.1 localhost\n");
    a.Write("/proc/net/dev", "Inter-| Receive | Transmit\n face |bytes packets|bytes packets\n"
                             "  eth0:  1 1 0 0 0 0 0 0  1 1 0 0 0 0 0 0\n");
    a.Write("/usr/vexo/etc/afpd.conf", one ? "nas1:AFPServer@Sales -tcp -ddp -uamlist uams_guest.so -nouservol\n"
                                           : "nas1:AFPServer@Sales -tcp -noddp -uamlist uams_guest.so -nouservol\n");
    // The interface takes the MTU it is given.
    a.ScriptTool("/sbin/ifconfig",
                 "{ printf %s " + vexo::ShellWord(card) + "; echo \"eth0.mtu=$3\"; } > " +
                         vexo::ShellWord(a.P("/.sim/netif")));
    a.Mkdir("/etc/ppp");
    // Set two has no USER line and empty secrets; the secrets file is written with mode 0600 in
    // both.
    a.Write("/etc/ppp/pppoe.conf", one ? "ETH=eth0\nUSER=dsl-user\n" : "ETH=eth0\n");
    a.Write("/etc/ppp/pap-secrets", one ? "dsl-user\t*\tdsl pass!\n" : "", 0600);
    // FakeTools, so starting or stopping PPPoE only logs the call.
    a.FakeTool("/usr/sbin/adsl-start");
    a.FakeTool("/usr/sbin/adsl-stop");
    // The same ps and grep as InstallPs, made through the sandbox; ps.out starts empty, so no
    // process is shown running.
    a.ScriptTool("/bin/grep", "PATH=/usr/bin:/bin exec grep \"$@\"");
    a.Write("/.sim/ps.out", "");
    a.ScriptTool("/bin/ps", "cat " + vexo::ShellWord(a.P("/.sim/ps.out")));
}

// Appends the limits to the defaults and writes passwd, shadow, smbpasswd and group whole.
// smb.conf is kept if SystemSettings wrote one, else a minimal global section is made; the USB
// share is appended either way, so calling this twice lists it twice.
void AccountFiles(const Sandbox& a, const std::string& maxaccounts) {
    Append(a, SZF_VEXO_INFO_DEFAULTS,
           "maxaccounts=\"" + maxaccounts +
                   "\"\nmaxgroups=\"10\"\nmaxshares=\"10\"\nsupportquota=\"yes\"\nsupportraid=\"yes\"\nmaxdisks=\"4\"\n");
    a.Write("/etc/passwd",
            "root:x:0:0::/root:/bin/sh\nadmin:x:1024:100:Admin:/:/bin/sh\nguest:x:1025:100::/:/bin/csh\n");
    a.Write("/etc/shadow", std::string("root:*:1:0:99999:7:::\n") + kAdminShadow + "\nguest::1:0:99999:7:::\n", 0600);
    a.Write(SZF_VEXO_SMBPASSWD, std::string(kAdminSmb) + "\n" + kGuestSmb + "\n", 0600);
    a.Write("/etc/group", "users:x:100:nobody,nobody\nstaff:x:50:nobody,nobody\n");
    if (!a.Exists("/usr/vexo/etc/smb.conf")) a.Write("/usr/vexo/etc/smb.conf", "[global]\n\tsecurity = user\n\tworkgroup = WG\n");
    Append(a, "/usr/vexo/etc/smb.conf", "[usbshare1]\n\tpath=/volumeUSB1/usbshare\n");
    a.Write("/etc/vexonetbkp.conf", "");
    // These scripts reset PATH and run the machine's tools, with no check that paths stay under
    // the root.
    for (const char* t : {"rm", "mv", "cp", "mkdir"})
        a.ScriptTool(std::string("/bin/") + t, std::string("PATH=/usr/bin:/bin exec ") + t + " \"$@\"");
    a.Mkdir("/volume1");
    a.Mkdir("/volume2");
    // Only md2 is mounted, so volume 2 is unmounted although /volume2 exists as a directory.
    a.Write("/proc/mounts", "/dev/root / ext3 rw 0 0\n/dev/md2 /volume1 ext3 rw 0 0\n");
    for (const char* md : {"md2", "md3"}) {
        a.Write(std::string("/dev/") + md, "");
        // Both arrays get the same simulated state and quotas switched on.
        a.Write(std::string("/.sim/md/") + md, "level=1\nraid_disks=1\nsize=1000\ndisk0=8 3 6\n");
        a.Write(std::string("/.sim/quota/") + md, "on=1\n");
    }
    a.Write("/dev/sda3", "");
}

// Order matters: SourceAccounts pairs alice, bob and carl with the quota limits 100.7, 0 and 2048
// by index.
const SourceUser kSourceUsers[3] = {{"alice", "alice pw"}, {"bob", "b0b!"}, {"carl", "c4rl:x"}};

// The Sandbox is unused: everything goes through the library's setters on the current root. Each
// ASSERT returns at its first failure, leaving the later records unwritten.
void SourceAccounts(const Sandbox&) {
    VEXOUSER u[] = {
        vexo::test::UserRecord(nullptr, "alice", "alice pw", "Alice A", "alice@example.com"),
        vexo::test::UserRecord(nullptr, "bob", "b0b!", nullptr, nullptr, 30000),
        vexo::test::UserRecord(nullptr, "carl", "c4rl:x", "Carl", nullptr),
    };
    ASSERT_EQ(VEXOUserSet(1, u, 3), 3);
    // Mutable arrays because the group setter takes char*; each list is the group's name, then its
    // members, ended by a null pointer.
    char team[] = "team", crew[] = "crew", alice[] = "alice", bob[] = "bob", carl[] = "carl";
    char* g1[] = {team, alice, bob, nullptr};
    char* g2[] = {crew, carl, nullptr};
    ASSERT_EQ(VEXOGroupSet(1, 1, nullptr, g1), 1);
    ASSERT_EQ(VEXOGroupSetDesc("team", "The team"), 0);
    ASSERT_EQ(VEXOGroupSet(1, 1, nullptr, g2), 1);
    ASSERT_EQ(VEXOGroupSetDesc("crew", "Night: crew"), 0);
    // Old's path /volume1/Older differs from its name, and Photos has an empty read-write list and
    // comment.
    VEXOSHARE s[] = {ShareOf("Docs", "/volume1/Docs", "alice,@team", "bob", "Papers"),
                     ShareOf("Photos", "/volume1/Photos", "", "carl", ""),
                     ShareOf("Old", "/volume1/Older", "bob", "", "kept")};
    for (const auto& x : s) ASSERT_EQ(VEXOShareSet(1, nullptr, &x), 1) << x.szName;
    // One fractional limit and one zero limit among the three.
    const float limits[] = {100.7f, 0.0f, 2048.0f};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(VEXOQuotaSet(kSourceUsers[i].name, "/dev/md2", &limits[i]), 0);
}


// Only appends, so it must follow SystemSettings. Set one also starts with ftpd running and adds
// the USB backup schedule.
void ServiceSettings(const Sandbox& a, int which) {
    const bool one = which == 1;
    Append(a, SZF_VEXO_INFO,
           one ? "runftpd=\"yes\"\nftpport=\"2121\"\nftpflowcontrol=\"yes\"\nftpmaxuploadrate=\"50\"\n"
                 "ftpmaxdownloadrate=\"60\"\nftpanonymouslogin=\"no\"\naddport=\"yes\"\nhttpport=\"8080\"\n"
                 "runphoto=\"yes\"\nalbumdefpublic=\"no\"\nrunweb=\"yes\"\nrunmysql=\"yes\"\nmaxshares=\"10\"\n"
                 "usbbkpshares=\"Photos,Docs\"\nstandbytimer=\"20\"\ndownload_enabled=\"yes\"\n"
                 "download_when=\"01:00-05:00\"\ndownload_order=\"user\"\ndownload_ul_rate=\"10\"\n"
                 "download_dl_rate=\"20\"\ndownload_start_port=\"6881\"\ndownload_end_port=\"6889\"\n"
                 "download_port_map_enabled=\"no\"\n"
               : "runftpd=\"no\"\nftpport=\"21\"\nftpflowcontrol=\"no\"\nftpmaxuploadrate=\"0\"\n"
                 "ftpmaxdownloadrate=\"0\"\nftpanonymouslogin=\"yes\"\naddport=\"no\"\nhttpport=\"80\"\n"
                 "runphoto=\"no\"\nalbumdefpublic=\"yes\"\nrunweb=\"no\"\nrunmysql=\"no\"\nmaxshares=\"10\"\n"
                 "usbbkpshares=\"\"\nstandbytimer=\"60\"\ndownload_enabled=\"no\"\n"
                 "download_when=\"02:00-03:00\"\ndownload_order=\"request\"\ndownload_ul_rate=\"1\"\n"
                 "download_dl_rate=\"2\"\ndownload_start_port=\"7000\"\ndownload_end_port=\"7001\"\n"
                 "download_port_map_enabled=\"yes\"\n");
    Append(a, SZF_VEXO_INFO, one ? "usbcopyfolder=\"Photos\"\n" : "usbcopyfolder=\"\"\n");
    Append(a, SZF_VEXO_INFO_DEFAULTS,
           "supportphoto=\"yes\"\nsupportweb=\"yes\"\nsupportmysql=\"yes\"\nsupportdcacheui=\"yes\"\nusbcopy=\"yes\"\n");
    // One ATA disk whose write cache is on in set 1.
    a.Write("/dev/sda", "");
    a.Write("/.sim/disk/sda", one ? "wcache=1\n" : "wcache=0\n");
    a.Mkdir("/sys/block/sda");
    // The earlier link is removed so a second call does not make symlink fail on an existing entry
    // and abort the ASSERT.
    unlink(a.P("/sys/block/sda/device").c_str());
    ASSERT_EQ(symlink("../../devices/ide0/0.0", a.P("/sys/block/sda/device").c_str()), 0);
    a.Write("/tmp/doingdefault.chk", "");  // no download scheduler to tell
    // Every script becomes a FakeTool; S99ftpd.sh is written again below as a script that logs the
    // same way and empties or fills ps.out, so start makes ftpd appear and stop removes it.
    for (const char* s : kServiceScripts) a.FakeTool(std::string("/usr/vexo/etc/rc.d/") + s);
    // The FTP server runs after its start script did, as the status getter sees it.
    const std::string ps = vexo::ShellWord(a.P("/.sim/ps.out"));
    a.ScriptTool("/usr/vexo/etc/rc.d/S99ftpd.sh",
                 "echo \"/usr/vexo/etc/rc.d/S99ftpd.sh $*\" >> " + vexo::ShellWord(a.P("/.sim/tools.log")) +
                         "\ncase \"$1\" in start) echo '100 ?        S      0:00 ftpd' > " + ps + ";; stop) : > " + ps +
                         ";; esac");
    // Samba's daemons and killall are faked so a service stop and start only logs the calls.
    for (const char* t : {"/usr/vexo/sbin/smbd", "/usr/vexo/sbin/nmbd", "/usr/bin/killall"}) a.FakeTool(t);
    // The starting process list follows runftpd: ftpd runs in set one, nothing in set two.
    a.Write("/.sim/ps.out", one ? "100 ?        S      0:00 ftpd\n" : "");
    if (one) {
        VEXOSCHEDULE s;
        // Zeroed first so members not set here are 0; snprintf truncates the command to the
        // field's size.
        memset(&s, 0, sizeof s);
        s.nWeekday = 62;
        s.nStartHour = 2;
        s.nEndHour = 2;
        s.nMinute = 40;
        snprintf(s.szCommand, sizeof s.szCommand, "%s", "/usr/vexo/bin/vexousbbkp");
        ASSERT_EQ(VEXOScheduleSet(&s), 0);
    }
}

// Each name gets a FakeTool under /usr/vexo/etc/rc.d in ServiceSettings; the count must stay 15 to
// match the header's declaration.
const char* const kServiceScripts[15] = {
    "S81atalk.sh", "S99ftpd.sh", "S86vexodms.sh", "S99iTunes.sh", "S66vexoindexd.sh", "S20pgsql.sh",
    "S21mysql.sh", "S25download.sh", "S97apache-user.sh", "S55lpd.sh", "S04crond.sh", "S77vexomkthumbd.sh",
    "S84rsyncd.sh", "S85vexonetbkpd.sh", "S95sshd.sh",
};

}  // namespace test
}  // namespace vexo
