// The checks the settings setters apply to their values, shared with the
// configuration import so a backup block is checked whole before its first
// setter runs. Each is a plain predicate: no log line, no error code.
#ifndef VEXO_SDK_SETCHECK_H
#define VEXO_SDK_SETCHECK_H

#include "vexo_time.h"

namespace vexo {
namespace check {

// NTP servers (empty, or a host name / dotted IPv4 within the field), the
// period (letters and digits) and a server when synchronisation is on.
bool NtpConf(const VEXONTPCONF& conf);
// A key of the zone table whose zone file exists.
bool Zone(const char* zone);
// Decimal MTU within the interface's range.
bool Mtu(const char* value);
// Code page index as the language setter takes it.
bool CodePage(unsigned index);
// Event mail sending settings: each empty or a server name / mail address.
bool MailSending(const char* server, const char* mail1, const char* mail2);
// PPPoE account texts as they go into pppoe.conf and pap-secrets.
bool PppAccount(const char* user, const char* password);

}  // namespace check
}  // namespace vexo

#endif
