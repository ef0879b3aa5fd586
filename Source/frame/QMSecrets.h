// Masking of credentials in every text the plug-in reports (debug report,
// transfer trace, transfer information).
#ifndef QM_SECRETS_H
#define QM_SECRETS_H

#include <cstddef>
#include <string>

// Counting UTF-8 characters: five or more keep their first two and last two characters and every
// character between becomes "*"; one to four become that many "*"; an empty secret stays empty.
std::string MaskSecret(const std::string& secret);

// Every "scheme://user:password@" in `text` with its password masked by MaskSecret.
std::string MaskAddressPasswords(const std::string& text);

// Whether a header of this name carries credentials (Authorization, Proxy-Authorization, Cookie;
// names compared ignoring case), so that reports show its value masked.
bool IsCredentialHeader(const std::string& name);

// A block of header or command lines with the values of the credential headers,
// an FTP PASS command's password and the initial response of an AUTH command masked (names
// compared ignoring case), and the passwords of addresses masked.
std::string MaskCredentialHeaders(const char* data, std::size_t size);

#endif  // QM_SECRETS_H
