#include "QMMailFunctions.h"

#include "QMCurl.h"
#include "QMMailMessage.h"
#include "QMParameters.h"
#include "QMSMTPSession.h"
#include "QMThreadLocals.h"

#include <utility>

namespace {

const char kDefaultContentType[] = "application/octet-stream";

// The values of a CR-separated list parameter, empty values dropped; none when it is missing.
std::vector<std::string> Values(const fmx::DataVect& parameters, fmx::uint32 position) {
    return ParameterAsValueList(parameters, position, true, false)->values;
}

fmx::errcode ComposeAndSend(const fmx::DataVect& parameters) {
    QMMailMessage message(ParameterAsUTF8String(parameters, 0), Values(parameters, 1),
                          ParameterAsUTF8String(parameters, 2), ParameterAsUTF8String(parameters, 3),
                          ParameterAsUTF8String(parameters, 7));
    message.AddCc(Values(parameters, 4));
    message.AddBcc(Values(parameters, 5));
    message.SetReplyTo(ParameterAsUTF8String(parameters, 6));
    for (const std::string& path : Values(parameters, 8)) g_smtp_attachments.AddFile(path, kDefaultContentType);
    message.SetAttachments(g_smtp_attachments.Entries());

    if (!g_smtp_session) g_smtp_session = std::make_unique<QMSMTPSession>();
    if (g_smtp_session->KeepOpen()) return static_cast<fmx::errcode>(g_smtp_session->Send(message));
    const QMServerSettings settings = g_smtp_session->Settings();
    {
        // It publishes the send's code when it ends.
        QMSMTPSession session(settings.host, settings.port, settings.username, settings.password, false);
        session.Send(message);
    }
    return g_last_error;
}

}  // namespace

fmx::errcode QM_SMTPServer(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    InitPluginThreadLocals();
    auto session = std::make_unique<QMSMTPSession>(
        ParameterAsUTF8String(parameters, 0), ParameterAsUTF8String(parameters, 1),
        ParameterAsUTF8String(parameters, 2), ParameterAsUTF8String(parameters, 3),
        ParameterAsBoolean(parameters, 4, false));
    std::swap(session, g_smtp_session);
    // The replaced session publishes the outcome of its last send.
    session.reset();
    return g_last_error;
}

fmx::errcode QM_SMTPAddAttachment(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    InitPluginThreadLocals();
    if (parameters.Size() == 0) return static_cast<fmx::errcode>(g_smtp_attachments.Clear());
    std::string contentType = ParameterAsUTF8String(parameters, 1, kDefaultContentType);
    if (contentType.empty()) contentType = kDefaultContentType;
    // The type becomes a header line of its part.
    if (BreaksHeaderLine(contentType)) return kMailRefused;
    if (ParameterIsContainer(parameters, 0)) {
        const std::vector<char> bytes = ParameterAsBinaryData(parameters, 0);
        // Data that could not be read is never mailed as an empty file.
        if (g_last_error != 0) return g_last_error;
        return static_cast<fmx::errcode>(
            g_smtp_attachments.AddData(ParameterFileName(parameters, 0), bytes, contentType));
    }
    g_smtp_attachments.AddFile(ParameterAsPath(parameters, 0), contentType);
    return 0;
}

fmx::errcode QM_SMTPSend(short, const fmx::ExprEnv&, const fmx::DataVect& parameters, fmx::Data&) {
    InitPluginThreadLocals();
    fmx::errcode code = 0;
    try {
        code = ComposeAndSend(parameters);
    } catch (...) {
        g_smtp_attachments.Clear();
        throw;
    }
    // The list is emptied after every send.  A temporary file that cannot be removed never
    // turns a delivered mail into a failure, nor hides why a send failed.
    g_smtp_attachments.Clear();
    return code;
}
