// The error codes the plug-in records itself, one name each.  A failing function hands the
// calculation -1 and records one of these (or a passed-through number, below) for
// QM_GetLastError.
//
// Passed through unchanged, beside these: errno values of the system (2 a missing file, 13 a
// refused access, 17 a file that exists, 21 a folder, 22 an invalid argument, 28 a full disk,
// 38 a file that is not a regular one, ...), libcurl's result codes (6 a host that cannot be
// resolved, 7 no connection, 28 a time-out, 60 an unknown server key or certificate, 67 a refused
// login, 77 no CA bundle, ...), zlib's, libxml2's, PoDoFo's and POCO's own numbers, and the
// host's codes (8310 a failing SQL statement).
//
// Each line: the name, the code, what it means.  Keep the table in this form: the error
// reference is generated from it.
#ifndef QM_ERROR_CODES_H
#define QM_ERROR_CODES_H

namespace QMError {

// General
constexpr int kUnexpected = -1;             // any other unexpected failure
constexpr int kNotOnThisPlatform = 3;       // the function has no implementation on Linux
constexpr int kOutOfMemory = 7;             // memory ran out
constexpr int kMissingOutputPath = 102;     // an XSLT stylesheet was given without its output path
constexpr int kNotOneContainer = 413;       // not a container, or an SQL result that is not one container cell
constexpr int kXMLNotParsed = 718;          // the XML text does not parse (tidying)
constexpr int kFileChangedMeanwhile = 10000;  // the file changed while it was rewritten; the output was dropped
constexpr int kNotUTF8 = 10100;             // a text result, or a text read, is not valid UTF-8
constexpr int kZipExtraction = 10200;       // an archive entry could not be extracted
constexpr int kImageLibrary = 10300;        // the image library failed to read, convert or write
constexpr int kTimedOut = 12000;            // the time-out passed (system command, jq program)

// AES text encryption
constexpr int kAESKey = 14000;              // no key could be made from the password
constexpr int kAESVector = 14001;           // no initialisation vector could be made
constexpr int kAESFieldTooShort = 14004;    // the encrypted text's vector field is too short

// JPEG recompression and digests
constexpr int kJPEGHeader = 15000;          // the JPEG header cannot be read (digests: an unknown algorithm)
constexpr int kJPEGDecompressor = 15001;    // a JPEG decompressor cannot be made
constexpr int kJPEGDecompression = 15002;   // decompression failed
constexpr int kJPEGCompression = 15003;     // compression failed
constexpr int kJPEGCompressor = 15004;      // a JPEG compressor cannot be made

// RSA
constexpr int kRSAKeyText = 17000;          // the key text cannot be read
constexpr int kRSAPrivateKey = 17001;       // no usable private key
constexpr int kRSAPublicKey = 17002;        // no usable public key
constexpr int kRSASignStart = 17003;        // signing could not start or take the data
constexpr int kRSASign = 17004;             // the signature could not be made
constexpr int kRSAVerifyStart = 17005;      // verifying could not start
constexpr int kRSAVerifyData = 17006;       // verifying could not take the data
constexpr int kRSADigestName = 17007;       // an unknown digest name

// Named ciphers
constexpr int kCipherName = 17010;          // an unknown cipher, or one these functions cannot serve (AEAD)
constexpr int kEncryptStart = 17011;        // encryption could not start
constexpr int kEncryptUpdate = 17012;       // encryption failed on the data
constexpr int kEncryptFinal = 17013;        // encryption could not finish
constexpr int kDecryptStart = 17015;        // decryption could not start
constexpr int kDecryptUpdate = 17016;       // decryption failed on the data
constexpr int kDecryptFinal = 17017;        // decryption could not finish (a wrong key or padding)
constexpr int kCipherInputTooLarge = 17018;  // more data than a cipher call takes
constexpr int kCipherKey = 17019;           // a key the cipher cannot use (length, empty)
constexpr int kCipherVector = 17020;        // a vector of the wrong length

// AES text encryption: the passes
constexpr int kAESEncrypt = 14002;          // the text could not be encrypted
constexpr int kAESDecrypt = 14003;          // the text could not be decrypted

}  // namespace QMError

#endif  // QM_ERROR_CODES_H
