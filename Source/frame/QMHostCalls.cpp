/*
 * Reaches the host through the call record held in an atomic pointer, and keeps a locked copy of
 * what init learnt about the host. SetHostFacts and ForgetHostFacts change that copy and two
 * atomic flags together under the mutex, while HostIsServer and HostHasUserInterface read the
 * flags without taking it.
 */
#include "QMHostCalls.h"

#include "QMFrame.h"

#include <mutex>

__attribute__((visibility("default"))) std::atomic<FMX_ExternCallStruct*> gFMX_ExternCallPtr{nullptr};

short CurrentInterfaceVersion() noexcept {
    const FMX_ExternCallStruct* record = gFMX_ExternCallPtr.load();
    return record ? record->interfaceVersion : 0;
}

fmx::errcode CallHostStartScript(const fmx::Text& fileName, const fmx::Text& scriptName, unsigned char control,
                                 const fmx::Data& parameter) {
    // Loaded once, so the null checks and the call use the same record even if another thread
    // stores a new one in between.
    const FMX_ExternCallStruct* record = gFMX_ExternCallPtr.load();
    if (record == nullptr || record->startScript == nullptr) return kHostFunctionMissing;
    return record->startScript(&fileName, &scriptName, control, &parameter);
}

fmx::errcode FillCurrentEnvironment(fmx::ExprEnv& env) {
    const FMX_ExternCallStruct* record = gFMX_ExternCallPtr.load();
    if (record == nullptr || record->currentEnvironment == nullptr) return kHostFunctionMissing;
    return record->currentEnvironment(&env);
}

namespace {

std::mutex g_facts_mutex;
QMHostFacts g_facts;
// Read on every request, so kept apart from the lock.
std::atomic<bool> g_host_is_server{false};
// Not simply the opposite of the server flag: before init both are false.
std::atomic<bool> g_host_has_user_interface{false};

bool IsServerApplication(unsigned char type) { return type == 3 || type == 4 || type == 7; }

}  // namespace

void SetHostFacts(const QMHostFacts& facts) {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    g_facts = facts;
    // Must follow the copy, which brings the caller's own value of this field.
    g_facts.known = true;
    g_host_is_server.store(IsServerApplication(facts.application));
    g_host_has_user_interface.store(!IsServerApplication(facts.application));
}

void ForgetHostFacts() {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    g_facts = QMHostFacts();
    g_host_is_server.store(false);
    g_host_has_user_interface.store(false);
}

QMHostFacts CurrentHostFacts() {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    return g_facts;
}

bool HostIsServer() noexcept { return g_host_is_server.load(); }

bool HostHasUserInterface() noexcept { return g_host_has_user_interface.load(); }

fmx::QuadCharUniquePtr HostPluginId() {
    // Working on one copy keeps the known check and the four id characters from the same set of
    // facts.
    const QMHostFacts facts = CurrentHostFacts();
    if (!facts.known) throw QMPlugin_Exception(-1);
    return fmx::QuadCharUniquePtr(facts.pluginId[0], facts.pluginId[1], facts.pluginId[2], facts.pluginId[3]);
}
