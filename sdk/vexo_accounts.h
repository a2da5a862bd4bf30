// Local account lookups for a call that makes many: /etc/passwd and
// /etc/group are each read once, on the first lookup that needs them, and
// every answer is the one PpwVLIBGetLocalPwNam or VLIBGetLocalGrNameR would
// give over the same files (results, codes and the filled entry).
#ifndef VEXO_SDK_ACCOUNTS_H
#define VEXO_SDK_ACCOUNTS_H

#include <grp.h>
#include <pwd.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "vlib_section_internal.h"

namespace vexo {

class LocalAccounts {
public:
    // As PpwVLIBGetLocalPwNam (the same static entry is filled).
    struct passwd* PwNam(const char* szName);
    // PwNam(name) != NULL, without filling the entry (name holds no NUL).
    bool IsUser(std::string_view name);
    // As VLIBGetLocalGrNameR.
    int GrNameR(const char* szName, struct group* pGroup, int cbGroup, int* pcbNeeded);

private:
    PrefixLineIndex passwd_, group_;
    bool passwdRead_ = false, groupRead_ = false;
};

// The file-sharing server's connection listing run once for a call that
// looks up many users: every process line, whatever its user.
void SmbProcessListing(std::string* text);
// What VEXOGetUserConnOfSmb gives for one user (arguments as checked there)
// from a listing: the user's process ids joined by ",", cut to cbOut. 0, or
// -1 on failure.
int UserConnsIn(const std::string& listing, const char* szUser, unsigned int mode, char* szOut, int cbOut);

// One account transaction (outermost scope counts): while it is open,
// /etc/passwd is read once and every name is upper-cased once, however many
// of its steps read the file or compare the names.
class AccountCall {
public:
    AccountCall();
    ~AccountCall();
    AccountCall(const AccountCall&) = delete;
    AccountCall& operator=(const AccountCall&) = delete;
    struct CallReads;

private:
    std::unique_ptr<CallReads> reads_;  // the outermost scope's
};
// The bytes of /etc/passwd: read now, or within a transaction at its first
// read. false when the file cannot be opened; *readError when reading
// stopped before the end (what was read is kept).
bool PasswdText(std::string* text, bool* readError);
// The same bytes without a copy: within a transaction a view of its read,
// else of *own, which receives the file.
bool PasswdView(std::string* own, std::string_view* text, bool* readError);
// The upper-cased form of a name (vexo::UpperName), remembered within a
// transaction.
bool CallUpper(const char* name, std::string* out);

}  // namespace vexo

#endif
