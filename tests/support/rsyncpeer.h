// A real rsync daemon on 127.0.0.1 for the network-backup tests, and the
// client that reaches it: both are the machine's rsync behind the sandbox's
// guarded host-tool wrapper, so every path they are given lies under the
// sandbox root.
#ifndef VEXO_TEST_RSYNCPEER_H
#define VEXO_TEST_RSYNCPEER_H

#include <sys/types.h>

#include <string>

#include "sandbox.h"

namespace vexo {
namespace test {

class RsyncPeer {
public:
    explicit RsyncPeer(const Sandbox& sb) : sb_(sb) {}
    ~RsyncPeer() { Stop(); }
    RsyncPeer(const RsyncPeer&) = delete;
    RsyncPeer& operator=(const RsyncPeer&) = delete;

    // Serves `conf` (the daemon's configuration, physical paths) on a free
    // loopback port, one daemon in inetd form per connection, and points
    // the simulated port 873 at it. The bare "rsync" of the sandbox becomes
    // a client that logs its arguments to the tool log like a fake tool and
    // connects to that port. False (reason in error()) when it cannot.
    bool Start(const std::string& conf);
    void Stop();
    int port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    const Sandbox& sb_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

}  // namespace test
}  // namespace vexo

#endif
