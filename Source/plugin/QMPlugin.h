// The one plug-in object: registers every external function with the host and
// unregisters them again; keeps the host's application type and version.
// Also the constant string table the host reads with get-string.
#ifndef QM_PLUGIN_H
#define QM_PLUGIN_H

#include <fmx/FMWrapper.h>

#include <map>
#include <string>
#include <vector>

class QMPlugin {
   public:
    explicit QMPlugin(const fmx::QuadChar& pluginId);
    ~QMPlugin();
    QMPlugin(const QMPlugin&) = delete;
    QMPlugin& operator=(const QMPlugin&) = delete;

    fmx::errcode RegisterFunction(fmx::uint32 flags, short id, fmx::ExternalFunction function, short minArgs,
                                  short maxArgs);
    fmx::errcode RegisterVisibleFunction(short id, fmx::ExternalFunction function, short minArgs, short maxArgs);
    fmx::errcode RegisterHiddenFunction(short id, fmx::ExternalFunction function, short minArgs, short maxArgs);
    // Registers every function of the table, in its order, for a host of this interface version.
    void RegisterAllFunctions(short interfaceVersion);

    void SetHostApplication(unsigned char type) { host_application = type; }
    void SetHostVersion(const std::string& version) { host_version = version; }
    // Server hosts have no user interface.
    bool HostIsServer() const;
    // Hands the plug-in's id and what it knows of the host to the areas (see QMHostCalls.h).
    void PublishHostFacts() const;

    const fmx::QuadChar& PluginId() const { return *plugin_id; }
    const std::vector<short>& RegisteredIds() const { return registered_ids; }
    unsigned char HostApplication() const { return host_application; }
    const std::string& HostVersion() const { return host_version; }

   private:
    fmx::QuadCharUniquePtr plugin_id;
    std::vector<short> registered_ids;
    unsigned char host_application = 0;
    std::string host_version;
};

// Null until init, set by init, destroyed and cleared by shutdown.
extern QMPlugin* g_plugin;

// Id-to-text table: options string, name, documentation address, about text and every
// function's prototype.  Built when the library loads; never changed.
extern const std::map<unsigned long, std::string> g_plugin_strings;

const unsigned long kOptionsStringId = 1;
const unsigned long kPluginNameId = 128;
const unsigned long kAboutTextHostId = 129;
const unsigned long kOptionsStringHostId = 131;
const unsigned long kHelpAddressId = 132;
const unsigned long kAboutTextId = 65000;

// Writes the text of `id` into the host's UTF-16 buffer of `size` units; answers 0, 10 (no text)
// or -123 (no usable buffer).
long LoadPluginString(unsigned long id, fmx::unichar16* buffer, long size);
// The get-string answer: 129 is read as 65000 and 131 as 1.
long GetStringForHost(unsigned long id, long size, fmx::unichar16* buffer);
// `part` 0 gives the function's name, 1 its prototype, 2 its description.
void LoadFunctionText(short functionId, fmx::Text& out, int part);

#endif  // QM_PLUGIN_H
