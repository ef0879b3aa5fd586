// The header values of a mail: address texts read into a name and an address, and names,
// subjects and parameters written so that none breaks its line (quoted, RFC 2047 encoded words,
// folded at blanks).
#ifndef QM_MAIL_HEADERS_H
#define QM_MAIL_HEADERS_H

#include <Poco/Net/MailRecipient.h>

#include <cstddef>
#include <string>

// Error 43 of a header, address or media type that would break its line (or, for addresses, a 0
// byte that would cut it short), of a send without recipients and of an unusable session.
constexpr int kMailRefused = 43;

// No mail line may pass 998 characters.
constexpr std::size_t kLongestLine = 998;

// Throws QMPlugin_Exception(43) when the text holds a CR or LF.
void RefuseLineBreak(const std::string& text);

// The name and address of one mail address text: a bare address, or a display name followed by the
// address in angle brackets.  Throws QMPlugin_Exception(43) when the text holds CR, LF or a 0 byte.
Poco::Net::MailRecipient ParseMailRecipient(Poco::Net::MailRecipient::RecipientType type, const std::string& text);
std::string AngleBracketed(const std::string& text);
// A recipient as an address header shows it: the address, after the display name (quoted or
// encoded) in angle brackets when there is one.
std::string Mailbox(const Poco::Net::MailRecipient& recipient);
// The text without the white space (of the global locale) that begins and ends it.
std::string Trimmed(const std::string& text);

// RFC 2047 encoded words ("=?UTF-8?q?...?="), each at most 75 characters, none splitting a
// character, separated by `separator`; the first leaves room for `firstLineTaken` characters
// before it on its line (a header's name), so that no line is longer than 75.
std::string EncodedWords(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken = 0);
// A display name or parameter value as a header carries it: plain printable ASCII without quote
// or backslash in double quotes, anything else as encoded words.
std::string QuotedOrEncoded(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken = 0);
// Plain printable ASCII without quote or backslash: what may stand in double quotes as it is.
bool IsPlainPrintable(const std::string& text);
// Whether the text holds a control character or a byte beyond ASCII.
bool NeedsEncoding(const std::string& text);

// A header value folded before blanks, so that its lines keep to 78 characters wherever a blank
// allows it (unfolding gives the value back); "" when a line would still be longer than the 998
// characters a mail line may hold.  A break is made only before a blank that a character other
// than a blank follows, so that no line is blanks alone.  `firstLineTaken` characters (the
// header's name) stand before the value on its first line.
std::string FoldedAtBlanks(const std::string& value, std::size_t firstLineTaken);

#endif  // QM_MAIL_HEADERS_H
