// RSA signatures, RSA encryption with a key, and RSA key pairs.
#ifndef QM_RSA_FUNCTIONS_H
#define QM_RSA_FUNCTIONS_H

#include "QMFrame.h"

QMExternalFunction QM_SignatureGenerateRSA;
QMExternalFunction QM_SignatureVerifyRSA;
QMExternalFunction QM_EncryptWithKey;
QMExternalFunction QM_DecryptWithKey;
QMExternalFunction QM_CreateKeyPair;
QMExternalFunction QM_GetPublicKey;

#endif  // QM_RSA_FUNCTIONS_H
