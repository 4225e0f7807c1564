/*
 * Wraps the SQLite C API in move-only owners that release their handles on destruction, and turns
 * result codes into failures carrying SQLite's own message. open_connection yields a Connection,
 * prepare yields a Statement, and after binding, step moves through rows whose columns the typed
 * readers check before converting. WriteTransaction brackets such work with BEGIN IMMEDIATE and
 * COMMIT, sent through execute_batch. It holds a pointer to its Connection, which must therefore
 * stay in place until the transaction ends.
 */
#include "storage/db.h"
#include "support/utf8.h"

#include <sqlite3.h>

#include <climits>
#include <cmath>

namespace db {
namespace {

std::string wrong_type(int column) { return fmt::format("wrong column type at column {}", column); }
std::string out_of_range(int column, int64_t value) {
    return fmt::format("value {} out of range at column {}", value, column);
}

}  // namespace

Connection& Connection::operator=(Connection&& other) noexcept {
    // Without this check a self-move would close the very handle it is about to keep.
    if (this != &other) {
        if (handle_) sqlite3_close_v2(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

Connection::~Connection() {
    // The v2 close puts off the real closing while statements are unfinalized, so a Statement
    // destroyed after its Connection still finalizes a valid handle.
    if (handle_) sqlite3_close_v2(handle_);
}

std::string Connection::last_error() const { return sqlite3_errmsg(handle_); }

// Extended codes keep the primary code in the low byte: 526, a directory in place of the file,
// masks to 14, which is SQLITE_CANTOPEN.
bool Connection::failed_to_open_file() const { return (sqlite3_extended_errcode(handle_) & 0xff) == SQLITE_CANTOPEN; }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }
int64_t Connection::changes() const { return sqlite3_changes64(handle_); }
// Autocommit is off from BEGIN until COMMIT or ROLLBACK. SQLite turns it back on itself when an
// error makes it roll back.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(handle_) == 0; }

Result<void> Connection::execute_batch(std::string_view sql) {
    // The copy supplies the terminating NUL that a string_view may lack and that the length of -1
    // below relies on.
    std::string text(sql);
    char const* rest = text.c_str();
    while (rest && *rest) {
        sqlite3_stmt* stmt = nullptr;
        char const* tail = nullptr;
        if (sqlite3_prepare_v2(handle_, rest, -1, &stmt, &tail) != SQLITE_OK) return fail(last_error());
        rest = tail;
        if (!stmt) continue;  // white space or a comment
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {}
        // Finalizing comes before the error check so that no path leaks the statement; the message
        // stays on the connection for last_error. A failure ends the batch, but earlier statements
        // keep their effect unless the caller has a transaction open.
        sqlite3_finalize(stmt);
        if (rc != SQLITE_DONE) return fail(last_error());
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The explicit length means the view needs no terminator. With no tail requested, only the
    // first statement is compiled and text after it is ignored.
    if (sqlite3_prepare_v2(handle_, sql.data(), int(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(last_error());
    }
    // Blank or comment-only SQL compiles successfully to a null handle; refusing it here means a
    // new Statement has something to step.
    if (!stmt) return fail("empty statement");
    return Statement(handle_, stmt);
}

Result<Connection> open_connection(std::filesystem::path const& database_path, StorageOptions const& options) {
    sqlite3* handle = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(database_path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and the message belongs to
        // it, so the text is copied before the close. A null handle, as when memory runs out,
        // leaves only the generic text for the code.
        std::string cause = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        if ((rc & 0xff) == SQLITE_CANTOPEN) cause += ": " + database_path.string();
        if (handle) sqlite3_close_v2(handle);
        return fail(fmt::format("failed to open library database: {}", cause));
    }
    // From here the Connection owns the handle, so each early return below closes it.
    Connection connection(handle);
    // SQLite falls back to reading only when the file cannot be written;
    // that library would fail at its first write, so it is refused here.
    if (sqlite3_db_readonly(handle, "main") == 1)
        return fail(fmt::format("failed to open library database: it can only be opened read-only: {}",
                                database_path.string()));
    sqlite3_extended_result_codes(handle, 1);
    sqlite3_busy_timeout(handle, int(options.busy_timeout.count()));
    // Foreign key enforcement is set per connection, not stored in the file, so it is requested at
    // each open. SQLite writes the resulting state into `enabled`, which is checked along with the
    // return code.
    int enabled = 0;
    if (sqlite3_db_config(handle, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled) != SQLITE_OK || !enabled)
        return fail(fmt::format("failed to open library database: {}", connection.last_error()));
    return connection;
}

Statement::~Statement() {
    if (handle_) sqlite3_finalize(handle_);
}

std::string Statement::error() const { return sqlite3_errmsg(connection_); }

Result<void> Statement::bind(int index, int64_t value) {
    if (sqlite3_bind_int64(handle_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind(int index, double value) {
    if (sqlite3_bind_double(handle_, index, value) != SQLITE_OK) return fail(error());
    return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
    // statement is stepped.
    if (sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> Statement::bind_blob(int index, std::span<uint8_t const> bytes) {
    if (sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) != SQLITE_OK)
        return fail(error());
    return {};
}

Result<void> Statement::bind_null(int index) {
    if (sqlite3_bind_null(handle_, index) != SQLITE_OK) return fail(error());
    return {};
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error());
}

Result<void> Statement::run() {
    while (TRY(step())) {}
    return {};
}

Result<void> Statement::reset() {
    // The return code of sqlite3_reset repeats a failure of the last step, which step has already
    // reported. Clearing the bindings sets the parameters to NULL, so they must be bound again
    // before the next run.
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    return {};
}

bool Statement::is_null(int column) const { return sqlite3_column_type(handle_, column) == SQLITE_NULL; }

Result<int64_t> Statement::int64(int column) const {
    // Checked first because SQLite would otherwise convert silently, reading the text "abc" as 0.
    if (sqlite3_column_type(handle_, column) != SQLITE_INTEGER) return fail(wrong_type(column));
    return sqlite3_column_int64(handle_, column);
}

Result<int32_t> Statement::int32(int column) const {
    int64_t value = TRY(int64(column));
    // Refuses instead of wrapping: 3000000000 fails here but passes uint32, whose limit is
    // 4294967295.
    if (value < INT32_MIN || value > INT32_MAX) return fail(out_of_range(column, value));
    return int32_t(value);
}

Result<uint32_t> Statement::uint32(int column) const {
    int64_t value = TRY(int64(column));
    if (value < 0 || value > int64_t(UINT32_MAX)) return fail(out_of_range(column, value));
    return uint32_t(value);
}

Result<double> Statement::real64(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
    case SQLITE_FLOAT: return sqlite3_column_double(handle_, column);
    case SQLITE_INTEGER: return double(sqlite3_column_int64(handle_, column));
    default: return fail(wrong_type(column));
    }
}

Result<float> Statement::real32(int column) const { return float(TRY(real64(column))); }

Result<std::string_view> Statement::text_view(int column) const {
    if (sqlite3_column_type(handle_, column) != SQLITE_TEXT) return fail(wrong_type(column));
    auto const* p = reinterpret_cast<char const*>(sqlite3_column_text(handle_, column));
    // The length comes from SQLite, not from a terminator, so embedded NULs are kept. It is asked
    // for after the text, since fetching the text may convert the value.
    std::string_view value(p ? p : "", size_t(sqlite3_column_bytes(handle_, column)));
    if (!support::utf8::is_valid(value)) return fail(fmt::format("invalid UTF-8 at column {}", column));
    return value;
}

Result<std::string> Statement::text(int column) const { return std::string(TRY(text_view(column))); }

Result<std::optional<std::string>> Statement::optional_text(int column) const {
    if (is_null(column)) return std::optional<std::string>();
    return std::optional<std::string>(TRY(text(column)));
}

Result<std::vector<uint8_t>> Statement::blob(int column) const {
    int type = sqlite3_column_type(handle_, column);
    if (type == SQLITE_NULL) return std::vector<uint8_t>();
    if (type != SQLITE_BLOB) return fail(wrong_type(column));
    // A zero-length BLOB comes back as a null pointer with 0 bytes, giving an empty vector just as
    // NULL does. Callers that must tell them apart ask is_null first.
    auto const* p = static_cast<uint8_t const*>(sqlite3_column_blob(handle_, column));
    return std::vector<uint8_t>(p, p + sqlite3_column_bytes(handle_, column));
}

bool Statement::flag(int column) const {
    return sqlite3_column_type(handle_, column) == SQLITE_INTEGER && sqlite3_column_int64(handle_, column) != 0;
}

Result<WriteTransaction> WriteTransaction::begin(Connection& connection, std::string_view begin_error) {
    if (auto r = connection.execute_batch("BEGIN IMMEDIATE"); !r)
        return fail(fmt::format("{}: {}", begin_error, r.error()));
    return WriteTransaction(connection);
}

WriteTransaction::~WriteTransaction() {
    // After a successful commit autocommit is on again, so nothing happens here. A commit that
    // fails and leaves the transaction open is rolled back at this point, and a moved-from object
    // has no connection to act on.
    if (connection_ && connection_->in_transaction()) (void)connection_->execute_batch("ROLLBACK");
}

Result<void> WriteTransaction::commit(std::string_view commit_error) {
    if (auto r = connection_->execute_batch("COMMIT"); !r)
        return fail(fmt::format("{}: {}", commit_error, r.error()));
    return {};
}

}  // namespace db
