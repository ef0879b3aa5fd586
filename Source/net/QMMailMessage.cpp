#include "QMMailMessage.h"

#include "QMCurl.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMTransferState.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/QuotedPrintableEncoder.h>
#include <Poco/Timestamp.h>

#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <sstream>

namespace {

const char kMailer[] = " ( 05000002 )";
const char kTextType[] = "text/plain; charset=\"utf-8\"";
const char kHtmlType[] = "text/html; charset=\"utf-8\"";

// Every LF becomes CR, then every CR becomes CR LF: the host's CR line ends and LF line ends
// both end up as mail line ends.
std::string MailLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string QuotedPrintable(const std::string& text) {
    // POCO's encoder drops the blanks and tabs that end the text, so they are written here,
    // encoded, after a soft line break and 25 to a line.
    std::string::size_type kept = text.find_last_not_of(" \t");
    kept = kept == std::string::npos ? 0 : kept + 1;
    std::ostringstream out;
    Poco::Net::QuotedPrintableEncoder encoder(out);
    encoder.write(text.data(), static_cast<std::streamsize>(kept));
    encoder.close();
    std::string encoded = out.str();
    for (std::string::size_type i = kept; i < text.size(); ++i) {
        if ((i - kept) % 25 == 0) encoded += "=\r\n";
        encoded += text[i] == ' ' ? "=20" : "=09";
    }
    return encoded;
}

// A boundary that starts with "=_" never occurs in quoted-printable or Base64 text.
std::string NewBoundary() { return "=_quillmate" + RandomSuffix() + RandomSuffix(); }

void AppendHeaders(std::string& out, const Poco::Net::MessageHeader& headers) {
    for (const auto& header : headers) out += header.first + ": " + header.second + "\r\n";
}

std::string PartHeaders(const std::string& type, const std::string& encoding, const std::string& disposition) {
    return "Content-Type: " + type + "\r\nContent-Transfer-Encoding: " + encoding +
           "\r\nContent-Disposition: " + disposition + "\r\n\r\n";
}

}  // namespace

QMMailMessage::QMMailMessage(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                             const std::string& text, const std::string& html) {
    try {
        Build(from, to, subject, text, html);
    } catch (...) {
        g_smtp_headers.clear();  // as the message would on its end
        throw;
    }
}

void QMMailMessage::Build(const std::string& from, const std::vector<std::string>& to, const std::string& subject,
                          const std::string& text, const std::string& html) {
    AddRecipients(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, to);
    // The sender's display name is encoded like every other; its address stays as written.
    const Poco::Net::MailRecipient sender = ParseMailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, from);
    sender_ = from;
    headers_.set("Date", Poco::DateTimeFormatter::format(Poco::Timestamp(), "%w, %e %b %Y %H:%M:%S %Z"));
    headers_.set("From", Mailbox(sender));
    RefuseLineBreak(subject);
    // A plain subject stays as it is, folded at its blanks; one that no blank lets fold is
    // encoded, as encoded words fold anywhere.
    const std::string folded = NeedsEncoding(subject) ? std::string() : FoldedAtBlanks(subject, 9);
    headers_.set("Subject", folded.empty() && !subject.empty() ? EncodedWords(subject, "\r\n ", 9) : folded);
    text_ = MailLineEnds(text);
    html_ = MailLineEnds(html);
    headers_.set("Mime-Version", "1.0");
    headers_.set("X-Mailer", std::string(kUserAgent) + kMailer);
    for (const auto& header : g_smtp_headers) {
        if (header.first.empty()) continue;
        RefuseLineBreak(header.first);
        RefuseLineBreak(header.second);
        // Folded at its blanks where it is long; one that cannot fold is left as it is.
        const std::string folded = FoldedAtBlanks(header.second, header.first.size() + 2);
        headers_.set(header.first, folded.empty() ? header.second : folded);
    }
}

QMMailMessage::~QMMailMessage() { g_smtp_headers.clear(); }

void QMMailMessage::AddRecipients(Poco::Net::MailRecipient::RecipientType type, const std::vector<std::string>& values) {
    for (const std::string& value : values) recipients_.push_back(ParseMailRecipient(type, value));
}

void QMMailMessage::AddCc(const std::vector<std::string>& values) {
    AddRecipients(Poco::Net::MailRecipient::CC_RECIPIENT, values);
}

void QMMailMessage::AddBcc(const std::vector<std::string>& values) {
    AddRecipients(Poco::Net::MailRecipient::BCC_RECIPIENT, values);
}

void QMMailMessage::SetReplyTo(const std::string& text) {
    if (text.empty()) return;
    const Poco::Net::MailRecipient replyTo = ParseMailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, text);
    headers_.set("Reply-To", Mailbox(replyTo));
}

void QMMailMessage::SetAttachments(const std::vector<QMMailAttachment>& attachments) { attachments_ = attachments; }

std::vector<std::string> QMMailMessage::RecipientAddresses() const {
    std::vector<std::string> addresses;
    for (const auto type : {Poco::Net::MailRecipient::PRIMARY_RECIPIENT, Poco::Net::MailRecipient::CC_RECIPIENT,
                            Poco::Net::MailRecipient::BCC_RECIPIENT}) {
        for (const auto& recipient : recipients_) {
            if (recipient.getType() == type) addresses.push_back(Trimmed(recipient.getAddress()));
        }
    }
    return addresses;
}

std::string QMMailMessage::RecipientHeader(Poco::Net::MailRecipient::RecipientType type) const {
    std::string header;
    for (const auto& recipient : recipients_) {
        if (recipient.getType() != type) continue;
        if (!header.empty()) header += ",\r\n ";
        header += Mailbox(recipient);
    }
    return header;
}

QMMailBody QMMailMessage::Compose() const {
    // Every attachment is opened before anything is written, so that one missing file sends
    // nothing.  Only regular files are taken, opened without waiting (a FIFO never blocks).
    std::vector<std::unique_ptr<QMFileDescriptor>> files;
    for (const QMMailAttachment& attachment : attachments_) {
        auto file = std::make_unique<QMFileDescriptor>();
        const int opened = OpenRegularFile(attachment.path, *file);
        if (opened == ENOENT || opened == ENOTDIR) throw QMPlugin_Exception(2);
        if (opened != 0) throw QMPlugin_Exception(opened);
        files.push_back(std::move(file));
    }

    Poco::Net::MessageHeader headers = headers_;
    // The body's own structure decides these: a second Content-Type would break it.
    headers.erase("Content-Type");
    headers.erase("Content-Transfer-Encoding");
    const std::string to = RecipientHeader(Poco::Net::MailRecipient::PRIMARY_RECIPIENT);
    const std::string cc = RecipientHeader(Poco::Net::MailRecipient::CC_RECIPIENT);
    if (!to.empty()) headers.set("To", to);
    if (!cc.empty()) headers.set("CC", cc);

    const bool both = !text_.empty() && !html_.empty();
    const bool multipart = both || !attachments_.empty();
    QMMailBody body;
    std::string out;
    AppendHeaders(out, headers);
    if (!multipart) {
        const bool html = !html_.empty();
        out += std::string("Content-Type: ") + (html ? kHtmlType : kTextType) +
               "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
        out += QuotedPrintable(html ? html_ : text_);
        body.AppendText(out);
        return body;
    }
    const std::string boundary = NewBoundary();
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    if (both) {
        const std::string inner = NewBoundary();
        out += "--" + boundary + "\r\n";
        out += PartHeaders("multipart/alternative; boundary=\"" + inner + "\"", "8bit", "inline");
        out += "--" + inner + "\r\n" + PartHeaders(kTextType, "quoted-printable", "inline") + QuotedPrintable(text_);
        out += "\r\n--" + inner + "\r\n" + PartHeaders(kHtmlType, "quoted-printable", "inline") + QuotedPrintable(html_);
        out += "\r\n--" + inner + "--\r\n\r\n";
    } else if (!text_.empty() || !html_.empty()) {
        const bool html = !html_.empty();
        out += "--" + boundary + "\r\n" + PartHeaders(html ? kHtmlType : kTextType, "quoted-printable", "inline");
        out += QuotedPrintable(html ? html_ : text_) + "\r\n";
    }
    for (std::size_t i = 0; i < attachments_.size(); ++i) {
        const QMMailAttachment& attachment = attachments_[i];
        // A parameter's encoded words stand in its quotes, as mail programs read them, folded
        // between words; a plain name stays plain while its line keeps to the longest a mail
        // line may be.
        const std::string typeLine = "Content-Type: " + attachment.contentType + "; name=\"";
        const std::string name =
            IsPlainPrintable(attachment.name) && typeLine.size() + attachment.name.size() + 1 <= kLongestLine
                ? "\"" + attachment.name + "\""
                : "\"" + EncodedWords(attachment.name, "\r\n ", typeLine.size()) + "\"";
        out += "--" + boundary + "\r\n";
        out += PartHeaders(attachment.contentType + "; name=" + name, "base64", "attachment; filename=" + name);
        body.AppendText(out);
        out.clear();
        struct stat status {};
        const bool empty = ::fstat(files[i]->get(), &status) == 0 && status.st_size == 0;
        body.AppendBase64File(files[i]->Release());
        // An empty part still ends its header block before the next boundary's line break.
        if (empty) out += "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    body.AppendText(out);
    return body;
}
