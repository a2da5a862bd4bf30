// The file-sharing server's own configuration parser as a peer: runs
// `testparm -s` on a written smb.conf (Debian package samba-common-bin).
#ifndef VEXO_TEST_TESTPARM_H
#define VEXO_TEST_TESTPARM_H

#include <string>
#include <vector>

namespace vexo {
namespace test {

// The share sections testparm loads from the file at `physConf`, sorted;
// `complaint` gets every line it reported beyond the usual banner (empty
// when it loaded the file cleanly).
std::vector<std::string> TestparmShares(const std::string& physConf, std::string* complaint);

}  // namespace test
}  // namespace vexo

#endif
