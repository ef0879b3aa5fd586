// The thread's mail session and its pending attachments.  A session is a
// request object made for SMTP: server, port, credentials and whether its
// connection serves every send of the thread.  Attachments wait in a list
// until the next send; container data is written into a private folder of the
// list, which goes with the list's files when the list is cleared.
#ifndef QM_SMTP_SESSION_H
#define QM_SMTP_SESSION_H

#include "QMCurl.h"
#include "QMFileDescriptor.h"
#include "QMMailMessage.h"

#include <memory>
#include <string>
#include <vector>

class QMSMTPSession : public QMCurl {
   public:
    // No server: a send fails with libcurl's code for the unusable address.
    QMSMTPSession();
    // Takes the calling thread's libcurl options and custom headers as they are now.  With
    // credentials (a user name here or in the server's "user:password@", or a user, password or
    // token among the libcurl options) the session requires TLS: "smtps", or STARTTLS over "smtp"
    // when QM_CURLOPT_FORCE_STARTTLS is set, whatever the options say.  Throws QMCurl_Exception for an option libcurl refuses.
    QMSMTPSession(const std::string& host, const std::string& port, const std::string& username,
                  const std::string& password, bool keepOpen);

    // Sends one message; answers 0, libcurl's code or the code of a composition failure, which
    // also becomes the session's last error.  A message without recipients is refused (43).
    int Send(QMMailMessage& message);

    QMServerSettings Settings() const { return QMServerSettings{host_, port_, username, password}; }
    const std::string& Server() const noexcept { return host_; }
    const std::string& Port() const noexcept { return port_; }
    const std::string& User() const noexcept { return username; }
    std::string MaskedPassword() const;
    // Whether the session speaks TLS all the way (implicit, or STARTTLS required).
    bool UsesTLS() const noexcept { return tls_; }
    bool KeepOpen() const noexcept { return keepOpen_; }

   private:
    std::string host_;
    std::string port_;
    bool keepOpen_ = false;
    bool tls_ = false;
};

// Whether the options set "QM_CURLOPT_FORCE_STARTTLS" (in any letter case) to a number not 0.
bool StartTLSForced(const std::map<std::string, std::shared_ptr<QMCurlOption>>& options);

// "Quillmate/SMTP_Attachments/" in the temporary folder, ending in "/".
std::string SMTPAttachmentFolder();

// A thread's pending attachments.  Files the list wrote (container data) sit in a folder of its
// own, made with mkdtemp (mode 0700) inside SMTPAttachmentFolder, created exclusively without
// following links and removed, with the folder, when the list is cleared or destroyed.  The
// user's own files are only listed, never removed.
class QMSMTPAttachments {
   public:
    QMSMTPAttachments() = default;
    ~QMSMTPAttachments() { Clear(); }
    QMSMTPAttachments(const QMSMTPAttachments&) = delete;
    QMSMTPAttachments& operator=(const QMSMTPAttachments&) = delete;

    // Lists the user's file at `path`, read when the mail is composed.
    void AddFile(const std::string& path, const std::string& contentType);
    // Writes `bytes` into the private folder under one safe component of `fileName` and lists
    // the file, which the mail names `fileName` (its last component).  Answers 0 or the errno of
    // the failure, after which nothing is listed and nothing is left behind.
    int AddData(const std::string& fileName, const std::vector<char>& bytes, const std::string& contentType);
    // Removes the files the list wrote and its folder and empties the list; answers 0 or the
    // errno of the first removal that failed (a file already gone is no failure).
    int Clear() noexcept;

    const std::vector<QMMailAttachment>& Entries() const noexcept { return entries_; }
    // The private folder while it exists, else "".
    const std::string& Folder() const noexcept { return folder_; }

   private:
    int MakeFolder();

    std::vector<QMMailAttachment> entries_;
    std::string folder_;
    QMFileDescriptor folderDescriptor_;
};

// The calling thread's mail session (none until QM_SMTPServer or QM_SMTPSend makes one) and its
// pending attachments, members of the per-thread block (InitPluginThreadLocals).  The block builds
// the transfer state before them, so that a session ending with its thread still has the state
// it publishes into.
extern thread_local std::unique_ptr<QMSMTPSession> g_smtp_session;
extern thread_local QMSMTPAttachments g_smtp_attachments;

#endif  // QM_SMTP_SESSION_H
