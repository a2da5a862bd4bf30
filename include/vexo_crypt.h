/* A small symmetric cipher that keeps recoverable passwords (such as the
 * network-backup password beside the accounts) out of plain sight in
 * configuration files: the three-rotor machine of the historical crypt(1)
 * command under a key built into the system. The same call enciphers and
 * deciphers; it hides text, it does not protect it from a determined reader.
 *
 * Every build that must read what another build (or another appliance)
 * wrote uses the same built-in key. */
#ifndef VEXO_CRYPT_H
#define VEXO_CRYPT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Transforms the bytes of szIn (up to its terminator) into the same
 * positions of szOut, which is zeroed first; strlen(szIn) must be below
 * cbOut. The result may contain zero bytes. 0, or -1. */
int VEXOStrCrypt(const char* szIn, char* szOut, int cbOut);

/* Transforms a whole file in place through a copy beside it that keeps the
 * file's mode and owner and is synced and renamed over it; a failure leaves
 * the file as it was and removes the copy. 0, or -1. */
int VEXOFileCrypt(const char* szPath);

#ifdef __cplusplus
}
#endif

#endif
