// The statement a task runs (its markers replaced by the result, quotes doubled in the result
// only), and the tasks that never send: refused at the start or given up at shutdown.
#include "QMBackgroundTask.h"

#include "QMBackgroundWork.h"
#include "QMCurl.h"
#include "QMFrame.h"
#include "QMTransferState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(TaskStatementTest, ReplacesEveryMarkerOnceWithTheResultsQuotesDoubled) {
    struct Case {
        std::string sql, json, expected;
    };
    const Case cases[] = {
        {"SELECT 1", "{}", "SELECT 1"},
        {"VALUES ('###RESULT###')", "{\"a\": \"it's\"}", "VALUES ('{\"a\": \"it''s\"}')"},
        {"('###RESULT###', '###RESULT###')", "x'", "('x''', 'x''')"},
        {"###RESULT######RESULT###", "r", "rr"},
        {"####RESULT###", "r", "#r"},
        {"###result### ###RESULT", "r", "###result### ###RESULT"},  // exact and whole only
        // The statement's own quotes stay as the caller wrote them.
        {"WHERE note = 'it''s' AND j = '###RESULT###'", "''", "WHERE note = 'it''s' AND j = ''''''"},
        // A result that holds the marker is never searched again: no loop, no second replacement.
        {"'###RESULT###'", "###RESULT###", "'###RESULT###'"},
        {"'###RESULT###' '###RESULT###'", "a###RESULT###b", "'a###RESULT###b' 'a###RESULT###b'"},
    };
    for (const Case& c : cases) EXPECT_EQ(TaskStatement(c.sql, c.json), c.expected) << c.sql;
}

// A request that never goes out ends on whichever thread lets it go, without a word to that
// thread; its id ends finished all the same.
TEST(StartBackgroundTaskTest, TasksRefusedOrGivenUpFinishTheirIdsAndLeaveTheThreadAlone) {
    using namespace std::chrono_literals;
    const auto request = [] {
        return std::make_unique<QMCurl>("http://127.0.0.1:9/", QMCurlMethod::POST, "", "", "", "a=1",
                                        std::vector<char>());
    };
    const auto listed = [](long id) {
        const std::vector<long> ids = UnfinishedTaskIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    g_last_error = 55;
    g_http_response_code = 404;
    g_http_custom_headers["X-Kept"] = "yes";

    // Given up at shutdown, on the stopping thread.
    AcceptBackgroundWork();
    const long waiting = StartBackgroundTask(request(), std::chrono::system_clock::now() + 1h, "SELECT 1", "");
    EXPECT_TRUE(listed(waiting));
    EXPECT_TRUE(StopBackgroundWork(5s));
    EXPECT_FALSE(listed(waiting));

    // Refused, since shutdown has begun: the call fails and its id is finished at once.
    try {
        StartBackgroundTask(request(), std::chrono::system_clock::now(), "SELECT 1", "");
        ADD_FAILURE() << "a task started during shutdown";
    } catch (const QMPlugin_Exception& e) {
        EXPECT_EQ(e.Code(), -1);
    }
    EXPECT_FALSE(listed(waiting + 1));
    EXPECT_TRUE(UnfinishedTaskIds().empty());

    EXPECT_EQ(g_last_error, 55);
    EXPECT_EQ(g_http_response_code, 404);
    EXPECT_EQ(g_http_custom_headers.count("X-Kept"), 1u);
    g_http_custom_headers.clear();
    g_http_response_code = 0;
    ClearErrors();
    AcceptBackgroundWork();
}

}  // namespace
