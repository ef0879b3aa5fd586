// Host SQL through QM_FileMakerSQL, and the schema statements deferred to idle.
#include "QMFileTestSupport.h"
#include "QMFunctionTestSupport.h"

#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using qmhost::Value;

const int kHostSqlError = 8310;

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileMakerSQLTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }

    qmhost::CallResult Sql(const std::vector<Value>& args) const { return plugin_.Call("QM_FileMakerSQL", args); }
    qmhost::CallResult Run(const std::string& statement) const { return Sql({Value::Text(statement)}); }
    // The statement is run now (not deferred), and succeeds.
    void RunNow(const std::string& statement) const {
        const auto r = Run(statement);
        ASSERT_EQ(r.rc, 0) << statement;
        ASSERT_EQ(qmhost::SqlLog().back(), statement);
    }
    double LastError() const { return plugin_.Call("QM_GetLastError").number(); }
    double LastDDLError() const { return plugin_.Call("QM_GetLastDDLError").number(); }
    bool TableExists(const std::string& name) const {
        const auto r = Run("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'");
        EXPECT_EQ(r.rc, 0);
        return r.text() == "1";
    }
    bool Logged(const std::string& statement) const {
        const auto log = qmhost::SqlLog();
        return std::find(log.begin(), log.end(), statement) != log.end();
    }

    qmhost::Plugin plugin_;
};

TEST_F(FileMakerSQLTest, TextResultsJoinColumnsAndRowsWithTheSeparators) {
    const std::string query = "SELECT 1, 'a' UNION ALL SELECT 2, 'b'";
    struct Case {
        std::vector<Value> separators;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{}, "1\ta\r2\tb"},
        {{Value::Text(",")}, "1,a\r2,b"},
        {{Value::Text(","), Value::Text(";")}, "1,a;2,b"},
        {{Value::Text("||"), Value::Text("\xC2\xB6")}, "1|a\xC2\xB6" "2|b"},  // first character only
        {{Value::Text(""), Value::Text("\n")}, std::string("1\0a\n2\0b", 7)},  // an empty text gives 0
    };
    for (const Case& c : cases) {
        std::vector<Value> args = {Value::Text(query)};
        args.insert(args.end(), c.separators.begin(), c.separators.end());
        const auto r = Sql(args);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.type(), fmx::kDTText);
        EXPECT_EQ(r.text(), c.expected);
    }
}

TEST_F(FileMakerSQLTest, AContainerQueryAnswersTheCellsContainer) {
    const auto r = Sql({Value::Text("SELECT x'00010203'"), Value::Text("\t"), Value::Text("\r"), Value::Text(""),
                        Value::Boolean(false)});
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.type(), fmx::kDTBinary);
    const qmhost::Stream* file = r.value.Find("FILE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->bytes, std::string("\0\1\2\3", 4));
}

TEST_F(FileMakerSQLTest, AContainerQueryWithoutRowsIsAnEmptyContainer) {
    const auto r = Sql({Value::Text("SELECT x'00' WHERE 0"), Value::Text("\t"), Value::Text("\r"),
                        Value::Text(""), Value::Boolean(false)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(LastError(), 0);
    EXPECT_TRUE(r.value.streams.empty());
}

TEST_F(FileMakerSQLTest, AContainerQueryOfAnyOtherShapeAnswers413) {
    for (const std::string query : {"SELECT x'00' UNION ALL SELECT x'01'", "SELECT x'00', x'01'", "SELECT 'text'"}) {
        const auto r = Sql({Value::Text(query), Value::Text("\t"), Value::Text("\r"), Value::Text(""),
                            Value::Boolean(false)});
        EXPECT_EQ(r.rc, -1) << query;
        EXPECT_EQ(LastError(), 413) << query;
        EXPECT_TRUE(r.value.streams.empty()) << query;
    }
}

TEST_F(FileMakerSQLTest, TheHostsSqlErrorIsRecorded) {
    for (const std::string query : {"SELECT * FROM missing", "SELEKT 1"}) {
        const auto r = Run(query);
        EXPECT_EQ(r.rc, -1) << query;
        EXPECT_EQ(LastError(), kHostSqlError) << query;
        EXPECT_EQ(LastDDLError(), 0) << query;
        EXPECT_TRUE(r.text().empty()) << query;
    }
}

TEST_F(FileMakerSQLTest, SchemaStatementsWaitForAnIdleThatRunsThem) {
    const std::vector<std::string> statements = {"create table a (x)", "CrEaTe TABLE b (x)",
                                                 "ALTER TABLE a ADD COLUMN y", "drop table b"};
    for (const std::string& statement : statements) {
        const auto r = Run(statement);
        EXPECT_EQ(r.rc, 0) << statement;
        EXPECT_TRUE(r.text().empty()) << statement;
        EXPECT_EQ(LastDDLError(), 0) << statement;
        EXPECT_FALSE(Logged(statement)) << statement;
    }
    plugin_.Idle(4);  // this level runs nothing
    for (const std::string& statement : statements) EXPECT_FALSE(Logged(statement)) << statement;
    EXPECT_FALSE(TableExists("a"));

    plugin_.Idle(1);
    // Every statement ran, in the order given: none replaced another.
    auto log = qmhost::SqlLog();
    std::vector<std::string> ran;
    std::copy_if(log.begin(), log.end(), std::back_inserter(ran),
                 [&](const std::string& s) { return std::count(statements.begin(), statements.end(), s) > 0; });
    EXPECT_EQ(ran, statements);
    EXPECT_TRUE(TableExists("a"));
    EXPECT_FALSE(TableExists("b"));
    RunNow("SELECT y FROM a");

    // Nothing is left for the next idle message.
    const auto before = qmhost::SqlLog().size();
    plugin_.Idle(1);
    EXPECT_EQ(qmhost::SqlLog().size(), before);
}

TEST_F(FileMakerSQLTest, OnlyTheVeryFirstLettersMakeASchemaStatement) {
    RunNow(" CREATE TABLE spaced (x)");
    RunNow("SELECT 'DROP' = 'DROP'");
    RunNow("WITH q AS (SELECT 1) SELECT * FROM q");
    // A longer word that begins with one of the three counts as well.
    const auto r = Run("DROPPED nonsense");
    EXPECT_EQ(r.rc, 0);
    EXPECT_FALSE(Logged("DROPPED nonsense"));
}

TEST_F(FileMakerSQLTest, StatementsDeferredOnOtherThreadsRunAtTheNextIdle) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i] {
            const auto r = Run("CREATE TABLE from_thread_" + std::to_string(i) + " (x)");
            EXPECT_EQ(r.rc, 0);
        });
    }
    for (auto& t : threads) t.join();
    plugin_.Idle(2);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(TableExists("from_thread_" + std::to_string(i))) << i;
}

TEST_F(FileMakerSQLTest, ADeferredStatementsCodeIsTheDeferringThreadsLastDDLError) {
    // Two statements in one are refused by the host when they run at idle.
    EXPECT_EQ(Run("DROP TABLE never_made; SELECT 1").rc, 0);
    EXPECT_EQ(LastDDLError(), 0);  // not run yet
    plugin_.Idle(1);
    EXPECT_TRUE(Logged("DROP TABLE never_made; SELECT 1"));
    EXPECT_EQ(LastError(), 0);  // the call itself went well
    EXPECT_EQ(LastDDLError(), kHostSqlError);
    EXPECT_EQ(LastDDLError(), kHostSqlError);  // reading it keeps it
    RunNow("SELECT 1");
    EXPECT_EQ(LastDDLError(), kHostSqlError);  // until this thread defers another

    // Another thread's statements never change this thread's answer, nor this one's theirs.
    std::thread other([this] {
        EXPECT_EQ(Run("CREATE TABLE from_other (x)").rc, 0);
        plugin_.Idle(1);
        EXPECT_EQ(LastDDLError(), 0);
    });
    other.join();
    EXPECT_EQ(LastDDLError(), kHostSqlError);

    EXPECT_EQ(Run("CREATE TABLE made_here (x)").rc, 0);
    EXPECT_EQ(LastDDLError(), 0);
    plugin_.Idle(1);
    EXPECT_TRUE(TableExists("made_here"));
    EXPECT_EQ(LastDDLError(), 0);

    // Of two deferrals, the later one's code counts, even when the earlier one fails.
    EXPECT_EQ(Run("DROP TABLE never_made").rc, 0);
    EXPECT_EQ(Run("DROP TABLE made_here").rc, 0);
    plugin_.Idle(1);
    EXPECT_EQ(LastDDLError(), 0);
    EXPECT_FALSE(TableExists("made_here"));
}

class FileMakerSQLOutputTest : public FileMakerSQLTest {
   protected:
    qmtest::TempFolder temp_;
    const std::string folder_ = temp_.path();
};

TEST_F(FileMakerSQLOutputTest, AContainerResultWritesItsDataStreamNotItsFileName) {
    const std::string path = folder_ + "/sub/cell.bin";
    const auto r = Sql({Value::Text("SELECT x'89504E470D0A00FF'"), Value::Text("\t"), Value::Text("\r"), Value::Text(""),
                        Value::Boolean(false), Value::Text(path)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);  // the result value stays empty
    EXPECT_EQ(ReadWholeFile(path), std::string("\x89PNG\r\n\0\xFF", 8));
}

TEST_F(FileMakerSQLOutputTest, ATextResultWritesItsText) {
    const std::string path = folder_ + "/rows.txt";
    const auto r = Sql({Value::Text("SELECT 'a', 'b' UNION ALL SELECT 'c', '\xC3\xA9'"), Value::Text(","),
                        Value::Text("\n"), Value::Text(""), Value::Boolean(true), Value::Text(path)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_EQ(ReadWholeFile(path), "a,b\nc,\xC3\xA9");
}

TEST_F(FileMakerSQLOutputTest, ADeferredStatementLeavesTheOutputFileAlone) {
    const std::string path = folder_ + "/kept.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "earlier result";
    }
    const auto r = Sql({Value::Text("CREATE TABLE later (x)"), Value::Text("\t"), Value::Text("\r"), Value::Text(""),
                        Value::Boolean(true), Value::Text(path)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(ReadWholeFile(path), "earlier result");
    plugin_.Idle(1);
    EXPECT_TRUE(TableExists("later"));
    EXPECT_EQ(ReadWholeFile(path), "earlier result");
}

TEST_F(FileMakerSQLOutputTest, AFailingWriteRecordsItsCode) {
    const auto r = Sql({Value::Text("SELECT 1"), Value::Text("\t"), Value::Text("\r"), Value::Text(""),
                        Value::Boolean(true), Value::Text("bare-name.txt")});
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(LastError(), 22);  // a path without a folder
    EXPECT_EQ(access("bare-name.txt", F_OK), -1);
}

}  // namespace
