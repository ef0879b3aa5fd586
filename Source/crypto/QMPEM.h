// Reading PEM key texts.  No read ever asks for a pass phrase on a terminal: an encrypted key
// is opened only with the password the caller gave, and fails at once without it.
#ifndef QM_PEM_H
#define QM_PEM_H

#include "QMOpenSSL.h"

#include <string>

// Key texts from FileMaker fields end their lines with CR; CR LF and CR both become LF.
std::string KeyTextWithLFLines(const std::string& text);

// OpenSSL's pass-phrase callback; `userData` points to the password as a std::string.  Copies a
// password of 1 to `size` bytes (no terminating zero) and answers its length; otherwise 0,
// which fails the reading of an encrypted key.
int PEMPasswordCallback(char* buffer, int size, int rwflag, void* userData);

// An RSA private key (PKCS #1 or PKCS #8, plain or encrypted) read with the password; null
// when the text holds none.  Throws QMPlugin_Exception `noStreamCode` when no memory stream
// can be made over the text.
QMOwnedKey ReadRSAPrivateKey(const std::string& pem, const std::string& password, int noStreamCode);
// An RSA public key, PKCS #1 or SubjectPublicKeyInfo; null when the text holds none.
QMOwnedKey ReadRSAPublicKey(const std::string& pem, int noStreamCode);

#endif  // QM_PEM_H
