// Host SQL through fmx::ExprEnv: one statement, parameters, text and row results.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using hosttest::MakeText;
using hosttest::NumberData;
using hosttest::TextData;
using hosttest::Utf8;

class HostSqlTest : public ::testing::Test {
   protected:
    // A reset also empties the SQL logs, so tests may compare them whole.
    void SetUp() override { qmhost::ResetHost(); }

    // Runs `sql` as a text query with tab and CR; answers the code and leaves the text in `text`.
    fmx::errcode Text(const std::string& sql, std::string& text, const fmx::DataVect* parameters = nullptr) {
        // The host call takes a reference and not a pointer, so a query without parameters passes
        // an empty vector.
        fmx::DataVectUniquePtr none;
        fmx::DataUniquePtr result;
        const fmx::errcode code = env_->ExecuteFileSQLTextResult(*MakeText(sql), *MakeText("Untitled"),
                                                                 parameters ? *parameters : *none, *result, 9, 13);
        text = Utf8(result->GetAsText());
        return code;
    }
    // For statements that must succeed. A failure names the statement and the test goes on, while
    // tests that expect an error use the overload that returns the code.
    std::string Text(const std::string& sql) {
        std::string text;
        EXPECT_EQ(Text(sql, text), 0) << sql;
        return text;
    }

    fmx::ExprEnvUniquePtr env_;
};

TEST_F(HostSqlTest, TextResultsJoinColumnsAndRowsWithoutATrailingSeparator) {
    Text("CREATE TABLE t (a INTEGER, b REAL, c TEXT)");
    Text("INSERT INTO t VALUES (1, 2.5, 'x'), (2, 3.0, NULL), (3, NULL, 'caf\xC3\xA9')");
    // A NULL column gives an empty text but keeps its separator, so row 2 ends in a tab just
    // before the CR. The REAL value 3.0 shows as plain 3.
    EXPECT_EQ(Text("SELECT a, b, c FROM t ORDER BY a"), "1\t2.5\tx\r2\t3\t\r3\t\tcaf\xC3\xA9");
    // No rows is a success with an empty text, not an error.
    EXPECT_EQ(Text("SELECT a FROM t WHERE a > 9"), "");
    EXPECT_EQ(Text("SELECT 12345678901234, -7, 0.1 + 0.2"), "12345678901234\t-7\t0.3");

    fmx::DataVectUniquePtr none;
    fmx::DataUniquePtr result;
    ASSERT_EQ(env_->ExecuteFileSQLTextResult(*MakeText("SELECT a, c FROM t WHERE a < 3 ORDER BY a"),
                                             *MakeText(""), *none, *result, '|', '\n'),
              0);
    // The separators are the caller's choice. Row 2 ends in a bar because its last column is NULL;
    // no line feed follows it.
    EXPECT_EQ(Utf8(result->GetAsText()), "1|x\n2|");
    EXPECT_EQ(result->GetNativeType(), fmx::kDTText);
}

TEST_F(HostSqlTest, ExactlyOneStatementRuns) {
    std::string text;
    // Empty statements, blanks and comments after the first statement do not count as a second
    // one.
    EXPECT_EQ(Text("SELECT 1 ;  ; \n", text), 0);
    EXPECT_EQ(text, "1");
    EXPECT_EQ(Text("SELECT 2; -- nothing after\n", text), 0);
    EXPECT_EQ(Text("CREATE TABLE once (x); CREATE TABLE twice (y)", text), 8310);
    // The list of tables is read back to show that the refusal came before anything ran.
    EXPECT_EQ(Text("SELECT name FROM sqlite_master", text), 0);
    EXPECT_EQ(text, "");  // the first statement did not run either
    EXPECT_EQ(Text("SELECT 1; SELECT 2", text), 8310);
    // The length of 23 keeps the bytes after the zero, where a plain literal would stop at "SELECT
    // 1". What follows the zero has to be noticed and refused, not silently cut off.
    EXPECT_EQ(Text(std::string("SELECT 1\0; DROP TABLE x", 23), text), 8310);
}

TEST_F(HostSqlTest, AnySqlErrorAnswers8310) {
    std::string text;
    // A text with no statement in it is an error too, whether it is empty, blank or just a
    // comment.
    for (const char* sql : {"SELEC 1", "", "   ", "SELECT * FROM missing", "-- only a comment"}) {
        EXPECT_EQ(Text(sql, text), 8310) << sql;
    }
    Text("CREATE TABLE u (k UNIQUE)");
    Text("INSERT INTO u VALUES (1)");
    // This one is well-formed and fails only when it runs, on the duplicate key, and still gets
    // the same code.
    EXPECT_EQ(Text("INSERT INTO u VALUES (1)", text), 8310);
}

TEST_F(HostSqlTest, TheHostKeepsSQLitesReasonForEveryFailure) {
    std::string text;
    fmx::DataVectUniquePtr one;
    one->PushBack(*NumberData(1));
    Text("CREATE TABLE u (k UNIQUE)");
    Text("INSERT INTO u VALUES (1)");
    // The first three reasons are SQLite's own messages. The others tell of a statement or
    // parameter count that does not fit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"SELEC 1", "near \"SELEC\": syntax error"},
        {"SELECT * FROM missing", "no such table: missing"},
        {"INSERT INTO u VALUES (1)", "UNIQUE constraint failed: u.k"},
        {"SELECT 1; SELECT 2", "a second statement follows the first"},
        {"-- only a comment", "no statement"},
        {"SELECT ?, ?", "1 parameters given for 2 placeholders"},
    };
    // Only the last case passes a parameter vector, one value for two placeholders; the others
    // pass null and run without parameters.
    for (const auto& c : cases) EXPECT_EQ(Text(c.first, text, c.first == "SELECT ?, ?" ? &*one : nullptr), 8310);
    const std::vector<qmhost::SqlError> errors = qmhost::SqlErrors();
    // The two setup statements succeeded and left no entry, so errors and cases match one to one
    // in order.
    ASSERT_EQ(errors.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(errors[i].statement, cases[i].first);
        EXPECT_EQ(errors[i].reason, cases[i].second);
    }
    qmhost::ResetHost();
    EXPECT_TRUE(qmhost::SqlErrors().empty());
}

TEST_F(HostSqlTest, ParametersAreBoundByTheirType) {
    fmx::DataVectUniquePtr parameters;
    parameters->PushBack(*TextData("a"));
    // A whole number is bound as an integer and 2.5 as a real, which typeof shows below.
    parameters->PushBack(*NumberData(2));
    parameters->PushBack(*NumberData(2.5));
    fmx::BinaryDataUniquePtr binary;
    binary->AddFNAMData(*MakeText("f.bin"));
    binary->Add(*hosttest::Quad("FILE"), 5, "12345");
    fmx::DataUniquePtr container;
    container->SetBinaryData(*binary);
    parameters->PushBack(*container);
    // The quotes must come back as plain characters, which shows that the value is bound and not
    // pasted into the statement.
    parameters->PushBack(*TextData("x' OR '1'='1"));

    std::string text;
    ASSERT_EQ(Text("SELECT ? || 'x', typeof(?), typeof(?), length(?), ?", text, parameters.get()), 0);
    // The length of 5 is that of the FILE stream "12345": a container is bound by its file bytes,
    // without the name stream.
    EXPECT_EQ(text, "ax\tinteger\treal\t5\tx' OR '1'='1");

    fmx::DataVectUniquePtr tooFew;
    tooFew->PushBack(*TextData("a"));
    // The counts must match exactly: one value is too few for two placeholders and, on the next
    // line, too many for none.
    EXPECT_EQ(Text("SELECT ?, ?", text, tooFew.get()), 8310);
    EXPECT_EQ(Text("SELECT 1", text, tooFew.get()), 8310);
}

TEST_F(HostSqlTest, RowResultsGiveNumbersTextsAndContainersForBlobs) {
    fmx::DataVectUniquePtr none;
    fmx::RowVectUniquePtr rows;
    // The first row covers integer, real, text, NULL and blob. The blob is the three bytes of "AB"
    // and a zero.
    ASSERT_EQ(env_->ExecuteFileSQL(*MakeText("SELECT 7, 1.5, 'hi', NULL, x'414200' UNION ALL SELECT 8, 0, '', 1, 2"),
                                   *MakeText(""), *none, *rows),
              0);
    ASSERT_EQ(rows->Size(), 2u);
    const fmx::DataVect& row = rows->At(0);
    ASSERT_EQ(row.Size(), 5u);
    EXPECT_EQ(row.At(0).GetNativeType(), fmx::kDTNumber);
    EXPECT_EQ(row.AtAsNumber(0).AsLong(), 7);
    EXPECT_DOUBLE_EQ(row.AtAsNumber(1).AsFloat(), 1.5);
    EXPECT_EQ(row.At(2).GetNativeType(), fmx::kDTText);
    EXPECT_EQ(Utf8(row.AtAsText(2)), "hi");
    // NULL arrives as an empty text, not as a never-set value, so its type is text and not
    // invalid.
    EXPECT_EQ(row.At(3).GetNativeType(), fmx::kDTText);
    EXPECT_TRUE(row.At(3).IsEmpty());
    ASSERT_EQ(row.At(4).GetNativeType(), fmx::kDTBinary);
    const fmx::BinaryData& blob = row.AtAsBinaryData(4);
    EXPECT_EQ(hosttest::StreamTypes(blob), (std::vector<std::string>{"FNAM", "FILE"}));
    // A blob has no file name of its own, so the host gives the container a fixed one.
    EXPECT_EQ(hosttest::StreamBytes(blob, 0), "file:blob");
    // The explicit length of 3 keeps the closing zero byte in the comparison; a plain literal
    // would compare only "AB".
    EXPECT_EQ(hosttest::StreamBytes(blob, 1), std::string("AB\0", 3));
    EXPECT_THROW(rows->At(2), std::exception);

    EXPECT_EQ(env_->ExecuteFileSQL(*MakeText("SELECT nope"), *MakeText(""), *none, *rows), 8310);
    EXPECT_EQ(rows->Size(), 2u);  // a failed query leaves the rows as they were
}

TEST_F(HostSqlTest, TheLogRecordsEveryStatementReceived) {
    std::string text;
    // The overload that returns the code is used so that the broken second statement does not fail
    // the test; it must be logged as received.
    Text("SELECT 1", text);
    Text("SELEC 2", text);
    EXPECT_EQ(qmhost::SqlLog(), (std::vector<std::string>{"SELECT 1", "SELEC 2"}));
    qmhost::ResetHost();
    EXPECT_TRUE(qmhost::SqlLog().empty());
}

TEST_F(HostSqlTest, ADatabaseFileKeepsItsTablesAndABadPathIsRefused) {
    char path[] = "/tmp/qmhost-sql-XXXXXX";
    // mkstemp writes the real name over the X characters, so the path has to be a writable array.
    // It also creates the file empty, which SQLite accepts as a new database.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    qmhost::OpenDatabase(path);
    Text("CREATE TABLE kept (v)");
    Text("INSERT INTO kept VALUES ('here')");
    // Moving to a database in memory hides the table, so finding it again after the reopen shows
    // that it came from the file.
    qmhost::OpenDatabase(":memory:");
    std::string text;
    EXPECT_EQ(Text("SELECT v FROM kept", text), 8310);
    qmhost::OpenDatabase(path);
    EXPECT_EQ(Text("SELECT v FROM kept"), "here");
    std::remove(path);

    // SQLite can create a missing file but not a missing folder, so this open has to fail.
    EXPECT_THROW(qmhost::OpenDatabase("/nonexistent-folder/x.sqlite"), std::runtime_error);
}

}  // namespace
