// AES text encryption, ciphers chosen by name, and XOR.
#ifndef QM_CIPHER_FUNCTIONS_H
#define QM_CIPHER_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_EncryptAES;
QMExternalFunction QM_DecryptAES;
// One body for QM_CipherEncrypt and QM_CipherDecrypt, branching on the id.
QMExternalFunction QM_CipherEncryptDecrypt;
QMExternalFunction QM_XOR;

#endif  // QM_CIPHER_FUNCTIONS_H
