// The database layer under every storage operation: one SQLite connection
// per operation, prepared statements, typed column reads with the library's
// conversion rules, and the write-transaction wrapper.
//
// Errors returned here are the engine's cause only; storage operations put
// their own "failed to <step>" text in front with `db::context`.
#pragma once

#include "storage/storage_options.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

struct sqlite3;
struct sqlite3_stmt;

namespace db {

class Statement;

class Connection {
public:
    Connection(Connection&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Connection& operator=(Connection&& other) noexcept;
    Connection(Connection const&) = delete;
    Connection& operator=(Connection const&) = delete;
    ~Connection();

    // Runs every statement of `sql` in turn; rows they answer with are discarded.
    Result<void> execute_batch(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    int64_t last_insert_rowid() const;
    int64_t changes() const;
    bool in_transaction() const;
    std::string last_error() const;
    // Whether the last failure was a file SQLite could not open (the
    // database, or its journal files beside it).
    bool failed_to_open_file() const;
    sqlite3* handle() const { return handle_; }

private:
    friend Result<Connection> open_connection(std::filesystem::path const&, StorageOptions const&);
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    sqlite3* handle_ { nullptr };
};

// Opens read-write (creating the file), URI names, no per-connection mutex,
// extended result codes, the options' busy timeout, foreign keys on. A file
// that can only be opened read-only is refused.
// Error: "failed to open library database: {}".
Result<Connection> open_connection(std::filesystem::path const& database_path, StorageOptions const& options = {});

class Statement {
public:
    Statement(Statement&& other) noexcept
        : connection_(other.connection_), handle_(std::exchange(other.handle_, nullptr)) {}
    Statement& operator=(Statement&&) = delete;
    Statement(Statement const&) = delete;
    ~Statement();

    // Binding is 1-based like the engine's ?N parameters.
    Result<void> bind(int index, int64_t value);
    Result<void> bind(int index, int value) { return bind(index, int64_t(value)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, float value) { return bind(index, double(value)); }
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, char const* text) { return bind(index, std::string_view(text)); }
    Result<void> bind_blob(int index, std::span<uint8_t const> bytes);
    Result<void> bind_null(int index);

    // Binds every value in order from ?1.
    template <class... Args>
    Result<void> bind_all(Args const&... args) {
        int index = 0;
        Result<void> outcome;
        ((outcome ? (outcome = bind(++index, args), 0) : 0), ...);
        return outcome;
    }

    // True while a row is available, false when done.
    Result<bool> step();
    // Steps a statement that answers with no row (or whose rows are ignored).
    Result<void> run();
    Result<void> reset();

    // Column reads, 0-based, with the library's conversion rules.
    bool is_null(int column) const;
    Result<int64_t> int64(int column) const;
    Result<int32_t> int32(int column) const;
    Result<uint32_t> uint32(int column) const;
    Result<float> real32(int column) const;        // REAL narrowed, or INTEGER converted
    Result<double> real64(int column) const;       // REAL, or INTEGER converted
    Result<std::string> text(int column) const;    // TEXT that is valid UTF-8
    // As `text`, without a copy: valid until the statement steps, resets or ends.
    Result<std::string_view> text_view(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::vector<uint8_t>> blob(int column) const;  // BLOB; NULL reads as empty
    bool flag(int column) const;                   // INTEGER non-zero; anything else false

private:
    friend class Connection;
    Statement(sqlite3* connection, sqlite3_stmt* handle) : connection_(connection), handle_(handle) {}
    std::string error() const;
    sqlite3* connection_;
    sqlite3_stmt* handle_;
};

// Reads every remaining row of `statement` with `read_row`, stopping at the
// first row that fails (its cause is returned; no partial list).
// `expected_rows` only sizes the result up front.
template <class ReadRow>
auto read_all_rows(Statement& statement, ReadRow read_row, size_t expected_rows = 0)
    -> Result<std::vector<typename decltype(read_row(statement))::value_type>> {
    std::vector<typename decltype(read_row(statement))::value_type> rows;
    rows.reserve(expected_rows);
    while (TRY(statement.step())) rows.push_back(TRY(read_row(statement)));
    return rows;
}

// Puts a step's text in front of a cause: "failed to load asset 3: {cause}".
template <class T>
Result<T> context(Result<T> result, std::string_view step) {
    if (result) return result;
    return fail(fmt::format("{}: {}", step, result.error()));
}

// A value read as far as it could be: a part that could not be read holds
// its default, and `unreadable` names the first such cause. The readers that
// cannot do with a default take it `whole`.
template <class T>
struct Salvaged {
    T value;
    std::optional<std::string> unreadable;
};

// The value when every part of it was read, otherwise the first cause.
template <class T>
Result<T> whole(Salvaged<T> salvaged) {
    if (salvaged.unreadable) return fail(std::move(*salvaged.unreadable));
    return std::move(salvaged.value);
}

// A write transaction. It takes the write lock when it begins, so concurrent
// writers queue on the busy timeout instead of failing on lock upgrade; a
// transaction still open when this goes out of scope is rolled back.
class WriteTransaction {
public:
    // `begin_error` is the operation's own text for a failed begin ("failed to
    // start ... transaction"); the engine's cause is appended.
    static Result<WriteTransaction> begin(Connection& connection, std::string_view begin_error);
    WriteTransaction(WriteTransaction&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)) {}
    WriteTransaction& operator=(WriteTransaction&&) = delete;
    ~WriteTransaction();

    Result<void> commit(std::string_view commit_error);

private:
    explicit WriteTransaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
};

}  // namespace db
