// The host-wide tables: registered functions and script steps, the logs the
// test host reads, and the settings tests change.
//
// Calls look functions up in an immutable snapshot of the table.  Each thread
// keeps the snapshot it used last and only takes the lock when the table's
// generation moved on, so the call path stays lock-free while nothing is
// being registered.
#include "HostEntry.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <unordered_map>

namespace qmhost {
namespace host {

namespace {

// Keeps what plug-ins register and finds it again by name or id. The registering and unregistering
// functions change HostState under its mutex and then call TablesChanged, which drops the shared
// snapshot and raises the generation. The next lookup on a thread notices the new number in
// CurrentSnapshot, where BuildSnapshot makes fresh tables from the active functions and script
// steps. Lookups hand out copies of Callable, which CheckArgumentCount and CallFunction then use
// without touching the tables. The logs are separate from the tables, so unregistering a function
// leaves its log entry in place.
struct Snapshot {
    std::vector<Callable> functions;  // registration order
    std::unordered_map<std::string, std::vector<size_t>> byName;  // folded name -> functions
    std::unordered_map<fmx::int16, std::vector<size_t>> byId;
    std::vector<Callable> scriptSteps;
};

struct Active {
    Callable callable;
    // Folded once at registration, so that rebuilding a snapshot need not fold the names again.
    std::string foldedName;
};

struct HostState {
    // Guards the members below; the functions here hold it whenever they read or change them.
    std::mutex mutex;
    // A log of attempts, refused ones included; only ResetHost empties it.
    std::vector<Registration> registrations;
    std::vector<Active> active;  // accepted and not unregistered, registration order
    // Ids as they were asked for, also when no function matched.
    std::vector<fmx::int16> unregistrations;
    std::vector<ScriptStepRegistration> scriptSteps;  // installed, in order of first installation
    std::vector<fmx::int16> scriptStepUnregistrations;
    std::vector<ScriptStart> scriptStarts;
    // Ids turned down by RefuseRegistration, whichever plug-in uses them.
    std::set<fmx::int16> refused;
    std::string currentFileName = "Untitled";
    fmx::errcode startScriptResult = 0;
    // Starts at 1 while a thread's cache starts at 0, so the first lookup on a thread cannot take
    // its empty cache for current.
    uint64_t generation = 1;
    std::shared_ptr<const Snapshot> snapshot;  // of `generation`, built on first use
};

HostState& State() {
    static HostState* state = new HostState;  // lives as long as any thread may call
    return *state;
}

// A copy of HostState::generation that can be read without the mutex. Both start at 1 and change
// together in TablesChanged.
std::atomic<uint64_t> g_generation{1};

// Call with the state's mutex held after every change of the tables.
void TablesChanged(HostState& state) {
    // Only the host's reference goes; threads still using the old snapshot keep it alive through
    // their own.
    state.snapshot.reset();
    ++state.generation;
    g_generation.store(state.generation, std::memory_order_release);
}

// Pads short ids with zeros and cuts long ones at four characters: "AB" becomes 'A', 'B', 0, 0.
std::array<char, 4> PluginIdChars(const std::string& id) {
    std::array<char, 4> chars{{0, 0, 0, 0}};
    for (size_t i = 0; i < 4 && i < id.size(); ++i) chars[i] = id[i];
    return chars;
}

// An empty wanted id matches every plug-in; otherwise all four characters are compared, padding
// included.
bool SamePlugin(const std::array<char, 4>& chars, std::string_view wanted) {
    return wanted.empty() || std::string_view(chars.data(), 4) == wanted;
}

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        // One byte outside ASCII sends the whole name through the UTF-16 folding. It starts again
        // from name, not from the partly folded copy.
        if (static_cast<unsigned char>(c) >= 0x80) return Utf16ToUtf8(FoldCase(Utf8ToUtf16Lenient(name)));
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return folded;
}

std::shared_ptr<const Snapshot> BuildSnapshot(const HostState& state) {
    auto snapshot = std::make_shared<Snapshot>();
    for (const Active& active : state.active) {
        // The maps hold positions, not pointers, because the vector may move its elements while it
        // grows.
        const size_t index = snapshot->functions.size();
        snapshot->functions.push_back(active.callable);
        // Positions are added in registration order, which makes the earliest registration the
        // first match in FindIn.
        snapshot->byName[active.foldedName].push_back(index);
        snapshot->byId[active.callable.id].push_back(index);
    }
    for (const ScriptStepRegistration& step : state.scriptSteps) {
        Callable callable;
        callable.found = true;
        callable.pluginId = PluginIdChars(step.pluginId);
        callable.id = step.id;
        callable.minArgs = 0;
        // CheckArgumentCount takes -1 as no upper limit.
        callable.maxArgs = -1;
        callable.function = step.function;
        snapshot->scriptSteps.push_back(callable);
    }
    return snapshot;
}

// The reference leads into this thread's cache and holds until the same thread calls again after a
// change, so callers copy the Callable they need.
const Snapshot& CurrentSnapshot() {
    struct Cache {
        uint64_t generation = 0;
        std::shared_ptr<const Snapshot> snapshot;
    };
    thread_local Cache cache;
    // Pairs with the release store in TablesChanged. While the numbers agree, no lock is taken.
    if (cache.generation != g_generation.load(std::memory_order_acquire)) {
        HostState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The first thread to arrive after a change builds the snapshot; the others share it.
        if (!state.snapshot) state.snapshot = BuildSnapshot(state);
        cache.snapshot = state.snapshot;
        // Takes the number read under the lock, not the one loaded above, because the tables may
        // have changed again in between.
        cache.generation = state.generation;
    }
    return *cache.snapshot;
}

// Answers the first function under the key whose plug-in matches, or a default Callable. If two
// plug-ins register the same name and pluginId is empty, the earlier registration wins.
template <class Map, class Key>
Callable FindIn(const Snapshot& snapshot, const Map& map, const Key& key, std::string_view pluginId) {
    auto found = map.find(key);
    if (found == map.end()) return Callable();
    for (size_t index : found->second) {
        if (SamePlugin(snapshot.functions[index].pluginId, pluginId)) return snapshot.functions[index];
    }
    return Callable();
}

}  // namespace

Callable FindFunction(std::string_view pluginId, std::string_view name) {
    const Snapshot& snapshot = CurrentSnapshot();
    // The name must be folded just as RegisterFunction folded it, or the map would miss it.
    return FindIn(snapshot, snapshot.byName, FoldName(name), pluginId);
}

Callable FindFunctionById(std::string_view pluginId, fmx::int16 id) {
    const Snapshot& snapshot = CurrentSnapshot();
    return FindIn(snapshot, snapshot.byId, id, pluginId);
}

Callable FindScriptStep(std::string_view pluginId, fmx::int16 id) {
    for (const Callable& step : CurrentSnapshot().scriptSteps) {
        if (step.id == id && SamePlugin(step.pluginId, pluginId)) return step;
    }
    return Callable();
}

// Writes message only on failure. With minArgs 1 and maxArgs 3, a count of 0 is too few and 4 is
// too many. A negative minimum counts as 0, and so does a negative maximum other than -1.
fmx::errcode CheckArgumentCount(const Callable& callable, size_t count, std::string& message) {
    if (count < size_t(callable.minArgs < 0 ? 0 : callable.minArgs)) {
        message = "too few parameters (at least " + std::to_string(callable.minArgs) + ", got " +
                  std::to_string(count) + ")";
        return kCalcTooFewParameters;
    }
    if (callable.maxArgs != -1 && count > size_t(callable.maxArgs < 0 ? 0 : callable.maxArgs)) {
        message = "too many parameters (at most " + std::to_string(callable.maxArgs) + ", got " +
                  std::to_string(count) + ")";
        return kCalcTooManyParameters;
    }
    return 0;
}

// An exception from the plug-in ends here as -1 with a message. No registry lock is taken for the
// call, so the function may itself register or look up others.
fmx::errcode CallFunction(const Callable& callable, const HostExprEnv& env, const HostDataVect& parameters,
                          HostData& result, std::string& message) {
    try {
        return callable.function(callable.id, *Handle(&env), *Handle(&parameters), *Handle(&result));
    } catch (...) {
        message = "an exception escaped the plug-in's function " + std::to_string(callable.id);
        return -1;
    }
}

fmx::errcode RegisterFunction(const Registration& received) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A copy, so that the verdict can be stored in accepted before it is logged.
    Registration registration = received;
    const std::array<char, 4> pluginId = PluginIdChars(registration.pluginId);
    fmx::errcode code = 0;
    if (state.refused.count(registration.id) || registration.function == nullptr) {
        code = kCodeFailed;
    } else {
        for (const Active& active : state.active) {
            // Ids need to be unique only within one plug-in; names are not compared, so they may
            // repeat.
            if (active.callable.pluginId == pluginId && active.callable.id == registration.id) {
                code = kAlreadyRegistered;
            }
        }
    }
    registration.accepted = code == 0;
    // Logged whatever the verdict, but only an accepted registration goes on to change the tables.
    state.registrations.push_back(registration);
    if (code == 0) {
        Active active;
        active.callable.found = true;
        active.callable.pluginId = pluginId;
        active.callable.id = registration.id;
        active.callable.minArgs = registration.minArgs;
        active.callable.maxArgs = registration.maxArgs;
        active.callable.function = registration.function;
        active.foldedName = FoldName(registration.name);
        state.active.push_back(std::move(active));
        TablesChanged(state);
    }
    return code;
}

fmx::errcode UnregisterFunction(const std::string& pluginId, fmx::int16 id) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.unregistrations.push_back(id);
    const std::array<char, 4> chars = PluginIdChars(pluginId);
    for (auto active = state.active.begin(); active != state.active.end(); ++active) {
        if (active->callable.pluginId == chars && active->callable.id == id) {
            // Erasing invalidates the iterator, hence the return right after. There is no second
            // match to look for, as RegisterFunction refuses a repeated id.
            state.active.erase(active);
            TablesChanged(state);
            return 0;
        }
    }
    return kCodeFailed;
}

// Unlike a function, a step registered again under the same plug-in and id replaces the old one
// and keeps its place in the order.
fmx::errcode RegisterScriptStep(const ScriptStepRegistration& registration) {
    if (registration.function == nullptr) return kCodeFailed;
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    bool replaced = false;
    for (ScriptStepRegistration& step : state.scriptSteps) {
        if (step.pluginId == registration.pluginId && step.id == registration.id) {
            step = registration;
            replaced = true;
        }
    }
    if (!replaced) state.scriptSteps.push_back(registration);
    TablesChanged(state);
    return 0;
}

fmx::errcode UnregisterScriptStep(const std::string& pluginId, fmx::int16 id) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scriptStepUnregistrations.push_back(id);
    for (auto step = state.scriptSteps.begin(); step != state.scriptSteps.end(); ++step) {
        if (step->pluginId == pluginId && step->id == id) {
            state.scriptSteps.erase(step);
            TablesChanged(state);
            return 0;
        }
    }
    return kCodeFailed;
}

// Drops a plug-in's functions and script steps in one go but leaves the logs alone. Functions are
// matched by the four-character id, steps by the whole string.
void ForgetPlugin(const std::string& pluginId) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::array<char, 4> chars = PluginIdChars(pluginId);
    auto& active = state.active;
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](const Active& a) { return a.callable.pluginId == chars; }),
                 active.end());
    auto& steps = state.scriptSteps;
    steps.erase(std::remove_if(steps.begin(), steps.end(),
                               [&](const ScriptStepRegistration& s) { return s.pluginId == pluginId; }),
                steps.end());
    TablesChanged(state);
}

void ResetHost() {
    {
        HostState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.registrations.clear();
        state.active.clear();
        state.unregistrations.clear();
        state.scriptSteps.clear();
        state.scriptStepUnregistrations.clear();
        state.scriptStarts.clear();
        state.refused.clear();
        state.currentFileName = "Untitled";
        state.startScriptResult = 0;
        // Raises the generation instead of setting it back to 1; a repeated number could make a
        // thread's old snapshot look current.
        TablesChanged(state);
    }
    // Runs after the block above has released the mutex, so these resets do not happen under the
    // registry's lock.
    ResetFaults();
    ResetSql();
}

void SetCurrentFileName(const std::string& name) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.currentFileName = name;
}

std::string CurrentFileName() {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.currentFileName;
}

namespace {

// A copy of one member of the state, taken under its mutex.
template <class T>
T Copy(T HostState::*member) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.*member;
}

}  // namespace

std::vector<Registration> Registrations() { return Copy(&HostState::registrations); }
std::vector<fmx::int16> Unregistrations() { return Copy(&HostState::unregistrations); }
std::vector<ScriptStepRegistration> ScriptSteps() { return Copy(&HostState::scriptSteps); }
std::vector<fmx::int16> ScriptStepUnregistrations() { return Copy(&HostState::scriptStepUnregistrations); }
std::vector<ScriptStart> ScriptStarts() { return Copy(&HostState::scriptStarts); }

// Counts refused attempts too, and spares the caller a copy of the log.
size_t RegistrationCount() {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.registrations.size();
}

// Only functions still active, in registration order; an id appears twice if two plug-ins use it.
std::vector<fmx::int16> RegisteredIds() {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::vector<fmx::int16> ids;
    for (const Active& active : state.active) ids.push_back(active.callable.id);
    return ids;
}

// Affects later registrations only; a function already active under this id stays.
void RefuseRegistration(fmx::int16 id) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.refused.insert(id);
}

void SetStartScriptResult(fmx::errcode code) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.startScriptResult = code;
}

// Logs the start and answers the code set by SetStartScriptResult, both under one lock.
fmx::errcode RecordScriptStart(const ScriptStart& start) {
    HostState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.scriptStarts.push_back(start);
    return state.startScriptResult;
}

}  // namespace host
}  // namespace qmhost
