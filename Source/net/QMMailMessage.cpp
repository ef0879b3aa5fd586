#include "QMMailMessage.h"

#include "QMCurl.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMTransferState.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/QuotedPrintableEncoder.h>
#include <Poco/Timestamp.h>

#include <curl/curl.h>
#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <locale>
#include <sstream>

namespace {

const char kMailer[] = " ( 05000002 )";
// "Reply-To: ", the longest header name an address follows on its line.
constexpr std::size_t kLongestHeaderName = 10;
// Header lines are folded to 78 characters where they can be; no mail line may pass 998.
constexpr std::size_t kFoldedLine = 78;
constexpr std::size_t kLongestLine = 998;
const char kTextType[] = "text/plain; charset=\"utf-8\"";
const char kHtmlType[] = "text/html; charset=\"utf-8\"";
// 57 bytes make one Base64 line of 76 characters; a file is read 1024 lines at a time.
constexpr std::size_t kLineBytes = 57;
constexpr std::size_t kPieceBytes = kLineBytes * 1024;

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void RefuseLineBreak(const std::string& text) {
    if (HasLineBreak(text)) throw QMPlugin_Exception(kMailRefused);
}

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

// A header value folded before blanks, so that its lines keep to 78 characters wherever a blank
// allows it (unfolding gives the value back); "" when a line would still be longer than the 998
// characters a mail line may hold.  A break is made only before a blank that a character other
// than a blank follows, so that no line is blanks alone.
std::string FoldedAtBlanks(const std::string& value, std::size_t firstLineTaken) {
    std::string out;
    std::size_t line = firstLineTaken;
    for (std::string::size_type at = 0; at < value.size();) {
        std::string::size_type next = value.find(' ', at + 1);
        if (next == std::string::npos) next = value.size();
        const std::size_t length = next - at;
        if (at > 0 && length > 1 && line + length > kFoldedLine) {
            out += "\r\n";
            line = 0;
        }
        out.append(value, at, length);
        line += length;
        if (line > kLongestLine) return std::string();
        at = next;
    }
    return out;
}

// Letters, digits and the few signs RFC 2047 lets stand in a phrase; a blank is written "_".
bool StandsForItself(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
           c == '+' || c == '-' || c == '/';
}

bool IsPlainPrintable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
    });
}

bool NeedsEncoding(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        return u < 0x20 || u >= 0x7F;
    });
}

std::string Trimmed(const std::string& text) {
    const std::locale locale;
    std::string::size_type begin = 0;
    std::string::size_type end = text.size();
    while (begin < end && std::isspace(text[begin], locale)) ++begin;
    while (end > begin && std::isspace(text[end - 1], locale)) --end;
    return text.substr(begin, end - begin);
}

std::string Mailbox(const Poco::Net::MailRecipient& recipient) {
    if (recipient.getRealName().empty()) return recipient.getAddress();
    return QuotedOrEncoded(recipient.getRealName(), "\r\n ", kLongestHeaderName) + " <" + recipient.getAddress() + ">";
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

Poco::Net::MailRecipient ParseMailRecipient(Poco::Net::MailRecipient::RecipientType type, const std::string& text) {
    // A line break would let the text write header lines or SMTP commands of its own.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) throw QMPlugin_Exception(kMailRefused);
    Poco::Net::MailRecipient recipient;
    recipient.setType(type);
    const std::string::size_type open = text.find('<');
    if (open == std::string::npos) {
        recipient.setAddress(text);
        return recipient;
    }
    recipient.setRealName(Trimmed(text.substr(0, open)));
    const std::string::size_type close = text.find('>');
    if (close == std::string::npos || close < open) {
        recipient.setAddress(text.substr(open + 1));
    } else {
        recipient.setAddress(text.substr(open + 1, close - open - 1));
    }
    return recipient;
}

std::string AngleBracketed(const std::string& text) { return "<" + text + ">"; }

std::string EncodedWords(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken) {
    static const char kOpen[] = "=?UTF-8?q?";
    static const char kHex[] = "0123456789ABCDEF";
    // 75 characters at most, of which the frame takes 12.
    const std::size_t room = 75 - (sizeof kOpen - 1) - 2;
    // At least one character of the longest form (four bytes, 12 characters) fits any word.
    std::size_t firstRoom = room - std::min(firstLineTaken, room - 12);
    std::string out;
    std::string word;
    std::string character;
    const auto flush = [&]() {
        if (word.empty()) return;
        if (!out.empty()) out += separator;
        out += kOpen + word + "?=";
        word.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // One character: a byte and the continuation bytes after it.
        std::size_t end = i + 1;
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80 && end - i < 4) ++end;
        character.clear();
        for (std::size_t k = i; k < end; ++k) {
            const unsigned char c = static_cast<unsigned char>(utf8[k]);
            if (c == ' ') {
                character += '_';
            } else if (StandsForItself(c)) {
                character += static_cast<char>(c);
            } else {
                character += '=';
                character += kHex[c >> 4];
                character += kHex[c & 0xF];
            }
        }
        if (word.size() + character.size() > (out.empty() ? firstRoom : room)) flush();
        word += character;
        i = end;
    }
    flush();
    return out;
}

std::string QuotedOrEncoded(const std::string& utf8, const std::string& separator, std::size_t firstLineTaken) {
    if (IsPlainPrintable(utf8)) return "\"" + utf8 + "\"";
    return EncodedWords(utf8, separator, firstLineTaken);
}

void QMMailBody::AppendText(const std::string& text) {
    if (!segments_.empty() && segments_.back().file == static_cast<std::size_t>(-1)) {
        segments_.back().text += text;
    } else {
        segments_.push_back(Segment{text});
    }
}

void QMMailBody::AppendBase64File(int fd) {
    auto owner = std::make_unique<QMFileDescriptor>(fd);
    files_.push_back(std::move(owner));
    Segment segment;
    segment.file = files_.size() - 1;
    segments_.push_back(std::move(segment));
}

std::size_t QMMailBody::ReadCallback(char* destination, std::size_t size, std::size_t count, void* body) noexcept {
    return static_cast<QMMailBody*>(body)->Read(destination, size * count);
}

bool QMMailBody::FillFromFile(int fd) noexcept {
    // On the heap: the host thread's stack is not ours to spend.
    try {
        raw_.resize(kPieceBytes);
    } catch (...) {
        return false;
    }
    unsigned char* const raw = raw_.data();
    std::size_t got = 0;
    while (got < kPieceBytes) {
        const ssize_t n = ::read(fd, raw + got, kPieceBytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    encoded_.clear();
    offset_ = 0;
    if (got == 0) return true;
    try {
        const std::size_t lines = (got + kLineBytes - 1) / kLineBytes;
        encoded_.resize(lines * 78);
        char* out = &encoded_[0];
        for (std::size_t at = 0; at < got; at += kLineBytes) {
            const int length = static_cast<int>(std::min(kLineBytes, got - at));
            out += EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), raw + at, length);
            *out++ = '\r';
            *out++ = '\n';
        }
        encoded_.resize(static_cast<std::size_t>(out - encoded_.data()));
    } catch (...) {
        return false;
    }
    return true;
}

std::size_t QMMailBody::Read(char* destination, std::size_t size) noexcept {
    if (failed_) return CURL_READFUNC_ABORT;
    std::size_t written = 0;
    while (written < size && current_ < segments_.size()) {
        const Segment& segment = segments_[current_];
        if (segment.file == static_cast<std::size_t>(-1)) {
            const std::size_t n = std::min(size - written, segment.text.size() - offset_);
            std::memcpy(destination + written, segment.text.data() + offset_, n);
            written += n;
            offset_ += n;
            if (offset_ == segment.text.size()) {
                ++current_;
                offset_ = 0;
            }
            continue;
        }
        if (offset_ == encoded_.size()) {
            if (!FillFromFile(files_[segment.file]->get())) {
                failed_ = true;
                break;
            }
            if (encoded_.empty()) {  // the end of the file
                files_[segment.file]->Reset();
                ++current_;
                offset_ = 0;
                continue;
            }
        }
        const std::size_t n = std::min(size - written, encoded_.size() - offset_);
        std::memcpy(destination + written, encoded_.data() + offset_, n);
        written += n;
        offset_ += n;
    }
    // What was read before a failure goes out first; the next call aborts.
    return failed_ && written == 0 ? CURL_READFUNC_ABORT : written;
}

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
