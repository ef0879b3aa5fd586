/*
 * Builds a JSON snapshot of the plug-in, the host and the calling thread's network state.
 * BuildDebugInformation makes sure the thread's state exists, takes one copy of the host facts,
 * and has a helper build each nested section, which it hangs into the root object before writing
 * everything out as text. The helpers read the thread's variables directly, so the report
 * describes the thread that asks for it. Outside texts pass through Shown, and secrets through a
 * masking call before that.
 */
#include "QMDebugReport.h"

#include "QMBackgroundWork.h"
#include "QMCurlOption.h"
#include "QMFileMakerSQL.h"
#include "QMFrame.h"
#include "QMHostCalls.h"
#include "QMInfoFunctions.h"
#include "QMPlugin.h"
#include "QMSMTPSession.h"
#include "QMScripts.h"
#include "QMSecrets.h"
#include "QMText.h"
#include "QMThreadLocals.h"
#include "QMTransferState.h"

#include <Poco/JSON/Object.h>

#include <ctime>
#include <map>
#include <sstream>

namespace {

using QMReportObject = Poco::JSON::Object::Ptr;

// The returned Ptr takes ownership of the new object; a parent it is set into shares it, so no
// helper deletes anything.
QMReportObject NewObject() { return new Poco::JSON::Object; }

// Every text of the report goes through here: outside bytes never make it invalid.
std::string Shown(const std::string& text) { return EscapeInvalidUTF8(text); }

// The local time as ctime writes it, without its line end.
std::string CurrentDate() {
    const std::time_t now = std::time(nullptr);
    // ctime_r needs room for at least 26 bytes. A time it cannot convert gives an empty date
    // instead of an error.
    char text[64] = {0};
    if (ctime_r(&now, text) == nullptr) return std::string();
    std::string date = text;
    while (!date.empty() && (date.back() == ' ' || (date.back() >= '\t' && date.back() <= '\r'))) date.pop_back();
    return date;
}

// Header name to value, the values of credential headers masked.
QMReportObject Headers(const std::map<std::string, std::string>& headers) {
    QMReportObject object = NewObject();
    for (const auto& header : headers) {
        // The header's name alone decides on masking, and masking comes before escaping, so
        // MaskSecret works on the value as it was set.
        object->set(Shown(header.first),
                    Shown(IsCredentialHeader(header.first) ? MaskSecret(header.second) : header.second));
    }
    return object;
}

QMReportObject Server(const QMServerSettings& server) {
    QMReportObject object = NewObject();
    object->set("Password", Shown(MaskSecret(server.password)));
    object->set("Port", Shown(server.port));
    // An address can carry a login of its own, so it is masked separately from the password field.
    object->set("Server", Shown(MaskAddressPasswords(server.host)));
    object->set("Username", Shown(server.username));
    return object;
}

// The thread's mail session: its server and its login, the password masked.
QMReportObject MailServer(const QMSMTPSession& session) {
    QMReportObject object = NewObject();
    object->set("Password", Shown(session.MaskedPassword()));
    object->set("Port", Shown(session.Port()));
    object->set("Server", Shown(MaskAddressPasswords(session.Server())));
    object->set("Username", Shown(session.User()));
    return object;
}

// Each attachment waiting for the next send: its file's path and its media type.
QMReportObject MailAttachments() {
    QMReportObject object = NewObject();
    // The path is the key, so a path listed twice would show once, with the later entry's type.
    for (const QMMailAttachment& attachment : g_smtp_attachments.Entries()) {
        object->set(Shown(attachment.path), Shown(attachment.contentType));
    }
    return object;
}

QMReportObject CurlInformation() {
    QMReportObject options = NewObject();
    // Each entry must hold an option, because ReportText is called on it directly.
    for (const auto& option : g_curl_options) options->set(Shown(option.first), Shown(option.second->ReportText()));
    QMReportObject curl = NewObject();
    curl->set("Curl Options", options);
    curl->set("Custom HTTP Headers", Headers(g_http_custom_headers));
    curl->set("Custom SMTP Headers", Headers(g_smtp_headers));
    curl->set("HTTP Proxy Information", Server(g_proxy_settings));
    curl->set("HTTP Response Code", g_http_response_code);
    curl->set("HTTP Response Headers", Shown(g_http_response_headers));
    curl->set("SMTP Attachments", MailAttachments());
    // Without a mail session the key is left out altogether, not shown as an empty object.
    if (g_smtp_session) curl->set("SMTP Server Information", MailServer(*g_smtp_session));
    curl->set("Trace", Shown(g_curl_trace.Text()));
    return curl;
}

QMReportObject FileMakerInformation(const fmx::ExprEnv& env, const QMHostFacts& host) {
    QMReportObject object = NewObject();
    // The casts here and below give POCO plain integer types, which it writes as JSON numbers.
    object->set("Application", static_cast<unsigned>(host.application));
    object->set("File ID", static_cast<Poco::UInt64>(env.FileID()));
    object->set("Session ID", static_cast<Poco::UInt64>(env.SessionID()));
    object->set("Version", Shown(host.version));
    return object;
}

QMReportObject PluginInformation(const QMHostFacts& host) {
    int running = 0;
    int waiting = 0;
    // Each job raises exactly one of the two counters: three jobs with one running give 1 and 2.
    for (const QMBackgroundWorkInfo& job : ListBackgroundWork()) ++(job.running ? running : waiting);
    QMReportObject object = NewObject();
    object->set("Background Work Running", running);
    object->set("Background Work Waiting", waiting);
    // The id is copied by its size, so it needs no terminating zero; while the host facts are not
    // known it shows as empty text.
    object->set("ID", host.known ? Shown(std::string(host.pluginId, sizeof host.pluginId)) : std::string());
    object->set("Name", g_plugin_strings.at(kPluginNameId));
    object->set("Version", kPluginVersion);
    return object;
}

// Calculation text to step id; steps that share a text show the highest id.
QMReportObject ScriptSteps() {
    QMReportObject object = NewObject();
    // set replaces an earlier value, so a text shared by steps 3 and 7 shows 7 as long as the
    // steps come in rising id order.
    for (const auto& step : ScriptStepCalculations()) object->set(Shown(step.second), step.first);
    return object;
}

}  // namespace

std::string BuildDebugInformation(const fmx::ExprEnv& env) {
    // This must run before the sections below read the thread's variables.
    InitPluginThreadLocals();
    // Both sections that show host facts use this one copy, so they agree with each other.
    const QMHostFacts host = CurrentHostFacts();
    Poco::JSON::Object report;
    report.set("Curl Information", CurlInformation());
    report.set("Date", CurrentDate());
    report.set("FileMaker Information", FileMakerInformation(env, host));
    // As QM_GetLastDDLError answers it: the code of the schema statement deferred last.
    report.set("Last DDL Error", g_last_ddl_error != 0 ? g_last_ddl_error : LastDeferredDDLError());
    report.set("Last Error", g_last_error);
    report.set("Plugin Information", PluginInformation(host));
    report.set("Script Steps", ScriptSteps());
    report.set("Text Encoding", Shown(g_text_encoding));
    std::ostringstream out;
    report.stringify(out, 1);
    return out.str();
}
