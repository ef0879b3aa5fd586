// One MIME mail message as QM_SMTPSend composes it: recipients, sender,
// subject, the plug-in's own and the thread's extra headers, a plain-text and
// an HTML body and the attachments; and the body reader that hands libcurl the
// composed text while the transfer runs, reading attachment files in pieces so
// that a large file is never held in memory whole.
#ifndef QM_MAIL_MESSAGE_H
#define QM_MAIL_MESSAGE_H

#include "QMFileDescriptor.h"

#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/MessageHeader.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One pending attachment of a thread's list.
struct QMMailAttachment {
    std::string path;         // the file read when the mail is composed
    std::string contentType;  // its media type, checked to hold no line break
    std::string name;         // the file name the mail gives it
    bool owned = false;       // a file the plug-in wrote, removed when the list is cleared
};

// Error 43 of a header, address or media type that would break its line (or, for addresses, a 0
// byte that would cut it short), of a send without recipients and of an unusable session.
constexpr int kMailRefused = 43;

// The name and address of one mail address text: a bare address, or a display name followed by the
// address in angle brackets.  Throws QMPlugin_Exception(43) when the text holds CR, LF or a 0 byte.
Poco::Net::MailRecipient ParseMailRecipient(Poco::Net::MailRecipient::RecipientType type, const std::string& text);
std::string AngleBracketed(const std::string& text);

// RFC 2047 encoded words ("=?UTF-8?q?...?="), each at most 75 characters, none splitting a
// character, separated by `separator`; the first leaves room for `firstLineTaken` characters
// before it on its line (a header's name), so that no line is longer than 75.
std::string EncodedWords(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken = 0);
// A display name or parameter value as a header carries it: plain printable ASCII without quote
// or backslash in double quotes, anything else as encoded words.
std::string QuotedOrEncoded(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken = 0);

// The composed message, read front to back by libcurl.
class QMMailBody {
   public:
    void AppendText(const std::string& text);
    // The bytes of the open file `fd` (which the body then owns) in Base64, 76 characters a
    // line, each line ended by CR LF.
    void AppendBase64File(int fd);

    // libcurl's read function; the user data is the body.  A file that cannot be read aborts the
    // transfer, so a mail is never sent cut short.
    static std::size_t ReadCallback(char* destination, std::size_t size, std::size_t count, void* body) noexcept;
    // Up to `size` bytes; 0 at the end; CURL_READFUNC_ABORT when a file fails.
    std::size_t Read(char* destination, std::size_t size) noexcept;

   private:
    bool FillFromFile(int fd) noexcept;

    struct Segment {
        std::string text;
        std::size_t file = static_cast<std::size_t>(-1);  // index into files_, or none
    };
    std::vector<Segment> segments_;
    std::vector<std::unique_ptr<QMFileDescriptor>> files_;
    std::size_t current_ = 0;
    std::size_t offset_ = 0;
    std::vector<unsigned char> raw_;  // the file piece being read
    std::string encoded_;             // its Base64 lines
    bool failed_ = false;  // a file could not be read: the transfer is aborted
};

class QMMailMessage {
   public:
    // The To values in order, the sender text, the subject and both bodies (line ends become
    // CR LF).  Takes the thread's extra mail headers.  Throws QMPlugin_Exception(43) for an
    // address, subject or header that would break its line.
    QMMailMessage(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                  const std::string& text, const std::string& html);
    // Empties the thread's extra mail headers: they serve one message.
    ~QMMailMessage();
    QMMailMessage(const QMMailMessage&) = delete;
    QMMailMessage& operator=(const QMMailMessage&) = delete;

    void AddCc(const std::vector<std::string>& values);
    void AddBcc(const std::vector<std::string>& values);
    // An empty text leaves the header as it is.
    void SetReplyTo(const std::string& text);
    void SetAttachments(const std::vector<QMMailAttachment>& attachments);

    const std::string& Sender() const { return sender_; }
    // The address of every recipient, To, then Cc, then Bcc, trimmed of white space.
    std::vector<std::string> RecipientAddresses() const;
    // The whole message.  Every attachment is opened here: one that is missing throws
    // QMPlugin_Exception(2), one that cannot be opened the errno, one that is no regular file 38
    // (a FIFO is never waited on).
    QMMailBody Compose() const;

   private:
    void Build(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
               const std::string& text, const std::string& html);
    void AddRecipients(Poco::Net::MailRecipient::RecipientType type, const std::vector<std::string>& values);
    std::string RecipientHeader(Poco::Net::MailRecipient::RecipientType type) const;

    Poco::Net::MessageHeader headers_;
    std::vector<Poco::Net::MailRecipient> recipients_;
    std::string sender_;
    std::string text_;
    std::string html_;
    std::vector<QMMailAttachment> attachments_;
};

#endif  // QM_MAIL_MESSAGE_H
