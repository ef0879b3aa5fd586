// The function table, the plug-in object's registration at init and unregistration at shutdown
// (the entry point driven in this process), and the string table.
#include "QMEntryPoint.h"
#include "QMFunctionIds.h"
#include "QMFunctionTable.h"
#include "QMHostCalls.h"
#include "QMPlugin.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// The ids in table order, which is the order the tests below expect for registrations and
// unregistrations.
std::vector<int16_t> TableIds() {
    std::vector<int16_t> ids;
    for (const QMFunctionEntry& e : kFunctionTable) ids.push_back(e.id);
    return ids;
}

// The entry point of this process, sent the messages a host sends.
class InProcessPlugin {
   public:
    // The record is held by reference and not released by this class.
    InProcessPlugin() : record_(qmhost::NewHostCallRecord()) {}
    // Shuts down a plug-in that a test left initialised, for instance when an ASSERT ended it
    // early, so the next test starts without one. The pointer is cleared last because the shutdown
    // message stores it again.
    ~InProcessPlugin() {
        if (initialised_) Shutdown();
        gFMX_ExternCallPtr.store(nullptr);
    }
    // Sends the init message as a host of application type 3, a server, and returns the answer.
    // The result is set to 0 first, so a 71 left by an earlier init cannot be taken for the new
    // one.
    uint64_t Init(int16_t version = 57) {
        record_.interfaceVersion = version;
        record_.whichCall = kFMXT_Init;
        record_.parm1 = 3;
        record_.parm2 = reinterpret_cast<uint64_t>(hostVersion_.c_str());
        record_.result = 0;
        FMExternCallProc(&record_);
        // Set whatever the answer was: an init that failed part way may have registered functions,
        // and these are given back only by a shutdown.
        initialised_ = true;
        return record_.result;
    }
    // Sends the message even when nothing is initialised, which lets a test shut down twice.
    void Shutdown() {
        record_.whichCall = kFMXT_Shutdown;
        FMExternCallProc(&record_);
        initialised_ = false;
    }
    FMX_ExternCallStruct& Record() { return record_; }

   private:
    FMX_ExternCallStruct& record_;
    // A member, so the address handed over in parm2 stays valid as long as this object.
    std::u16string hostVersion_ = u"21.0.1";
    bool initialised_ = false;
};

class PluginTest : public ::testing::Test {
   protected:
    void SetUp() override { qmhost::ResetHost(); }
};

TEST(FunctionTableTest, HoldsEveryFunctionOnceWithItsNameLeadingThePrototype) {
    // A set drops duplicates, so an id or a name used twice would leave it smaller than
    // kFunctionCount.
    std::set<int16_t> ids;
    std::set<std::string> names;
    for (const QMFunctionEntry& e : kFunctionTable) {
        ids.insert(e.id);
        names.insert(e.name);
        const std::string prototype = e.prototype;
        EXPECT_EQ(prototype.rfind(e.name, 0), 0u) << e.name;
        // What follows the name must be nothing, as for "QM_Version", or a parameter list, as " (
        // url )" for "QM_OpenURL". A name that is only the beginning of a longer one would leave
        // letters here and fail.
        const std::string rest = prototype.substr(std::string(e.name).size());
        EXPECT_TRUE(rest.empty() || rest.rfind(" ( ", 0) == 0) << prototype;
        EXPECT_EQ(std::string(e.name).rfind("QM_", 0), 0u);
        EXPECT_NE(e.body, nullptr);
    }
    EXPECT_EQ(ids.size(), kFunctionCount);
    EXPECT_EQ(names.size(), kFunctionCount);
    EXPECT_EQ(kFunctionTable.front().id, 102);
    EXPECT_EQ(kFunctionTable.back().id, 5003);
}

TEST(FunctionTableTest, IdListAgreesWithTheTable) {
    // The ids the host knows the functions by, checked against the named list bodies branch on.
    const struct {
        short id;
        short expected;
        const char* name;
    } cases[] = {
        {FunctionId::QM_Version, 102, "QM_Version"},
        {FunctionId::QM_GetLastDDLError, 155, "QM_GetLastDDLError"},
        {FunctionId::QM_HTTP_POST, 180, "QM_HTTP_POST"},
        {FunctionId::QM_HTTP_PATCH, 192, "QM_HTTP_PATCH"},
        {FunctionId::QM_TimeZoneOffset, 222, "QM_TimeZoneOffset"},
        {FunctionId::QM_ScriptStepPerform, 852, "QM_ScriptStepPerform"},
        {FunctionId::QM_ScriptControlPause, 5003, "QM_ScriptControlPause"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.id, c.expected) << c.name;
        const auto row = std::find_if(kFunctionTable.begin(), kFunctionTable.end(),
                                      [&](const QMFunctionEntry& e) { return e.id == c.id; });
        // An ASSERT, because the iterator is dereferenced next and must not be the end.
        ASSERT_NE(row, kFunctionTable.end()) << c.name;
        EXPECT_STREQ(row->name, c.name);
    }
}

TEST_F(PluginTest, InitRegistersAllFunctionsInTableOrderAndAnswers71) {
    InProcessPlugin plugin;
    EXPECT_EQ(plugin.Init(57), 71u);
    EXPECT_EQ(uint64_t{plugin.Record().result}, 71u);

    const auto registrations = qmhost::Registrations();
    ASSERT_EQ(registrations.size(), kFunctionCount);
    std::vector<int16_t> order;
    for (const auto& r : registrations) {
        order.push_back(r.id);
        EXPECT_EQ(r.pluginId, "DvQM");
        EXPECT_TRUE(r.accepted);
    }
    // Comparing the vectors checks the order as well as the ids.
    EXPECT_EQ(order, TableIds());
    EXPECT_EQ(qmhost::RegisteredIds(), TableIds());
}

TEST_F(PluginTest, ShutdownUnregistersExactlyTheAcceptedIdsInOrder) {
    // Two refusals in the middle of the table: init has to carry on past them and remember only
    // the ids that were accepted.
    qmhost::RefuseRegistration(124);
    qmhost::RefuseRegistration(600);
    {
        InProcessPlugin plugin;
        plugin.Init();
        const auto accepted = qmhost::RegisteredIds();
        EXPECT_EQ(accepted.size(), kFunctionCount - 2);
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 124), 0);
        plugin.Shutdown();

        // Built from the table rather than from the host's accepted list, so the check does not
        // rest on the host's own bookkeeping.
        std::vector<int16_t> expected = TableIds();
        expected.erase(std::remove_if(expected.begin(), expected.end(),
                                      [](int16_t id) { return id == 124 || id == 600; }),
                       expected.end());
        EXPECT_EQ(qmhost::Unregistrations(), expected);
        EXPECT_TRUE(qmhost::RegisteredIds().empty());

        plugin.Shutdown();  // a second shutdown does no more
        EXPECT_EQ(qmhost::Unregistrations(), expected);
    }
}

TEST_F(PluginTest, HostFailureDuringRegistrationEndsInitButShutdownStillCleansUp) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        qmhost::ResetHost();
        // The 10 is the number of registrations that succeed before the failing one: the host ends
        // up with exactly the first ten ids of the table, for both kinds of failure.
        qmhost::FailNextHostCall("FM_ExprEnv_RegisterExternalFunctionEx", kind, 10);
        InProcessPlugin plugin;
        EXPECT_NE(plugin.Init(57), 71u);
        const auto accepted = qmhost::RegisteredIds();
        const auto all = TableIds();
        EXPECT_EQ(accepted, std::vector<int16_t>(all.begin(), all.begin() + 10));
        // The failed init still left an object that knows its ten ids, so the shutdown can give
        // them back.
        plugin.Shutdown();
        EXPECT_EQ(qmhost::Unregistrations(), accepted);
    }
}

TEST_F(PluginTest, SecondInitWithoutShutdownGivesBackTheFirstRegistrations) {
    InProcessPlugin plugin;
    plugin.Init(57);
    EXPECT_EQ(plugin.Init(57), 71u);
    // The second init unregisters everything from the first and registers it anew. The log of
    // registrations therefore holds twice kFunctionCount, while the list of registered ids holds
    // the table just once.
    EXPECT_EQ(qmhost::Unregistrations(), TableIds());
    EXPECT_EQ(qmhost::RegisteredIds(), TableIds());
    EXPECT_EQ(qmhost::Registrations().size(), 2 * kFunctionCount);
    for (const auto& r : qmhost::Registrations()) EXPECT_TRUE(r.accepted) << r.name;
}

TEST(PluginStringsTest, LoadPluginStringResults) {
    // Filled with 0xFFFF so that a zero written by the call can be told from a unit it left
    // untouched.
    std::vector<fmx::unichar16> buffer(64, 0xFFFF);
    EXPECT_EQ(LoadPluginString(128, buffer.data(), 64), 0);
    // An unknown id answers 10 and still writes an empty string. A null buffer, or one with room
    // for the terminator only, answers -123, and the latter is left as it was.
    EXPECT_EQ(LoadPluginString(77, buffer.data(), 64), 10);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(LoadPluginString(128, nullptr, 64), -123);
    buffer.assign(64, 0xFFFF);
    EXPECT_EQ(LoadPluginString(128, buffer.data(), 1), -123);
    EXPECT_EQ(buffer[0], 0xFFFF);
    EXPECT_EQ(GetStringForHost(129, 64, buffer.data()), 0);
}

TEST(PluginStringsTest, LoadFunctionTextSplitsNamePrototypeAndDescription) {
    fmx::TextUniquePtr text;
    const std::string prototype = "QM_FileReadText ( pathOrContainer { ; start ; to ; eolChar } )";
    // Selector 0 picks the name, the part before the parameter list; 1, 2 and also 7 pick the
    // whole prototype.
    const std::pair<int, std::string> cases[] = {
        {0, "QM_FileReadText"}, {1, prototype}, {2, prototype}, {7, prototype}};
    for (const auto& c : cases) {
        LoadFunctionText(110, *text, c.first);
        // A character takes at most four bytes in UTF-8, and one more byte is kept for the
        // terminator. The zero fill ends the string wherever the copied bytes stop.
        std::vector<char> bytes(text->GetSize() * 4 + 1, 0);
        text->GetBytes(bytes.data(), fmx::uint32(bytes.size()));
        EXPECT_EQ(std::string(bytes.data()), c.second) << c.first;
    }
    // The same text object is used again: its size is that of the new name alone, so the old
    // content is replaced and not added to.
    LoadFunctionText(102, *text, 0);
    EXPECT_EQ(text->GetSize(), std::string("QM_Version").size());
}

TEST(PluginObjectTest, HostIsServerForServerApplicationTypes) {
    fmx::QuadCharUniquePtr id('D', 'v', 'Q', 'M');
    // Made directly, without the entry point, so no init message is needed and the application
    // type can be changed at will.
    QMPlugin plugin(*id);
    for (unsigned char type = 0; type <= 8; ++type) {
        plugin.SetHostApplication(type);
        EXPECT_EQ(plugin.HostIsServer(), type == 3 || type == 4 || type == 7) << int(type);
    }
}

}  // namespace
