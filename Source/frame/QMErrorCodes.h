// The error codes the plug-in records itself, one name each.  A failing function hands the
// calculation -1 and records one of these (or a passed-through number, below) for
// QM_GetLastError.
//
// Passed through unchanged, beside these: errno values of the system (2 a missing file, 13 a
// refused access, 17 a file that exists, 21 a folder, 22 an invalid argument, 27 a file too large,
// 28 a full disk, 38 a file that is not a regular one, 84 bytes no encoding fits, ...), libcurl's
// result codes (6 a host that cannot be resolved, 7 no connection, 23 a download that cannot be
// written, 28 a time-out, 60 an unknown server key or certificate, 64 no TLS where it is required,
// 67 a refused login, 77 no CA bundle, ...), zlib's, libxml2's, PCRE2's, PoDoFo's and POCO's own
// numbers, and the host's codes (8310 a failing SQL statement).  Some of the codes below share
// their number with one of those: the function tells which is meant.
//
// Each line: the name, the code, what it means, then in brackets the functions that record it:
// "any" for every function (through the frame), "unavailable" for every function registered
// without a Linux body, or QM_ names.  A list too long for its line goes on in comment lines
// that start with "//   " and ends at its "]".  Keep the table in this form: the error reference
// (docs/errors.md of the build) is generated from it, and a test checks every name against the
// registration table.
#ifndef QM_ERROR_CODES_H
#define QM_ERROR_CODES_H

namespace QMError {

// General
constexpr int kUnexpected = -1;             // any other unexpected failure [any]
constexpr int kNotOnThisPlatform = 3;       // the function has no implementation on Linux (script steps: a host
                                            // older than interface version 57)
                                            // [unavailable, QM_ScriptStepInstall, QM_ScriptStepRemove,
                                            //   QM_ScriptStepPerform]
constexpr int kOutOfMemory = 7;             // memory ran out [any]
constexpr int kNoContainerData = 10;        // a container that holds only metadata, no data to read
                                            // [QM_ExportFieldContents, QM_FileReadText, QM_FileReplaceText,
                                            //   QM_ContainerCompress, QM_ContainerUncompress, QM_Gzip, QM_UnGzip,
                                            //   QM_ConvertContainer, QM_ContainerConvertImage, QM_JPEGRecompress,
                                            //   QM_Zip, QM_Unzip, QM_PDFAppend, QM_PDFPageCount, QM_PDFGetPages,
                                            //   QM_XSLT_Apply, QM_CipherEncrypt, QM_CipherDecrypt,
                                            //   QM_SignatureGenerateRSA, QM_SignatureVerifyRSA, QM_HTTP_PUTData,
                                            //   QM_FTP_Upload, QM_SMTPAddAttachment]
constexpr int kDuplicateEntryName = 12;     // two files given to QM_Zip share one name; the first went in [QM_Zip]
constexpr int kMissingOutputPath = 102;     // an XSLT stylesheet was given without its output path (JPEG
                                            // recompression: no bytes) [QM_XSLT_Apply, QM_JPEGRecompress]
constexpr int kNotOneContainer = 413;       // not a container, or an SQL result that is not one container cell
                                            // [QM_FileMakerSQL, QM_ContainerIsCompressed, QM_ConvertContainer,
                                            //   QM_ContainerConvertImage]
constexpr int kXMLNotParsed = 718;          // the XML text does not parse (tidying) [QM_XMLTidy]
constexpr int kFileChangedMeanwhile = 10000;  // the file changed while it was rewritten; the output was dropped
                                              // [QM_XMLStripInvalidCharacters]
constexpr int kNotUTF8 = 10100;             // a text result, or a text read, is not valid UTF-8
                                            // [QM_DebugInformation, QM_EvaluateJavaScript, QM_ExecuteSystemCommand,
                                            //   QM_FileReadText, QM_FileReplaceText, QM_ContainerUncompress,
                                            //   QM_XSLT_ApplyInMemory, QM_XPath, QM_JSON_jq, QM_RegularExpression,
                                            //   QM_DecryptAES, QM_HTTP_GET, QM_HTTP_DELETE, QM_HTTP_ResponseHeaders,
                                            //   QM_CurlTrace, QM_CurlGetInfo]
constexpr int kZipExtraction = 10200;       // an archive entry could not be extracted [QM_Unzip]
constexpr int kImageLibrary = 10300;        // the image library failed to read, convert or write
                                            // [QM_ContainerConvertImage]
constexpr int kTimedOut = 12000;            // the time-out passed (system command, jq program)
                                            // [QM_ExecuteSystemCommand, QM_JSON_jq]

// Transfers: HTTP, FTP, mail and libcurl options
constexpr int kURLPathRefused = 3;          // an FTP or SFTP path holding a line break or a 0 byte; nothing is
                                            // sent (libcurl's number for a bad URL) [QM_FTP_Delete]
constexpr int kUnknownCurlOption = 11;      // a libcurl option name that libcurl does not have [QM_CurlSetOption]
constexpr int kUploadSourceMissing = 17;    // the file to upload is missing, empty as a path or not a regular
                                            // file [QM_HTTP_PUTFile, QM_FTP_UploadFile]
constexpr int kLineBreakRefused = 43;       // a header, address, subject or content type that would break its
                                            // line, or a mail without recipients; nothing is stored or sent
                                            // (libcurl's number for a bad argument) [QM_HTTP_SetCustomHeader,
                                            //   QM_SMTPSetHeader, QM_SMTPAddAttachment, QM_SMTPSend]
constexpr int kCurlOptionNotSet = 401;      // a libcurl option to remove that is not set [QM_CurlSetOption]
constexpr int kCurlOptionRefused = 13000;   // a libcurl option that cannot be set this way (callbacks, data
                                            // pointers, lists, the URL) [QM_CurlSetOption]

// AES text encryption
constexpr int kAESKey = 14000;              // no key could be made from the password [QM_EncryptAES, QM_DecryptAES]
constexpr int kAESVector = 14001;           // no initialisation vector could be made, or the cipher could not
                                            // start [QM_EncryptAES, QM_DecryptAES]
constexpr int kAESEncrypt = 14002;          // encryption failed on the text [QM_EncryptAES]
constexpr int kAESDecrypt = 14003;          // decryption failed on the text [QM_DecryptAES]
constexpr int kAESFieldTooShort = 14004;    // the encrypted text's vector field is too short [QM_DecryptAES]

// JPEG recompression and digests
constexpr int kJPEGHeader = 15000;          // the JPEG header cannot be read (digests: an unknown algorithm)
                                            // [QM_JPEGRecompress, QM_MessageDigest]
constexpr int kJPEGDecompressor = 15001;    // a JPEG decompressor cannot be made [QM_JPEGRecompress]
constexpr int kJPEGDecompression = 15002;   // decompression failed [QM_JPEGRecompress]
constexpr int kJPEGCompression = 15003;     // compression failed [QM_JPEGRecompress]
constexpr int kJPEGCompressor = 15004;      // a JPEG compressor cannot be made [QM_JPEGRecompress]

// PDF documents: PoDoFo's own numbers, which these functions give on purpose
constexpr int kPDFTooManyObjects = 18;      // the file claims more objects than it can hold
                                            // [QM_PDFAppend, QM_PDFPageCount, QM_PDFGetPages]
constexpr int kPDFNestedTooDeeply = 21;     // objects nested too deeply to read
                                            // [QM_PDFAppend, QM_PDFPageCount, QM_PDFGetPages]
constexpr int kPDFEncryption = 50;          // an encryption that cannot be opened (a password, a method or a
                                            // cipher that is not at hand)
                                            // [QM_PDFAppend, QM_PDFPageCount, QM_PDFGetPages]

// RSA
constexpr int kRSAKeyText = 17000;          // the key text cannot be read
                                            // [QM_SignatureGenerateRSA, QM_SignatureVerifyRSA]
constexpr int kRSAPrivateKey = 17001;       // no usable private key [QM_SignatureGenerateRSA, QM_DecryptWithKey,
                                            //   QM_GetPublicKey, QM_CreateKeyPair]
constexpr int kRSAPublicKey = 17002;        // no usable public key [QM_SignatureVerifyRSA, QM_EncryptWithKey]
constexpr int kRSASignStart = 17003;        // signing could not start or take the data [QM_SignatureGenerateRSA]
constexpr int kRSASign = 17004;             // the signature could not be made [QM_SignatureGenerateRSA]
constexpr int kRSAVerifyStart = 17005;      // verifying could not start [QM_SignatureVerifyRSA]
constexpr int kRSAVerifyData = 17006;       // verifying could not take the data [QM_SignatureVerifyRSA]
constexpr int kRSADigestName = 17007;       // an unknown digest name [QM_SignatureGenerateRSA, QM_SignatureVerifyRSA]

// Named ciphers
constexpr int kCipherName = 17010;          // an unknown cipher, or one these functions cannot serve (AEAD)
                                            // [QM_CipherEncrypt, QM_CipherDecrypt]
constexpr int kEncryptStart = 17011;        // encryption could not start [QM_CipherEncrypt]
constexpr int kEncryptUpdate = 17012;       // encryption failed on the data [QM_CipherEncrypt]
constexpr int kEncryptFinal = 17013;        // encryption could not finish (no whole blocks without padding)
                                            // [QM_CipherEncrypt]
constexpr int kDecryptStart = 17015;        // decryption could not start [QM_CipherDecrypt]
constexpr int kDecryptUpdate = 17016;       // decryption failed on the data [QM_CipherDecrypt]
constexpr int kDecryptFinal = 17017;        // decryption could not finish (a wrong key or padding) [QM_CipherDecrypt]
constexpr int kCipherInputTooLarge = 17018;  // more data than a cipher call takes [QM_CipherEncrypt, QM_CipherDecrypt]
constexpr int kCipherKey = 17019;           // a key the cipher cannot use (length, empty)
                                            // [QM_CipherEncrypt, QM_CipherDecrypt]
constexpr int kCipherVector = 17020;        // a vector of the wrong length [QM_CipherEncrypt, QM_CipherDecrypt]

}  // namespace QMError

#endif  // QM_ERROR_CODES_H
