/* Password hashes of the file-sharing password file: the LAN Manager hash
 * and the NT hash, with the MD4 digest and the DES block cipher they are
 * built from (the published algorithms, no outside library).
 *
 * Hash results are 16 raw bytes. On failure the output is left as it was
 * and the last-error code is set: 0x0D00 bad argument, 0x0100 buffer too
 * small, or the code of the Unicode service that failed. */
#ifndef VLIB_HASH_PW_H
#define VLIB_HASH_PW_H

#ifdef __cplusplus
extern "C" {
#endif

#define VLIB_PW_HASH_SIZE 16

/* MD4 of the UTF-16LE form of the password (its first 128 characters). */
int VLIBHashNTPassword(const char* szPassword, unsigned char* pOut, int cbOut);
/* DES of the LAN Manager constant under the upper-cased password in the
 * file-sharing code page (its first 14 bytes, zero padded). */
int VLIBHashLMPassword(const char* szPassword, unsigned char* pOut, int cbOut);

/* MD4 digest (RFC 1320) of cbData bytes into 16 bytes. */
void VLIBMD4Digest(const unsigned char* pData, int cbData, unsigned char* pOut);

/* One DES block: 8 bytes in, 8 bytes out, under a 7-byte key (56 key bits,
 * no parity). fEncrypt 1 encrypts, 0 decrypts. */
void VLIBDESCryptBlock(unsigned char* pOut, const unsigned char* pIn, const unsigned char* pKey7,
                       int fEncrypt);
/* 7 key bytes to the 8-byte DES form: each byte holds the next seven key
 * bits in its top bits and a zero parity bit. */
void VLIBDESExpandKey(const unsigned char* pKey7, unsigned char* pOut8);
/* DES on arrays of 64 entries, one bit (0 or 1) each, most significant bit
 * of each byte first. The key array is the 64-bit key with parity bits. */
void VLIBDESCryptBits(char* pOut, const char* pIn, const char* pKey, int fEncrypt);

#ifdef __cplusplus
}
#endif

#endif
