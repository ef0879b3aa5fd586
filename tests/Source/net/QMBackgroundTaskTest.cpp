// The statement a task runs: its markers replaced by the result, quotes doubled in the result only.
#include "QMBackgroundTask.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
