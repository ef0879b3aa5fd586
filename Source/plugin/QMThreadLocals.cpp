#include "QMThreadLocals.h"

#include "QMArrays.h"
#include "QMSMTPSession.h"
#include "QMTransferState.h"
#include "QMVariables.h"

// The block's members, in the order of their construction.  A thread builds every thread-local
// of this file together, on its first use of any of them, and destroys them in the reverse order
// when it ends; a thread that never uses one builds none.  A new member goes at its place in
// this list.

thread_local std::string g_text_encoding = "UTF-8";
// The transfer state comes before the mail session, so that it is destroyed after it: a session
// ending with its thread publishes its outcome into that state.
thread_local const bool g_transfer_state_first = InitCurlThreadLocals();
thread_local std::unique_ptr<QMSMTPSession> g_smtp_session;
thread_local QMSMTPAttachments g_smtp_attachments;
thread_local std::vector<std::shared_ptr<QMValueList<std::string>>> g_arrays;
thread_local std::map<std::string, std::string> g_variables;
thread_local std::map<std::string, std::stack<std::string, std::vector<std::string>>> g_stacks;

void InitPluginThreadLocals() {
    // Naming a member is enough: the first use on a thread constructs the whole block.
    static_cast<void>(g_text_encoding.size());
}
