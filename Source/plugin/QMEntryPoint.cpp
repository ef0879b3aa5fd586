#include "QMEntryPoint.h"

#include "QMBackgroundWork.h"
#include "QMCryptoLibrary.h"
#include "QMFileMakerSQL.h"
#include "QMFrame.h"
#include "QMHostCalls.h"
#include "QMImageLibrary.h"
#include "QMJqWorker.h"
#include "QMPlugin.h"
#include "QMText.h"
#include "QMXMLLibraries.h"

#include <chrono>
#include <memory>

namespace {

// How long shutdown waits, once, for the work that outlived its calls.
constexpr std::chrono::seconds kShutdownWait(30);

void RunIdleWork(unsigned char level) {
    if (level == 4) return;
    RunPendingIdleWork();
}

// The host's version, handed over as zero-terminated UTF-16; empty when the host cannot convert it.
std::string HostVersionText(uint64_t parameter) {
    const auto* units = reinterpret_cast<const fmx::unichar16*>(parameter);
    if (units == nullptr) return std::string();
    try {
        fmx::TextUniquePtr text;
        text->AssignUnicode(units);
        return TextAsUTF8String(*text);
    } catch (...) {
        return std::string();
    }
}

void Init(FMX_ExternCallStruct* record) {
    StartXMLLibraries();

    // A second init without a shutdown first: give back what the first one registered.
    delete g_plugin;
    g_plugin = nullptr;

    fmx::QuadCharUniquePtr pluginId('D', 'v', 'Q', 'M');
    auto plugin = std::make_unique<QMPlugin>(*pluginId);
    plugin->SetHostApplication(record->parm1);
    StartMediaLibraries();
    StartCryptoLibraries();

    plugin->SetHostVersion(HostVersionText(record->parm2));

    g_plugin = plugin.release();
    g_plugin->PublishHostFacts();
    AcceptBackgroundWork();
    g_plugin->RegisterAllFunctions(record->interfaceVersion);
    record->result = 71;
}

void Shutdown() {
    // Background work (XSLT jobs, given-up commands, tasks) ends first: the image library's
    // shutdown cleans up libxml2 as well, so while a job still runs after the wait, neither
    // library is stopped under it (the XML libraries' own stop asks the same wait, which is not
    // repeated).
    const bool backgroundEnded = StopBackgroundWork(kShutdownWait);
    StopCryptoLibraries();
    if (backgroundEnded) StopMediaLibraries();
    StopXMLLibraries();
    StopJqHelpers();
    delete g_plugin;
    g_plugin = nullptr;
    ForgetHostFacts();
}

void GetString(FMX_ExternCallStruct* record) {
    auto* buffer = reinterpret_cast<fmx::unichar16*>(record->result);
    GetStringForHost(record->parm1, static_cast<long>(record->parm3), buffer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void FMExternCallProc(FMX_ExternCallStruct* record) {
    gFMX_ExternCallPtr.store(record);
    if (record == nullptr) return;
    Guarded([&] {
        switch (record->whichCall) {
            case kFMXT_Init:
                Init(record);
                break;
            case kFMXT_Idle:
                RunIdleWork(record->parm1);
                break;
            case kFMXT_Shutdown:
                Shutdown();
                break;
            case kFMXT_GetString:
                GetString(record);
                break;
            default:
                break;
        }
    });
}
