// Background tasks as a FileMaker solution uses them: a POST to the local HTTP peer at a chosen
// time, whose result the task's statement writes into the host's SQLite database.  The rows are
// read back through a connection of the test's own and the JSON by an independent parser.
#include "QMJSONTestSupport.h"
#include "QMTransferTestSupport.h"
#include "QMWaitTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qmhost::Value;
using qmtest::Call;
using qmtest::EchoedBody;
using qmtest::LastError;
using qmtest::Number;
using qmtest::Text;
using std::chrono::system_clock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The host's form of a clock reading: local wall-clock seconds since 0001-01-01, fraction kept.
double HostSeconds(system_clock::time_point when) {
    // Rounding down instead of toward zero keeps the fraction added at the end from ever being
    // negative, even for a time before 1970.
    const auto whole = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t seconds = system_clock::to_time_t(whole);
    std::tm local{};
    localtime_r(&seconds, &local);
    // timegm reads the local fields as if they were UTC, so the sum counts wall-clock seconds:
    // noon in a zone two hours ahead of UTC counts as 12:00, not 10:00. The constant is the 719162
    // days from 0001-01-01 to 1970-01-01, times 86400.
    return double(timegm(&local)) + 62135596800.0 + std::chrono::duration<double>(when - whole).count();
}

// The 20 seconds are the limit for the condition to come true. The answer tells whether it did, so
// callers wrap it in an expectation instead of assuming success.
template <class Condition>
bool WaitUntil(Condition done) {
    return qmtest::Eventually(done, 20s);
}

// The ids of the tasks not yet finished, separated by carriage returns; an empty text means that
// none is left, which is what most tests wait for.
std::string TaskList() { return Call("QM_BackgroundTaskList").text(); }

// One row of the results table: the label tells which task wrote it, and json is the text that
// took the place of ###RESULT### in that task's statement.
struct Row {
    std::string label;
    std::string json;
};

// The file the host's SQL runs in, read and prepared through a connection of the test's own.
class TaskDatabase {
   public:
    // The table is created and the test's connection closed before the host is pointed at the
    // file, so a task's INSERT finds its table from the start.
    explicit TaskDatabase(const std::string& path) : path_(path) {
        Exec("CREATE TABLE results (label TEXT, json TEXT)");
        qmhost::OpenDatabase(path_);
    }
    // Moves the host off the file, so that SQL run after this test no longer goes into its
    // database.
    ~TaskDatabase() { qmhost::OpenDatabase(":memory:"); }

    // Opens a new connection for each call, so it sees whatever has been committed by then and can
    // be polled. Ordering by rowid gives the rows in the order they were inserted. If the query
    // cannot be prepared, the list is empty.
    std::vector<Row> Rows() const {
        std::vector<Row> rows;
        sqlite3* db = Open(SQLITE_OPEN_READONLY);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT label, json FROM results ORDER BY rowid", -1, &statement, nullptr) ==
            SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                // A NULL column becomes an empty string. The length is taken from SQLite rather
                // than from a terminator, so text with a zero byte inside would come through
                // whole.
                const auto text = [&](int column) {
                    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
                    return bytes == nullptr ? std::string()
                                            : std::string(bytes, std::size_t(sqlite3_column_bytes(statement, column)));
                };
                rows.push_back(Row{text(0), text(1)});
            }
        }
        // Finalizing comes first because sqlite3_close refuses to close a connection that still
        // has a statement; finalizing a null statement does nothing.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

   private:
    sqlite3* Open(int flags) const {
        sqlite3* db = nullptr;
        // The comparison is 1 or 0, so SQLITE_OPEN_CREATE is added only when opening for writing.
        // A read-only open never creates the file.
        sqlite3_open_v2(path_.c_str(), &db, flags | SQLITE_OPEN_CREATE * (flags == SQLITE_OPEN_READWRITE), nullptr);
        // Waits up to five seconds for a lock, since a task may be writing through the host's
        // connection at the moment the test reads.
        sqlite3_busy_timeout(db, 5000);
        return db;
    }
    void Exec(const std::string& sql) const {
        sqlite3* db = Open(SQLITE_OPEN_READWRITE);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    std::string path_;
};

// The marker stands between single quotes, so the result has to be escaped for an SQL literal
// before it is put in. The label goes in as it is and must not contain a quote itself.
std::string Insert(const std::string& label) { return "INSERT INTO results VALUES ('" + label + "', '###RESULT###')"; }

// Queues a POST and returns the call's result, whose number is the new task's id. The credentials
// follow the body as optional trailing arguments, so an empty list makes a call without them.
qmhost::CallResult AddTask(system_clock::time_point when, const std::string& sql, const std::string& url,
                           const std::string& body, const std::vector<Value>& credentials = {}) {
    std::vector<Value> args = {
        Text("POST"), Value::TimestampSeconds(HostSeconds(when)), Number(0), Text(sql), Text(""), Text(url),
        Text(body)};
    args.insert(args.end(), credentials.begin(), credentials.end());
    return Call("QM_BackgroundTaskAdd", args);
}

class BackgroundTaskTest : public qmtest::TransferFixture {
   protected:
    // Runs before the members are destroyed. A task still running after that could write into
    // whatever database the host has open next, or call a peer that is gone.
    void TearDown() override {
        // No task of this test outlives it.
        EXPECT_TRUE(WaitUntil([] { return TaskList().empty(); })) << TaskList();
        TransferFixture::TearDown();
    }

    // Returns all rows present once there are at least count of them, which may be more, so the
    // tests check the size again. After a timeout the failure is recorded and the rows found so
    // far are returned.
    std::vector<Row> WaitForRows(std::size_t count) const {
        EXPECT_TRUE(WaitUntil([&] { return database.Rows().size() >= count; })) << database.Rows().size();
        return database.Rows();
    }

    // As a member of the derived class it is built after the base fixture's folder and destroyed
    // before it, so the file's folder exists for as long as the database is in use.
    TaskDatabase database{folder / "tasks.sqlite"};
};

// A UTC time to the whole second, ended by Z. It is used with regex_match, which accepts no text
// before or after it.
const std::regex kTimestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");

TEST_F(BackgroundTaskTest, TasksAtAPastAndAFutureTimePostTheirRequestsAndWriteTheirResults) {
    EXPECT_EQ(TaskList(), "");
    // Half a second is long enough to look at the waiting task and short enough not to slow the
    // test down. The other task's time is an hour ago, so it is due at once.
    const auto later = system_clock::now() + 500ms;
    const qmhost::CallResult past = AddTask(system_clock::now() - 1h, Insert("past"), peer.Url("/echo"), "a=1&b=2");
    const qmhost::CallResult future = AddTask(later, Insert("future"), peer.Url("/echo?later"), "later");
    ASSERT_TRUE(past.ok()) << LastError();
    ASSERT_TRUE(future.ok());
    const std::string first = std::to_string(long(past.number()));
    const std::string second = std::to_string(long(past.number()) + 1);
    // Ids are handed out one after another, so the second add gets the first id plus 1; the checks
    // on the task list rely on this.
    EXPECT_EQ(long(future.number()), long(past.number()) + 1);

    // The later task waits: listed, not sent, no row; the earlier one runs meanwhile.
    const std::string during = TaskList();
    // Either both tasks are listed or the first has already finished. The future one has to be
    // there in both cases.
    EXPECT_TRUE(during == first + "\r" + second || during == second) << during;
    const std::vector<Row> early = WaitForRows(1);
    // Checked only while at least 100 ms remain before the second task is due. On a slow machine
    // the block is skipped, because by then the second task may rightly have run.
    if (system_clock::now() < later - 100ms) {
        EXPECT_EQ(early.size(), 1u);
        EXPECT_EQ(TaskList(), second);
        EXPECT_THAT(peer.Log(), Not(HasSubstr("later")));
    }
    ASSERT_TRUE(WaitUntil([] { return TaskList().empty(); }));
    // The list became empty no earlier than the planned time, so the future task did not finish
    // ahead of it.
    EXPECT_GE(system_clock::now(), later);
    EXPECT_THAT(peer.Log(), HasSubstr("POST /echo?later HTTP/1.1"));

    const std::vector<Row> rows = database.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "past");
    EXPECT_EQ(rows[1].label, "future");
    const qmtest::ParsedJSON json = qmtest::ParseJSON(rows[0].json);
    ASSERT_TRUE(json.ok) << rows[0].json;
    // The empty path stands for the outermost object; the names are compared in order as well as
    // by value.
    EXPECT_THAT(json.names.at(""), ElementsAre("task information", "task result"));
    EXPECT_EQ(json["task information/id"], first);
    EXPECT_THAT(json.names.at("task result"),
                ElementsAre("curl info", "last error", "response headers", "result", "timestamp"));
    EXPECT_EQ(json["task result/last error"], "0");
    // The request as the peer received it: a POST with the body unchanged.
    const std::string echo = json["task result/result"];
    EXPECT_THAT(echo, StartsWith("POST /echo HTTP/1.1\r\n"));
    EXPECT_THAT(echo, HasSubstr("\r\nUser-Agent: libcurl-agent-quillmate-plugin/5.0.0\r\n"));
    EXPECT_EQ(EchoedBody(echo), "a=1&b=2");
    EXPECT_THAT(json["task result/response headers"], StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_THAT(json["task result/response headers"], HasSubstr("Content-Type: text/plain\r\n"));
    // The transfer information of the task's own transfer, every item as text.
    EXPECT_EQ(json.names.at("task result/curl info").size(), 59u);
    EXPECT_EQ(json["task result/curl info/CURLINFO_RESPONSE_CODE"], "200");
    EXPECT_EQ(json["task result/curl info/CURLINFO_EFFECTIVE_METHOD"], "POST");
    EXPECT_EQ(json["task result/curl info/CURLINFO_EFFECTIVE_URL"], peer.Url("/echo"));
    // The total time is a number in libcurl, yet it must arrive in the JSON as a string.
    EXPECT_EQ(json.kinds.at("task result/curl info/CURLINFO_TOTAL_TIME"), "string");
    EXPECT_TRUE(std::regex_match(json["task result/timestamp"], kTimestamp)) << json["task result/timestamp"];
    // The second row must hold the answer to the second request, so the two tasks have not mixed
    // up their bodies or results.
    EXPECT_EQ(EchoedBody(qmtest::ParseJSON(rows[1].json)["task result/result"]), "later");
}

TEST_F(BackgroundTaskTest, TheTaskTakesTheCallersSettingsAndNeverTouchesTheCallersState) {
    qmtest::HttpPeer proxy({false, true, false, "pu", "pp"});
    // The calling thread's last request, which the task must leave as it is.
    const std::string status = peer.Url("/status?code=404");
    // Sent before the proxy, header and user agent are set, so this 404 is the state to look for
    // after the task has run.
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(status)}).ok());
    // All three settings are made on the calling thread before the task is added. The echoed
    // request and the proxy's response header then show that the task's own transfer used them.
    Call("QM_HTTP_SetProxy", {Text("127.0.0.1"), Text(proxy.ProxyPort()), Text("pu"), Text("pp")});
    Call("QM_HTTP_SetCustomHeader", {Text("X-Task"), Text("one")});
    ASSERT_TRUE(SetOption("CURLOPT_USERAGENT", Text("task-agent")).ok());
    const qmhost::CallResult added =
        AddTask(system_clock::now(), Insert("settings"), peer.Url("/echo"), "posted", {Text("quill"), Text("pa55")});
    ASSERT_TRUE(added.ok());
    const std::vector<Row> rows = WaitForRows(1);
    ASSERT_EQ(rows.size(), 1u);
    const qmtest::ParsedJSON json = qmtest::ParseJSON(rows[0].json);
    ASSERT_TRUE(json.ok);
    EXPECT_EQ(json["task result/last error"], "0");
    const std::string echo = json["task result/result"];
    EXPECT_THAT(echo, HasSubstr("\r\nX-Task: one\r\n"));
    EXPECT_THAT(echo, HasSubstr("\r\nUser-Agent: task-agent\r\n"));
    // Only the proxy adds this header, so it proves that the request took that way.
    EXPECT_THAT(json["task result/response headers"], HasSubstr("X-Proxied-By: http_peer"));

    // The caller's outcome is still that of its own 404.
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 404);
    // Asks for the URL as well as the code, because a task that overwrote the caller's transfer
    // information would leave /echo here.
    EXPECT_EQ(Call("QM_CurlGetInfo", {Text("CURLINFO_EFFECTIVE_URL")}).text(), status);
    EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), StartsWith("HTTP/1.1 404 Not Found\r\n"));
    // Header and option went with the task; the proxy stays.
    const qmhost::CallResult next = Call("QM_HTTP_GET", {Text(peer.Url("/echo"))});
    ASSERT_TRUE(next.ok());
    EXPECT_THAT(next.text(), Not(HasSubstr("X-Task")));
    EXPECT_THAT(next.text(), HasSubstr("User-Agent: libcurl-agent-quillmate-plugin/5.0.0"));
    EXPECT_THAT(Call("QM_HTTP_ResponseHeaders").text(), HasSubstr("X-Proxied-By: http_peer"));
}

TEST_F(BackgroundTaskTest, QuotesMarkersAndRawBytesOfTheBodyStayInsideTheLiteral) {
    // A body with quotes and the marker itself: two markers give two rows of the same JSON, and
    // the marker inside the result is never replaced again.
    const std::string tricky = "it's '' ###RESULT### \\' end";
    // The body is echoed back, so the result contains the marker too. A replacement that scanned
    // its own output again would insert the JSON into itself. Equal rows later show that both
    // markers got the very same text.
    ASSERT_TRUE(AddTask(system_clock::now(),
                        "INSERT INTO results VALUES ('twice', '###RESULT###'), ('twice', '###RESULT###')",
                        peer.Url("/echo"), tricky)
                    .ok());
    ASSERT_TRUE(AddTask(system_clock::now(), Insert("bytes"), peer.Url("/bytes?n=300"), "").ok());
    ASSERT_TRUE(WaitUntil([] { return TaskList().empty(); }));
    const std::vector<Row> rows = database.Rows();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> twice;
    // The two tasks run side by side, so the rows are picked by label rather than by position.
    for (const Row& row : rows) {
        if (row.label != "twice") continue;
        twice.push_back(row.json);
        const qmtest::ParsedJSON json = qmtest::ParseJSON(row.json);
        ASSERT_TRUE(json.ok) << row.json;
        EXPECT_EQ(EchoedBody(json["task result/result"]), tricky);
    }
    ASSERT_EQ(twice.size(), 2u);
    EXPECT_EQ(twice[0], twice[1]);

    // Bytes that are no UTF-8 are shown escaped, so the statement still runs; the rest stays.
    std::string expected;
    // The peer is expected to send 0 to 255 and then 0 to 43, 300 bytes in all. Those below 0x80
    // are kept, even the zero byte; the others become four characters, so 200, which is 0xC8,
    // turns into \xc8.
    for (int i = 0; i < 300; ++i) {
        const int byte = i & 0xFF;
        if (byte < 0x80) {
            expected += char(byte);
        } else {
            static const char kHex[] = "0123456789abcdef";
            expected += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 0xF];
        }
    }
    for (const Row& row : rows) {
        if (row.label != "bytes") continue;
        const qmtest::ParsedJSON json = qmtest::ParseJSON(row.json);
        ASSERT_TRUE(json.ok);
        EXPECT_EQ(json["task result/result"], expected);
        // The download size counts the 300 bytes received, not the longer escaped text.
        EXPECT_EQ(json["task result/curl info/CURLINFO_SIZE_DOWNLOAD_T"], "300");
    }
}

TEST_F(BackgroundTaskTest, AnUnreachableServerStillRunsTheStatementWithTheRequestsError) {
    // Gives the caller a successful request of its own first, so the closing checks for error 0
    // and code 200 can tell whether the task's failure leaked into the caller's state.
    ASSERT_TRUE(Call("QM_HTTP_GET", {Text(peer.Url("/echo"))}).ok());
    ASSERT_TRUE(AddTask(system_clock::now(), Insert("down"), qmtest::HttpPeer::UnreachableUrl(), "x").ok());
    const std::vector<Row> rows = WaitForRows(1);
    ASSERT_EQ(rows.size(), 1u);
    const qmtest::ParsedJSON json = qmtest::ParseJSON(rows[0].json);
    ASSERT_TRUE(json.ok);
    EXPECT_EQ(json["task result/last error"], std::to_string(CURLE_COULDNT_CONNECT));
    // With no connection made, the transfer information is still an object but has no members, so
    // a reader of the JSON finds the same structure as after a success.
    EXPECT_EQ(json.kinds.at("task result/curl info"), "object");
    EXPECT_TRUE(json.names.at("task result/curl info").empty());
    EXPECT_EQ(json["task result/result"], "");
    EXPECT_EQ(json["task result/response headers"], "");
    // The failure was the task's alone.
    EXPECT_EQ(LastError(), 0);
    EXPECT_EQ(Call("QM_HTTP_ResponseCode").number(), 200);
}

TEST_F(BackgroundTaskTest, AnAddThatFailsKeepsTheCallersSettingsAndLeavesNoTaskBehind) {
    // The first task sets the id to compare with later. It is added before the custom header is
    // set and therefore does not use that header up.
    const long before = long(AddTask(system_clock::now(), Insert("first"), peer.Url("/echo"), "").number());
    ASSERT_GT(before, 0);
    Call("QM_HTTP_SetCustomHeader", {Text("X-Kept"), Text("yes")});
    struct Case {
        std::string what;
        Value when;
        std::string body;
        bool badOption;
    };
    // 1e19 seconds is more than a signed 64-bit integer can hold, about 9.2e18, so the two extreme
    // times have to be refused before they are converted.
    const Case cases[] = {
        {"a start time beyond the calendar", Value::TimestampSeconds(1e19), "", false},
        {"a number of seconds before any calendar", Number(-1e19), "", false},
        {"a body file that cannot be read", Value::TimestampSeconds(HostSeconds(system_clock::now())),
         "@" + (folder / "missing.txt"), false},
        {"an option libcurl refuses", Value::TimestampSeconds(HostSeconds(system_clock::now())), "", true},
    };
    for (const Case& c : cases) {
        if (c.badOption) {
            // Setting the option succeeds even with a value libcurl refuses; the error shows only
            // when the task is added and the option applied.
            ASSERT_TRUE(SetOption("CURLOPT_SSLVERSION", Number(999)).ok());
        }
        const qmhost::CallResult failed = Call(
            "QM_BackgroundTaskAdd",
            {Text("POST"), c.when, Number(0), Text(Insert("failed")), Text(""), Text(peer.Url("/echo")), Text(c.body)});
        EXPECT_EQ(failed.rc, -1) << c.what;
        EXPECT_EQ(LastError(), -1) << c.what;
        EXPECT_EQ(failed.type(), fmx::kDTInvalid) << c.what;
        // A failed add keeps the caller's settings, so the refused value would still be there for
        // the next task. Setting it to 0, libcurl's default, clears the way.
        if (c.badOption) SetOption("CURLOPT_SSLVERSION", Number(0));
    }
    // No task of them is listed or ever writes; the next task gets the next id; the header is
    // still there for the next request.
    const qmhost::CallResult next = AddTask(system_clock::now(), Insert("next"), peer.Url("/echo"), "");
    ASSERT_TRUE(next.ok());
    EXPECT_GT(long(next.number()), before);
    ASSERT_TRUE(WaitUntil([] { return TaskList().empty(); }));
    std::vector<Row> rows = database.Rows();
    ASSERT_EQ(rows.size(), 2u);
    // Tasks run side by side: their rows come in the order they finish.
    if (rows[0].label == "next") std::swap(rows[0], rows[1]);
    EXPECT_EQ(rows[0].label, "first");
    EXPECT_EQ(rows[1].label, "next");
    // The header was set before four adds failed, and it still reaches the first request that
    // succeeds.
    EXPECT_THAT(qmtest::ParseJSON(rows[1].json)["task result/result"], HasSubstr("\r\nX-Kept: yes\r\n"));
}

TEST_F(BackgroundTaskTest, SixteenHostThreadsAddMoreTasksThanThereAreSlots) {
    const int threads = 16;
    const int perThread = 4;
    // Sized in advance so that each thread writes only to elements of its own and no lock is
    // needed: thread 3 at its task 2 uses index 14.
    std::vector<long> ids(threads * perThread, 0);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string label = std::to_string(t * perThread + i);
                ids[t * perThread + i] = long(
                    AddTask(system_clock::now(), Insert(label), peer.Url("/slow?ms=20"), "task " + label).number());
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    const std::set<long> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    EXPECT_EQ(unique.count(0), 0u);
    // 64 different ids whose highest and lowest are 63 apart leave no gap, so no id was lost or
    // given out twice among the threads.
    EXPECT_EQ(*unique.rbegin() - *unique.begin(), long(ids.size()) - 1);  // consecutive
    ASSERT_TRUE(WaitUntil([] { return TaskList().empty(); }));
    const std::vector<Row> rows = database.Rows();
    ASSERT_EQ(rows.size(), ids.size());
    // Every result, read in one parse as the members of one array.
    std::set<std::string> labels;
    std::string all = "[";
    for (const Row& row : rows) {
        labels.insert(row.label);
        // The comma goes before each member except the first, when the text is still the single
        // opening bracket.
        all += (all.size() > 1 ? "," : "") + row.json;
    }
    EXPECT_EQ(labels.size(), ids.size());
    const qmtest::ParsedJSON json = qmtest::ParseJSON(all + "]");
    ASSERT_TRUE(json.ok);
    std::set<std::string> resultIds;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Members of the array are addressed by their index, as in "0/task result/result".
        const std::string row = std::to_string(i) + "/";
        EXPECT_EQ(json[row + "task result/result"], "slow");
        EXPECT_EQ(json[row + "task result/last error"], "0");
        resultIds.insert(json[row + "task information/id"]);
    }
    // Different ids in the JSON show that every task wrote its own information, even with many
    // finishing at the same time.
    EXPECT_EQ(resultIds.size(), ids.size());
}

// For each n element it counts all the n elements before it. With the 12,000 elements used below
// that comes to 12000 * 11999 / 2, about 72 million, which keeps the XSLT job busy while the
// shutdown begins.
std::string QuadraticStylesheet() {
    return "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
           "<xsl:output method='text'/><xsl:template match='/'>"
           "<xsl:for-each select='//n'><xsl:value-of select='count(preceding::n)'/></xsl:for-each>"
           "</xsl:template></xsl:stylesheet>";
}

// Shutdown while a task waits for its time, one waits for a slow answer and an XSLT job runs:
// the waiting task is given up, the running one ends its transfer, neither writes, and the wait
// is short; after the next init no task is left and new ones run.
TEST_F(BackgroundTaskTest, ShutdownEndsWaitingAndRunningTasksWithoutSQL) {
    std::string xml = "<doc>";
    for (int i = 0; i < 12000; ++i) xml += "<n/>";
    qmtest::WriteBytes(folder / "doc.xml", xml + "</doc>");
    ASSERT_TRUE(AddTask(system_clock::now() + 1h, Insert("tomorrow"), peer.Url("/echo?tomorrow"), "").ok());
    // Beyond the reach of the system clock: it waits as well, never running at once.
    ASSERT_TRUE(Call("QM_BackgroundTaskAdd",
                     {Text("POST"), Value::Timestamp(3001, 1, 1, 0, 0, 0), Number(0), Text(Insert("millennium")),
                      Text(""), Text(peer.Url("/echo?millennium")), Text("")})
                    .ok());
    ASSERT_TRUE(AddTask(system_clock::now(), Insert("slow"), peer.Url("/slow?ms=20000"), "").ok());
    // Waits until the peer has logged the slow request, so that the shutdown meets a transfer in
    // progress and not a task still about to start.
    ASSERT_TRUE(WaitUntil([&] { return peer.Log().find("POST /slow") != std::string::npos; }));
    const auto xslt = Call("QM_XSLT_Apply", {Text(folder / "doc.xml"), Text(QuadraticStylesheet()),
                                             Text(folder / "out.txt"), Text("Done"), Text("File")});
    ASSERT_EQ(xslt.rc, 0);
    // The host's count of SQL statements before the shutdown. Comparing it later catches any
    // statement a task runs, even one that leaves no row in the table.
    const std::size_t statements = qmhost::SqlLog().size();

    const auto before = std::chrono::steady_clock::now();
    qmtest::LoadedPlugin().Shutdown();
    const auto waited = std::chrono::steady_clock::now() - before;
    // The slow answer takes 20 seconds, so staying under 15 is possible only if the transfer is
    // broken off rather than waited for.
    EXPECT_LT(waited, 15s);
    std::cout << "shutdown took " << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms\n";
    // Leaves a moment in which a thread that had outlived the shutdown would show itself by
    // running its statement.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(qmhost::SqlLog().size(), statements);
    EXPECT_TRUE(database.Rows().empty());
    EXPECT_THAT(peer.Log(), Not(HasSubstr("tomorrow")));
    EXPECT_THAT(peer.Log(), Not(HasSubstr("millennium")));

    // The plug-in has to be started again for the checks that follow, and because TearDown asks it
    // for the task list.
    qmtest::LoadedPlugin().Init();
    EXPECT_EQ(TaskList(), "");
    ASSERT_TRUE(AddTask(system_clock::now(), Insert("after"), peer.Url("/echo"), "").ok());
    const std::vector<Row> rows = WaitForRows(1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "after");
}

}  // namespace
