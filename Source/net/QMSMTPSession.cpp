/*
 * Sets up a QMCurl request for SMTP, sends composed mails over it, and keeps the attachments that
 * wait for a send. The constructor fixes address, options and TLS once; each Send then points the
 * handle at that mail's recipients and body, performs, and takes them off again, because the
 * handle may serve a later send. Libcurl and plugin failures of a send end up in lastError, which
 * is also the answer. The attachment list makes its folder at the first AddData, works through the
 * open folder descriptor from then on, and in Clear removes its own files before the folder.
 */
#include "QMSMTPSession.h"

#include "QMCurlOption.h"
#include "QMFileHelpers.h"
#include "QMFileRead.h"
#include "QMFrame.h"
#include "QMNewFile.h"
#include "QMPath.h"
#include "QMSecrets.h"
#include "QMText.h"

#include <Poco/String.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Whether the options hold a user, a password or a token for the server.
bool CredentialsAmong(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options) {
    for (const auto& entry : options) {
        const QMCurlOption& option = *entry.second;
        // An option holding empty text brings no login, so it does not count as a credential.
        if (option.Type() != kCurlOptionText || option.Text().empty()) continue;
        switch (QMCurlOption::OptionId(option.Name())) {
            case CURLOPT_USERNAME:
            case CURLOPT_PASSWORD:
            case CURLOPT_USERPWD:
            case CURLOPT_XOAUTH2_BEARER: return true;
            default: break;
        }
    }
    return false;
}

// The last component of a container's file name, as the mail names the attachment.
std::string MailName(const std::string& fileName) {
    const std::string last = LastComponent(fileName);
    if (last.empty() || last == "." || last == ".." || last == "/") return "attachment";
    return last;
}

// One file name that stays inside the folder it is made in: no control characters, at most 200
// bytes of whole characters.
std::string SafeFileName(const std::string& mailName) {
    std::string safe;
    for (const char c : mailName) {
        // Where char is signed, a UTF-8 byte from 0x80 up is negative and would pass as below
        // 0x20; the unsigned value keeps it from being replaced.
        const unsigned char u = static_cast<unsigned char>(c);
        safe += u < 0x20 || u == 0x7F ? '_' : c;
    }
    if (safe.size() > 200) {
        // If a three-byte character fills bytes 199 to 201, byte 200 is a continuation byte, so
        // the cut steps back to 199, the character's first byte, and the whole character goes.
        std::string::size_type cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
        safe.resize(cut);
    }
    return safe;
}

}  // namespace

QMSMTPSession::QMSMTPSession() = default;

QMSMTPSession::QMSMTPSession(const std::string& host, const std::string& port, const std::string& username_,
                             const std::string& password_, bool keepOpen) {
    try {
        username = username_;
        password = password_;
        keepOpen_ = keepOpen;
        SetCredentials();
        // One copy of the option map serves the scheme, ApplyOptions and the credential check, so
        // all three judge the same set.
        const auto options = g_curl_options;
        std::string scheme = "smtp";
        if (!username.empty()) {
            // Only the user name argument can select "smtps"; a login found just in the options or
            // the host keeps "smtp" and relies on the STARTTLS requirement below.
            if (!StartTLSForced(options)) scheme = "smtps";
            tls_ = true;
        }
        host_ = host;
        port_ = port;
        url = scheme + "://" + JoinNonEmpty(host, port, ":");
        EasySetOpt(CURLOPT_URL, url.c_str());
        EasySetOpt(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        ApplyOptions(options);
        SetCustomHeaders(g_http_custom_headers);
        // Credentials never cross the network in the clear, whichever option brought them and
        // whatever CURLOPT_USE_SSL says: over "smtp" STARTTLS is required.
        // A server named as "user:password@host" brings credentials of its own that libcurl logs
        // in with.
        if (tls_ || CredentialsAmong(options) || host.find('@') != std::string::npos) {
            tls_ = true;
            // Set after ApplyOptions because libcurl keeps the last value given, so a
            // CURLOPT_USE_SSL among the options is replaced.
            EasySetOpt(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        }
    } catch (...) {
        // The QMCurl part is still destroyed when this body throws, so the flag has to be cleared
        // before the rethrow.
        publishOutcome_ = false;
        throw;
    }
}

std::string QMSMTPSession::MaskedPassword() const { return MaskSecret(password); }

int QMSMTPSession::Send(QMMailMessage& message) {
    const std::vector<std::string> addresses = message.RecipientAddresses();
    try {
        // A mail nobody receives is no success.
        if (addresses.empty()) throw QMPlugin_Exception(kMailRefused);
        const Poco::Net::MailRecipient sender =
            ParseMailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, message.Sender());
        QMMailBody body = message.Compose();
        std::unique_ptr<curl_slist, SListFree> recipients;
        for (const std::string& address : addresses) {
            const Poco::Net::MailRecipient recipient =
                ParseMailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, address);
            // The append answers the list's head, or null with the old list intact. The old
            // pointer is therefore released only after success, and before reset, which would
            // otherwise free the list just grown.
            curl_slist* grown = curl_slist_append(recipients.get(), AngleBracketed(recipient.getAddress()).c_str());
            if (grown == nullptr) throw std::bad_alloc();
            recipients.release();
            recipients.reset(grown);
        }
        EasySetOpt(CURLOPT_MAIL_FROM, AngleBracketed(sender.getAddress()).c_str());
        EasySetOpt(CURLOPT_MAIL_RCPT, recipients.get());
        EasySetOpt(CURLOPT_READFUNCTION, &QMMailBody::ReadCallback);
        // libcurl keeps the bare pointer, so `body` has to live until Perform returns.
        EasySetOpt(CURLOPT_READDATA, &body);
        EasySetOpt(CURLOPT_UPLOAD, 1L);
        try {
            Perform();
        } catch (const QMCurl_Exception& e) {
            // Caught here and not by the outer handlers, so that the handle is put back after a
            // failed transfer too.
            lastError = e.Code();
        }
        // A session kept open outlives the recipient list and the body.
        curl_easy_setopt(Handle(), CURLOPT_MAIL_RCPT, static_cast<curl_slist*>(nullptr));
        // The transfer's result is held across RestoreReadDefaults, so that what the restoring
        // does to lastError cannot replace it.
        const int sent = lastError;
        RestoreReadDefaults();
        lastError = sent;
    } catch (const QMPlugin_Exception& e) {
        lastError = static_cast<fmx::errcode>(e.Code());
    } catch (const QMCurl_Exception& e) {
        lastError = e.Code();
    }
    responseCode = 0;
    responseHeaders.clear();
    return lastError;
}

bool StartTLSForced(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options) {
    for (const auto& entry : options) {
        // Keys that differ only in letter case can sit side by side in the map, so one set to 0
        // does not end the search.
        if (Poco::icompare(entry.first, "QM_CURLOPT_FORCE_STARTTLS") == 0 && entry.second->Number() != 0) return true;
    }
    return false;
}

std::string SMTPAttachmentFolder() { return JoinPath(TemporaryFolder(), "Quillmate/SMTP_Attachments/"); }

void QMSMTPAttachments::AddFile(const std::string& path, const std::string& contentType) {
    entries_.push_back(QMMailAttachment{path, contentType, LastComponent(path), false});
}

int QMSMTPAttachments::MakeFolder() {
    // A folder already made is used again, so all container data of one pending mail shares it
    // until Clear.
    if (!folder_.empty()) return 0;
    std::string pattern;
    try {
        pattern = SMTPAttachmentFolder() + "XXXXXX";
        if (const int code = CreateParentFolders(pattern)) return code;
    } catch (...) {
        return CodeOfFileFailure();
    }
    if (::mkdtemp(&pattern[0]) == nullptr) return FailureErrno();
    QMFileDescriptor folder(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        // The errno is taken before rmdir, which could overwrite it.
        const int code = FailureErrno();
        ::rmdir(pattern.c_str());
        return code;
    }
    // Name and descriptor are set only once both exist: a folder_ that is not empty tells AddData
    // and Clear that the descriptor is open.
    folder_ = pattern;
    folderDescriptor_.Reset(folder.Release());
    return 0;
}

int QMSMTPAttachments::AddData(const std::string& fileName, const std::vector<char>& bytes,
                               const std::string& contentType) {
    if (const int code = MakeFolder()) return code;
    const std::string mailName = MailName(fileName);
    const std::string safe = SafeFileName(mailName);
    // Two attachments of one name are two files: the second gets a random suffix on disk.
    bool first = true;
    const auto name = [&]() {
        const std::string tried = first ? safe : safe + RandomSuffix();
        first = false;
        return tried;
    };
    std::string diskName;
    QMFileDescriptor file;
    if (const int code = CreateExclusiveFile(folderDescriptor_.get(), name, 0600, file, diskName)) return code;
    int code = WriteAll(file.get(), bytes.data(), bytes.size());
    const int closed = file.Close();
    // Closing can report a write error that came late, but it must not hide an earlier one from
    // WriteAll.
    if (code == 0) code = closed;
    try {
        // A file that could not be listed is unlinked at once: Clear would not know of it, and its
        // rmdir would fail on the folder still holding it.
        if (code == 0) entries_.push_back(QMMailAttachment{JoinPath(folder_, diskName), contentType, mailName, true});
    } catch (...) {
        ::unlinkat(folderDescriptor_.get(), diskName.c_str(), 0);
        throw;
    }
    if (code != 0) ::unlinkat(folderDescriptor_.get(), diskName.c_str(), 0);
    return code;
}

int QMSMTPAttachments::Clear() noexcept {
    int first = 0;
    const auto note = [&first]() {
        if (errno != ENOENT && first == 0) first = FailureErrno();
    };
    for (const QMMailAttachment& entry : entries_) {
        // Only files this list wrote, named relative to the folder it holds open.
        if (!entry.owned || folder_.empty() || entry.path.size() <= folder_.size()) continue;
        // Skips the folder and the slash: with folder "/tmp/x/Ab12cd" (13 bytes), offset 14 of
        // "/tmp/x/Ab12cd/a.pdf" leaves "a.pdf".
        if (::unlinkat(folderDescriptor_.get(), entry.path.c_str() + folder_.size() + 1, 0) != 0) note();
    }
    entries_.clear();
    if (!folder_.empty()) {
        folderDescriptor_.Reset();
        if (::rmdir(folder_.c_str()) != 0) note();
        // Forgotten even when rmdir failed, so the next AddData makes a new folder.
        folder_.clear();
    }
    return first;
}
