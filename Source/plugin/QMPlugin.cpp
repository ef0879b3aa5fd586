/*
 * Registers the function table with the host, keeps what is known of the host and answers its
 * requests for text. Registration takes its texts the way the host does: each table prototype goes
 * into one id-to-text map at load, and LoadPluginString writes it out as bounded, null-terminated
 * UTF-16. LoadFunctionText then cuts that text into name, prototype and description. Ids the host
 * accepted are remembered, and the plug-in object's destructor unregisters them.
 */
#include "QMPlugin.h"

#include "QMFrame.h"
#include "QMFunctionTable.h"

#include "QMHostCalls.h"

QMPlugin* g_plugin = nullptr;

namespace {

std::map<unsigned long, std::string> BuildPluginStrings() {
    std::map<unsigned long, std::string> strings{
        {kOptionsStringId, "DvQM1nnYYnn"},
        {kPluginNameId, "Quillmate"},
        {kHelpAddressId, "https://quillmate.dev/docs/"},
        {kAboutTextId,
         "Quillmate %@ - files, containers, XML, JSON, cryptography, HTTP, FTP and mail for FileMaker"},
    };
    // Function ids share the map with the fixed string ids. emplace leaves an existing key alone,
    // so a function id equal to a fixed one would keep the fixed text.
    for (const QMFunctionEntry& entry : kFunctionTable) strings.emplace(entry.id, entry.prototype);
    return strings;
}

}  // namespace

const std::map<unsigned long, std::string> g_plugin_strings = BuildPluginStrings();

QMPlugin::QMPlugin(const fmx::QuadChar& pluginId) : plugin_id(pluginId) {}

QMPlugin::~QMPlugin() {
    // Holds only ids whose registration returned 0, so nothing the host refused is unregistered.
    for (short id : registered_ids) {
        Guarded([&] { fmx::ExprEnv::UnRegisterExternalFunction(*plugin_id, id); });
    }
}

fmx::errcode QMPlugin::RegisterFunction(fmx::uint32 flags, short id, fmx::ExternalFunction function, short minArgs,
                                        short maxArgs) {
    // The table's 0 means "exactly minArgs": an entry with 2 and 0 registers as 2 to 2. The -1 for
    // no upper limit passes through unchanged.
    if (maxArgs == 0) maxArgs = minArgs;
    fmx::TextUniquePtr name, prototype;
    LoadFunctionText(id, *name, 0);
    LoadFunctionText(id, *prototype, 1);
    fmx::errcode code;
    // Below interface version 56 the description is left out, and the older call registers name
    // and prototype alone.
    if (CurrentInterfaceVersion() < 56) {
        code = fmx::ExprEnv::RegisterExternalFunction(*plugin_id, id, *name, *prototype, minArgs, maxArgs, flags,
                                                      function);
    } else {
        fmx::TextUniquePtr description;
        LoadFunctionText(id, *description, 2);
        code = fmx::ExprEnv::RegisterExternalFunctionEx(*plugin_id, id, *name, *prototype, *description, minArgs,
                                                        maxArgs, flags, function);
    }
    if (code == 0) registered_ids.push_back(id);
    return code;
}

fmx::errcode QMPlugin::RegisterVisibleFunction(short id, fmx::ExternalFunction function, short minArgs,
                                               short maxArgs) {
    return RegisterFunction(fmx::kFunctionShown, id, function, minArgs, maxArgs);
}

fmx::errcode QMPlugin::RegisterHiddenFunction(short id, fmx::ExternalFunction function, short minArgs,
                                              short maxArgs) {
    return RegisterFunction(fmx::kFunctionHidden, id, function, minArgs, maxArgs);
}

void QMPlugin::RegisterAllFunctions(short interfaceVersion) {
    const bool scriptStepsAvailable = interfaceVersion >= 57;
    // A refused function does not stop the loop; its id is merely missing from registered_ids.
    for (const QMFunctionEntry& entry : kFunctionTable) {
        bool shown = entry.visibility == QMVisibility::kShown;
        fmx::ExternalFunction body = entry.body;
        if (entry.visibility == QMVisibility::kScriptStep) {
            shown = scriptStepsAvailable;
            // The id and argument counts stay the same and only the body is swapped. At version 56
            // a kScriptStep entry is thus registered hidden, with QM_FunctionUnavailable.
            if (!scriptStepsAvailable) body = QM_FunctionUnavailable;
        }
        if (shown) {
            RegisterVisibleFunction(entry.id, body, entry.minArgs, entry.maxArgs);
        } else {
            RegisterHiddenFunction(entry.id, body, entry.minArgs, entry.maxArgs);
        }
    }
}

// Reads the members as they stand at the call, so SetHostApplication and SetHostVersion must have
// run first for their values to be included.
void QMPlugin::PublishHostFacts() const {
    QMHostFacts facts;
    facts.application = host_application;
    facts.version = host_version;
    for (int i = 0; i < 4; ++i) facts.pluginId[i] = char((*plugin_id)[i]);
    SetHostFacts(facts);
}

bool QMPlugin::HostIsServer() const {
    return host_application == 3 || host_application == 4 || host_application == 7;
}

long LoadPluginString(unsigned long id, fmx::unichar16* buffer, long size) {
    long result = 0;
    std::string text;
    auto found = g_plugin_strings.find(id);
    if (found != g_plugin_strings.end()) {
        text = found->second;
    } else {
        // An unknown id still goes on to the end, so a usable buffer receives an empty, terminated
        // text along with the 10.
        result = 10;
    }
    if (id == kAboutTextId || id == kAboutTextHostId) {
        auto marker = text.find("%@");
        if (marker != std::string::npos) {
            text.replace(marker, 2, "PLUGIN_DESCRIPTION_STRING_ID");
        } else {
            result = 10;
        }
    }
    // At least one unit and the terminator must fit. This also keeps size - 1 positive for the
    // unsigned casts below.
    if (buffer == nullptr || size < 2) return -123;

    fmx::TextUniquePtr host;
    host->Assign(text.c_str(), fmx::kEncodingNative);
    fmx::uint32 units = host->GetSize();
    // Longer text is cut without a change in the result: 4096 units hold at most 4095 of text and
    // the terminator.
    if (units > fmx::uint32(size - 1)) units = fmx::uint32(size - 1);
    host->GetUnicode(buffer, 0, units);
    buffer[units] = 0;
    return result;
}

long GetStringForHost(unsigned long id, long size, fmx::unichar16* buffer) {
    if (id == kAboutTextHostId) id = kAboutTextId;
    if (id == kOptionsStringHostId) id = kOptionsStringId;
    return LoadPluginString(id, buffer, size);
}

void LoadFunctionText(short functionId, fmx::Text& out, int part) {
    const long kBufferUnits = 4096;
    std::vector<fmx::unichar16> buffer(kBufferUnits, 0);
    // The result is not looked at: an id without text leaves the buffer empty, and so every part
    // of it.
    LoadPluginString(static_cast<unsigned long>(functionId), buffer.data(), kBufferUnits);
    out.AssignUnicode(buffer.data());

    fmx::TextUniquePtr bar, paren;
    bar->Assign("|");
    paren->Assign(" (");
    const fmx::uint32 barAt = out.Find(*bar, 0);
    switch (part) {
        case 0: {
            const fmx::uint32 parenAt = out.Find(*paren, 0);
            // kTextNotFound is the largest uint32, so the smaller position is the one that was
            // found. In "Foo ( a )|bar" the parenthesis at 3 wins over the bar at 9 and leaves
            // "Foo".
            const fmx::uint32 cut = parenAt < barAt ? parenAt : barAt;
            if (cut != fmx::kTextNotFound) out.DeleteText(cut, fmx::kTextToEnd);
            break;
        }
        case 1:
            if (barAt != fmx::kTextNotFound) out.DeleteText(barAt, fmx::kTextToEnd);
            break;
        case 2: {
            // With the bar at 9, the first 10 characters go and "bar" remains. Without a bar the
            // whole text serves as the description.
            const fmx::uint32 count = barAt + 1;  // wraps to 0 when there is no bar
            if (count != 0) out.DeleteText(0, count);
            break;
        }
        default:
            break;
    }
}
