// Host SQL: one SQLite database serves every file of the host.
//
// Rules: exactly one statement (what follows it may only be blanks, semicolons
// or comments); "?" parameters bound from the parameter list (text as text,
// numbers as integers when integral, dates and times as ISO text, containers
// as the blob of their data stream), as many parameters as placeholders;
// every failure answers 8310, and the host keeps SQLite's reason for qmhost
// to show.  Text results join columns and rows with the caller's separators,
// without a trailing row separator: integers without ".0", NULL as empty, a
// BLOB as the name "blob".  Row results give numbers, texts, empty texts for
// NULL and, for a BLOB, a container holding FNAM "file:blob" and a "FILE"
// stream with the bytes.
#include "HostEntry.h"

#include <sqlite3.h>

#include <cmath>
#include <mutex>

namespace qmhost {
namespace host {

namespace {

struct Database {
    std::mutex mutex;
    sqlite3* db = nullptr;  // opened in memory on first use
    std::vector<std::string> log;
    std::vector<SqlError> errors;  // every failure with SQLite's reason, for qmhost to show
};

Database& Db() {
    static Database* database = new Database;  // lives as long as any thread may call
    return *database;
}

// Why a statement failed; the caller sees only 8310, the host keeps the reason.
struct SqlFailed {
    std::string reason;
};

SqlFailed SqliteFailure(sqlite3* db) { return SqlFailed{db ? sqlite3_errmsg(db) : "out of memory"}; }

struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Opens `path`; answers nullptr with SQLite's message when it cannot be used as a database.
sqlite3* OpenFile(const std::string& path, std::string& message) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK || sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
        message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    return db;
}

sqlite3* Connection(Database& database) {
    if (database.db == nullptr) {
        std::string message;
        database.db = OpenFile(":memory:", message);
        if (database.db == nullptr) throw SqlFailed{"cannot open the database: " + message};
    }
    return database.db;
}

// Prepares the one statement of `sql`; anything but blanks, semicolons and comments after it fails.
void PrepareSingle(sqlite3* db, const std::string& sql, Statement& statement) {
    if (sql.find('\0') != std::string::npos) throw SqlFailed{"the statement holds a NUL character"};
    const char* end = sql.data() + sql.size();
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), int(sql.size()), &statement.handle, &tail) != SQLITE_OK) {
        throw SqliteFailure(db);
    }
    if (statement.handle == nullptr) throw SqlFailed{"no statement"};
    while (tail && tail < end) {
        Statement next;
        const char* nextTail = nullptr;
        if (sqlite3_prepare_v2(db, tail, int(end - tail), &next.handle, &nextTail) != SQLITE_OK) {
            throw SqliteFailure(db);
        }
        if (next.handle != nullptr) throw SqlFailed{"a second statement follows the first"};
        if (nextTail == tail) break;
        tail = nextTail;
    }
}

void Bind(sqlite3_stmt* statement, int index, const HostData& value) {
    int rc = SQLITE_OK;
    switch (value.type) {
        case fmx::kDTText: {
            const std::string text = Utf16ToUtf8(TextOf(value).units);
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case fmx::kDTNumber:
        case fmx::kDTBoolean: {
            const double n = NumberOf(value).value;
            if (std::isnan(n)) {
                rc = sqlite3_bind_null(statement, index);
            } else if (n == std::trunc(n) && std::fabs(n) < 9.2e18) {
                rc = sqlite3_bind_int64(statement, index, sqlite3_int64(n));
            } else {
                rc = sqlite3_bind_double(statement, index, n);
            }
            break;
        }
        case fmx::kDTDate:
        case fmx::kDTTime:
        case fmx::kDTTimeStamp: {
            const std::string text = FormatIso(StampOf(value).seconds, value.type);
            rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        case fmx::kDTBinary: {
            const HostStream* stream = PreferredStream(BinaryOf(value));
            const std::string empty;
            const std::string& bytes = stream ? stream->bytes : empty;
            rc = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
            break;
        }
        default:
            rc = sqlite3_bind_null(statement, index);
            break;
    }
    if (rc != SQLITE_OK) throw SqliteFailure(sqlite3_db_handle(statement));
}

// Runs `statement` (logged first) and hands every row to `row`.
template <class Row>
fmx::errcode Run(const std::u16string& statement, const HostDataVect* parameters, Row&& row) {
    const std::string sql = Utf16ToUtf8(statement);
    Database& database = Db();
    std::lock_guard<std::mutex> lock(database.mutex);
    database.log.push_back(sql);
    try {
        sqlite3* db = Connection(database);
        Statement prepared;
        PrepareSingle(db, sql, prepared);
        const size_t given = parameters ? parameters->items.size() : 0;
        const size_t placeholders = size_t(sqlite3_bind_parameter_count(prepared.handle));
        if (placeholders != given) {
            throw SqlFailed{std::to_string(given) + " parameters given for " + std::to_string(placeholders) +
                            " placeholders"};
        }
        for (size_t i = 0; i < given; ++i) Bind(prepared.handle, int(i + 1), *parameters->items[i]);
        for (;;) {
            const int rc = sqlite3_step(prepared.handle);
            if (rc == SQLITE_DONE) return 0;
            if (rc != SQLITE_ROW) throw SqliteFailure(db);
            row(prepared.handle);
        }
    } catch (const SqlFailed& failed) {
        database.errors.push_back(SqlError{sql, failed.reason});
        return kSqlError;
    }
}

std::string Bytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);  // also the text's bytes
    const int size = sqlite3_column_bytes(statement, column);
    return data ? std::string(static_cast<const char*>(data), size_t(size)) : std::string();
}

std::u16string CellText(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return Utf8ToUtf16Lenient(std::to_string(sqlite3_column_int64(statement, column)));
        case SQLITE_FLOAT:
            return Utf8ToUtf16Lenient(FormatDecimal(sqlite3_column_double(statement, column), 16));
        case SQLITE_TEXT:
            return Utf8ToUtf16Lenient(Bytes(statement, column));
        case SQLITE_BLOB:
            return u"blob";
        default:
            return std::u16string();
    }
}

void CellValue(sqlite3_stmt* statement, int column, HostData& cell) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            SetNumber(cell, double(sqlite3_column_int64(statement, column)), fmx::kDTNumber);
            break;
        case SQLITE_FLOAT:
            SetNumber(cell, sqlite3_column_double(statement, column), fmx::kDTNumber);
            break;
        case SQLITE_BLOB: {
            HostBinaryData binary;
            binary.streams.push_back(HostStream{StreamType("FNAM"), "file:blob"});
            binary.streams.push_back(HostStream{StreamType("FILE"), Bytes(statement, column)});
            SetContainer(cell, std::move(binary));
            break;
        }
        default:  // text, and NULL as an empty text
            SetText(cell, CellText(statement, column));
            break;
    }
}

}  // namespace

fmx::errcode ExecuteSqlText(const std::u16string& statement, const HostDataVect* parameters,
                            char16_t columnSeparator, char16_t rowSeparator, HostData& result) {
    std::u16string text;
    bool firstRow = true;
    const fmx::errcode code = Run(statement, parameters, [&](sqlite3_stmt* row) {
        if (!firstRow) text.push_back(rowSeparator);
        firstRow = false;
        for (int column = 0; column < sqlite3_column_count(row); ++column) {
            if (column > 0) text.push_back(columnSeparator);
            text += CellText(row, column);
        }
    });
    if (code == 0) SetText(result, std::move(text));
    return code;
}

fmx::errcode ExecuteSqlRows(const std::u16string& statement, const HostDataVect* parameters, HostRowVect& result) {
    HostRowVect rows;
    const fmx::errcode code = Run(statement, parameters, [&](sqlite3_stmt* row) {
        auto cells = std::make_unique<HostDataVect>();
        for (int column = 0; column < sqlite3_column_count(row); ++column) {
            auto cell = std::make_unique<HostData>();
            CellValue(row, column, *cell);
            cells->items.push_back(std::move(cell));
        }
        rows.rows.push_back(std::move(cells));
    });
    if (code == 0) result = std::move(rows);
    return code;
}

bool OpenDatabase(const std::string& path, std::string& message) {
    sqlite3* db = OpenFile(path, message);
    if (db == nullptr) return false;
    Database& database = Db();
    std::lock_guard<std::mutex> lock(database.mutex);
    sqlite3_close(database.db);
    database.db = db;
    return true;
}

void ResetSql() {
    Database& database = Db();
    std::lock_guard<std::mutex> lock(database.mutex);
    sqlite3_close(database.db);
    database.db = nullptr;
    database.log.clear();
    database.errors.clear();
}

std::vector<std::string> SqlLog() {
    Database& database = Db();
    std::lock_guard<std::mutex> lock(database.mutex);
    return database.log;
}

std::vector<SqlError> SqlErrors() {
    Database& database = Db();
    std::lock_guard<std::mutex> lock(database.mutex);
    return database.errors;
}

}  // namespace host
}  // namespace qmhost
