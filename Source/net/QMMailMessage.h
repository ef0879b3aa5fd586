// One MIME mail message as QM_SMTPSend composes it: recipients, sender,
// subject, the plug-in's own and the thread's extra headers, a plain-text and
// an HTML body and the attachments, composed into the body libcurl reads.
#ifndef QM_MAIL_MESSAGE_H
#define QM_MAIL_MESSAGE_H

#include "QMMailBody.h"
#include "QMMailHeaders.h"

#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/MessageHeader.h>

#include <string>
#include <vector>

// One pending attachment of a thread's list.
struct QMMailAttachment {
    std::string path;         // the file read when the mail is composed
    std::string contentType;  // its media type, checked to hold no line break
    std::string name;         // the file name the mail gives it
    bool owned = false;       // a file the plug-in wrote, removed when the list is cleared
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
