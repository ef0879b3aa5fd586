// RSA signatures (PKCS #1 version 1.5) over bytes, with a digest chosen by its OpenSSL name.
#ifndef QM_RSA_H
#define QM_RSA_H

#include "QMOpenSSL.h"

#include <string>
#include <vector>

// The empty name gives SHA-256; a name OpenSSL does not know throws QMPlugin_Exception 17007.
QMOwnedMD DigestByName(const std::string& name);

// 17000 no memory stream over the key, 17001 no RSA private key readable with the password,
// 17003 the digest would not start or take the data, 17004 signing failed, 17007 unknown digest.
std::vector<char> SignRSA(const std::vector<unsigned char>& data, const std::string& privateKey,
                          const std::string& password, const std::string& digestName);
// True only when OpenSSL confirms the signature.  17000 no memory stream, 17002 no RSA public
// key, 17005 the digest would not start, 17006 it would not take the data, 17007 unknown digest.
bool VerifyRSA(const std::vector<unsigned char>& data, const std::string& publicKey, const std::vector<char>& signature,
               const std::string& digestName);

#endif  // QM_RSA_H
