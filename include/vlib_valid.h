/* Validators of names and addresses, address converters, text helpers, the
 * domain controller's address and password check, and the connection count.
 *
 * Validators answer 1 (valid) or 0. Address validators set VLIB_ERR_BAD_IPV4
 * on invalid input; several write a valid address back over the text in its
 * normal "%d.%d.%d.%d" form, which may be longer than what was given
 * ("1.2..3" becomes "1.2.0.3"): such a text must sit in a buffer of at least
 * 16 bytes.
 */
#ifndef VLIB_VALID_H
#define VLIB_VALID_H

#ifdef __cplusplus
extern "C" {
#endif

#define SZF_VLIB_PDC_IP      "/usr/vexo/etc/private/pdc_ip"
#define SZF_VLIB_NET_TOOL    "/usr/local/bin/net"

/* Name limits, in characters (Unicode code points). */
#define VLIB_USERNAME_MAX    64
#define VLIB_GROUPNAME_MAX   15
#define VLIB_SHARENAME_MAX   32

int BlVLIBIsEmail(const char* szText);
int BlVLIBIsEmailDotAtom(const char* szText);
int BlVLIBIsEmailAtom(const char* szText);

/* Parses four numbers (automatic base) separated by "."; returns how many
 * were read: 4 on success, fewer with VLIB_ERR_BAD_IPV4. */
int VLIBIPv4Parse(const char* szText, int rgNum[4]);
int BlVLIBIsHostIP(char* szText);
/* Strict dotted IPv4: four decimal numbers 0..255 of one to three digits
 * (no leading zero but "0" itself) joined by "." and nothing else. Nothing
 * is rewritten; VLIB_ERR_BAD_IPV4 when refused. */
int BlVLIBIsDottedIPv4(const char* szText);
int VLIBNetmaskPrefixLen(const int rgNum[4]);
int BlVLIBIsNetmask(char* szText);
int BlVLIBIsNetworkAddr(char* szAddr, const char* szMask);
/* "address/netmask" <-> "network/prefix"; the result (32 bytes) goes to
 * szOut, or over szText when szOut is NULL. 0, or -1 with VLIB_ERR_BAD_PARAM
 * or VLIB_ERR_BAD_IPV4. */
int VLIBIPv4MaskToCIDR(char* szText, char* szOut);
int VLIBIPv4CIDRToMask(char* szText, char* szOut);

/* One RFC 1123 label: 1..63 letters, digits and inner hyphens. The
 * appliance's own host name is one such label. */
int BlVLIBIsHostName(const char* szName);
/* A DNS name of a peer (time or mail server): labels as above joined by ".",
 * at most 253 characters, the last label not all digits. */
int BlVLIBIsDnsName(const char* szName);
/* A server given by the user: a DNS name or a strict dotted IPv4 address. */
int BlVLIBIsServerName(const char* szName);
/* The kernel's form of an interface name: 1..15 bytes of letters, digits,
 * ".", "_" and "-", not beginning with "-", not "." or "..". */
int BlVLIBIsIfName(const char* szName);

int BlVLIBIsUserName(const char* szName);
int BlVLIBIsGroupName(const char* szName);
int BlVLIBIsShareName(const char* szName);
int BlVLIBIsPlainName(const char* szName);
int BlVLIBIsIdentifier(const char* szText);

/* Latin-1 character entities (nbsp .. yuml) become their byte, in place. */
int VLIBHtmlEntityDecode(char* szText);
int VLIBStrBackslashEscape(const char* szText, char* szOut, int cbOut);

int BlVLIBIsPPCModel(void);
int BlVLIBFileIsRegular(const char* szPath);

/* szOut must hold 16 bytes. 1, or -1 with the error code set. */
int VLIBGetPDCAddress(char* szOut);
int BlVLIBNetRpcUserCheck(const char* szUser, const char* szPassword);

int VLIBGetConnectionCount(int* pCount);
int VLIBCheckConnectionLimit(int timeout, int blAdding);

void VLIBPrintBanner(void);

/* A share directory on a data volume: "/volume<N>/" (N 1..4) and one or more
 * components; no empty, "." or ".." component, no control character. */
int BlVLIBIsSharePath(const char* szPath);
/* A workgroup name: 1..15 bytes, no control character, none of
 * " / \ [ ] : | < > + = ; , * ? and no blank at either end. */
int BlVLIBIsWorkgroupName(const char* szName);
/* An AppleTalk zone: 1..32 bytes, no double quote or control character. */
int BlVLIBIsAppleZone(const char* szZone);

#ifdef __cplusplus
}
#endif

#endif
