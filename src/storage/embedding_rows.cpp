// Embedding rows: one per asset and model key, moving between pending, ready
// and failed. Every write is a single upsert; loads return ready rows of
// unarchived assets, with the blob handed out undecoded.
#include "storage/board_queries.h"
#include "storage/storage.h"
#include "support/clock.h"

#include <bit>

#include <fmt/format.h>

namespace {

// The vector as little-endian IEEE 754 single-precision values, no header.
std::vector<uint8_t> embedding_blob(std::span<float const> values) {
    std::vector<uint8_t> blob;
    blob.reserve(values.size() * 4);
    for (float value : values) {
        // Shifting the bit pattern out from the low end fixes the byte order whatever the host's
        // own order is. For 1.0 the bits are 0x3F800000, stored as 00 00 80 3F.
        uint32_t bits = std::bit_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) blob.push_back(uint8_t(bits >> shift));
    }
    return blob;
}

// Runs a list query on `connection` in its three reported phases.
template <class T, class Bind, class ReadRow>
Result<std::vector<T>> run_list_query(db::Connection& connection, std::string_view sql, Bind bind, ReadRow read_row,
                                      std::string_view prepare_error, std::string_view read_error,
                                      std::string_view collect_error) {
    // Each phase has its own prefix: prepare_error for compiling the SQL, read_error for binding,
    // collect_error for stepping and decoding. One row that fails to decode fails the whole list,
    // because read_all_rows returns no partial result.
    auto stmt = TRY(db::context(connection.prepare(sql), prepare_error));
    TRY(db::context(bind(stmt), read_error));
    return db::context(db::read_all_rows(stmt, read_row), collect_error);
}

Result<StoredEmbedding> read_stored_embedding(db::Statement const& row) {
    StoredEmbedding embedding;
    embedding.asset_id = TRY(row.int64(0));
    // Statement::blob reads NULL as an empty vector, which would pass for an embedding with no
    // values, so NULL is refused first. The message matches the one blob gives for a wrong type.
    if (row.is_null(1)) return fail(std::string("wrong column type at column 1"));
    embedding.embedding_blob = TRY(row.blob(1));
    return embedding;
}

Result<EmbeddingJob> read_embedding_job(db::Statement const& row) {
    EmbeddingJob job;
    job.asset_id = TRY(row.int64(0));
    // The path must be stored as valid UTF-8 text; a row where it is not stops the whole job list
    // with an error.
    job.original_path = TRY(row.text(1));
    return job;
}

}  // namespace

Result<void> Storage::store_embedding(int64_t asset_id, std::string_view model_key,
                                      std::span<float const> values) const {
    auto connection = TRY(connect());
    auto blob = embedding_blob(values);
    auto upsert = [&]() -> Result<void> {
        // The pair of asset and model key decides between insert and update, so storing again
        // replaces the vector in place. Both branches set last_error to NULL, so the message of an
        // earlier failed attempt does not linger on a ready row.
        auto stmt = TRY(connection.prepare(
            "INSERT INTO asset_embeddings ( asset_id, model_key, dimension, status, last_error, embedding_blob, "
            "updated_at ) VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6) ON CONFLICT(asset_id, model_key) DO UPDATE SET "
            "dimension = excluded.dimension, status = excluded.status, last_error = NULL, "
            "embedding_blob = excluded.embedding_blob, updated_at = excluded.updated_at"));
        // Fills ?1 to ?4 in order. The dimension counts floats, not bytes: 384 values give a blob
        // of 1536 bytes. The load queries compare the status with the literal 'ready', so to_text
        // has to produce exactly that for the row to be found.
        TRY(stmt.bind_all(asset_id, model_key, int64_t(values.size()), to_text(EmbeddingStatus::Ready)));
        TRY(stmt.bind_blob(5, blob));
        TRY(stmt.bind(6, support::unix_seconds()));
        return stmt.run();
    };
    return db::context(upsert(), fmt::format("failed to upsert embedding blob for asset {}", asset_id));
}

Result<void> Storage::set_embedding_status(int64_t asset_id, std::string_view model_key, int64_t dimension,
                                           EmbeddingStatus status, std::optional<std::string_view> last_error) const {
    auto connection = TRY(connect());
    auto upsert = [&]() -> Result<void> {
        // Leaves embedding_blob out of both branches, so a vector stored earlier stays in the row
        // when the status changes. The load queries filter on status, which hides that vector
        // while the row is anything but ready.
        auto stmt = TRY(connection.prepare(
            "INSERT INTO asset_embeddings ( asset_id, model_key, dimension, status, last_error, updated_at ) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(asset_id, model_key) DO UPDATE SET "
            "dimension = excluded.dimension, status = excluded.status, last_error = excluded.last_error, "
            "updated_at = excluded.updated_at"));
        TRY(stmt.bind_all(asset_id, model_key, dimension, to_text(status)));
        // A missing error is bound as an explicit NULL, and the conflict branch copies it, so a
        // status change without a message clears the previous one.
        if (last_error) TRY(stmt.bind(5, *last_error));
        else TRY(stmt.bind_null(5));
        TRY(stmt.bind(6, support::unix_seconds()));
        return stmt.run();
    };
    return db::context(upsert(), fmt::format("failed to upsert embedding status for asset {}", asset_id));
}

Result<std::optional<std::vector<uint8_t>>> Storage::load_asset_embedding(int64_t asset_id,
                                                                         std::string_view model_key) const {
    auto connection = TRY(connect());
    auto stmt = TRY(db::context(
        connection.prepare(
            "SELECT embedding_blob FROM asset_embeddings JOIN assets a ON a.id = asset_embeddings.asset_id "
            "WHERE asset_embeddings.asset_id = ?1 AND asset_embeddings.model_key = ?2 AND "
            "asset_embeddings.status = 'ready' AND asset_embeddings.embedding_blob IS NOT NULL AND "
            "a.archived = 0 LIMIT 1"),
        "failed to prepare asset-embedding query"));
    TRY(db::context(stmt.bind_all(asset_id, model_key), "failed to read asset-embedding query"));
    // No value covers several cases alike: no row for this model, a row that is not ready, a NULL
    // blob, or an archived asset. An error is kept for failures of the database or of decoding.
    if (!TRY(db::context(stmt.step(), "failed to fetch asset embedding"))) return std::nullopt;
    return std::optional(TRY(db::context(stmt.blob(0), "failed to decode asset embedding")));
}

Result<std::vector<StoredEmbedding>> Storage::load_library_embeddings(std::string_view model_key) const {
    auto connection = TRY(connect());
    // The join to assets is there only to leave out archived ones; their embedding rows stay in
    // the table. Sorting by asset id gives callers a stable order.
    return run_list_query<StoredEmbedding>(
        connection,
        "SELECT e.asset_id, e.embedding_blob FROM asset_embeddings e JOIN assets a ON a.id = e.asset_id "
        "WHERE e.model_key = ?1 AND e.status = 'ready' AND e.embedding_blob IS NOT NULL AND a.archived = 0 "
        "ORDER BY e.asset_id ASC",
        [&](db::Statement& stmt) { return stmt.bind(1, model_key); }, read_stored_embedding,
        "failed to prepare library-embedding query", "failed to read library-embedding query",
        "failed to collect library embeddings");
}

Result<std::vector<StoredEmbedding>> Storage::load_board_embeddings(int64_t board_id,
                                                                   std::string_view model_key) const {
    auto connection = TRY(connect());
    // Without this check a missing or archived board would look like a live board that has no
    // embeddings, namely an empty list.
    TRY(db::require_live_board(connection, board_id, db::LOAD_BOARD));
    // An asset placed on the board several times joins once per item, and GROUP BY folds those
    // rows together: asset 7 with three live items comes back once. The model key is ?1 and the
    // board ?2, although the board appears first in the SQL, so the bind order must follow the
    // numbers.
    return run_list_query<StoredEmbedding>(
        connection,
        "SELECT e.asset_id, e.embedding_blob FROM asset_embeddings e JOIN board_items b ON b.asset_id = e.asset_id "
        "JOIN assets a ON a.id = e.asset_id WHERE b.archived = 0 AND b.board_id = ?2 AND a.archived = 0 AND "
        "e.model_key = ?1 AND e.status = 'ready' AND e.embedding_blob IS NOT NULL GROUP BY e.asset_id, "
        "e.embedding_blob ORDER BY e.asset_id ASC",
        [&](db::Statement& stmt) { return stmt.bind_all(model_key, board_id); }, read_stored_embedding,
        "failed to prepare active-embedding query", "failed to read active-embedding query",
        "failed to collect active embeddings");
}

Result<std::vector<EmbeddingJob>> Storage::embedding_backfill_jobs(std::string_view model_key) const {
    auto connection = TRY(connect());
    // Finds assets with no match: a ready row for this model joins, and WHERE keeps only assets
    // where nothing did. Absent, pending and failed embeddings thus all give a job, and a ready
    // row for another model does not count. If asset 4 is ready for model A only, asking for B
    // lists it. The model and status tests must stay in the join condition; in WHERE they would
    // reject the very NULL rows being looked for.
    return run_list_query<EmbeddingJob>(
        connection,
        "SELECT a.id, a.original_path FROM assets a LEFT JOIN asset_embeddings e ON e.asset_id = a.id AND "
        "e.model_key = ?1 AND e.status = 'ready' WHERE e.asset_id IS NULL AND a.archived = 0 "
        "GROUP BY a.id, a.original_path ORDER BY a.id ASC",
        [&](db::Statement& stmt) { return stmt.bind(1, model_key); }, read_embedding_job,
        "failed to prepare embedding-backfill query", "failed to read embedding-backfill query",
        "failed to collect embedding backfill jobs");
}
