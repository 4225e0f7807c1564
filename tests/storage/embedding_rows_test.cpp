/*
 * Checks how embeddings are stored and marked with a status, and which of them are loaded for one
 * asset, one board or the whole library. A row belongs to an asset and a model together. Its
 * vector is given out while the row is ready and the asset is not archived; a live asset without a
 * ready row for the model is listed as a backfill job instead. The later tests share
 * EmbeddedLibrary, whose assets each stand for one of these cases.
 */
#include "asset_library_fixture.h"

namespace {

using storage_test::AssetLibrary;

constexpr std::string_view MODEL = "siglip2_base_patch16_224_int8";

// Keeps the order of the rows, so the comparisons below check the order of a load as well as its
// content.
std::vector<int64_t> asset_ids(std::vector<StoredEmbedding> const& rows) {
    std::vector<int64_t> ids;
    for (auto const& row : rows) ids.push_back(row.asset_id);
    return ids;
}

std::vector<int64_t> job_ids(std::vector<EmbeddingJob> const& jobs) {
    std::vector<int64_t> ids;
    for (auto const& job : jobs) ids.push_back(job.asset_id);
    return ids;
}

TEST(StoreEmbedding, WritesLittleEndianFloatsAndMakesTheRowReady) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    // Starts from a failed row with dimension 768 and an error text, so that storing a vector has
    // to replace all three values and not just add the blob.
    ASSERT_TRUE(library.storage.set_embedding_status(placed.asset.id, MODEL, 768, EmbeddingStatus::Failed,
                                                     "model crashed"));
    float const values[] = { 1.0f, -2.0f };
    ASSERT_TRUE(library.storage.store_embedding(placed.asset.id, MODEL, values));
    // The dimension comes from the two values given, not from the old row, and the error is
    // cleared. 1.0f is 0x3F800000 and is stored lowest byte first as 0000803F; -2.0f is 0xC0000000
    // and becomes 000000C0. The time is compared within SQL, so the row shows 1 and not a value
    // that changes with each run.
    EXPECT_EQ(library.rows("SELECT dimension, status, last_error, hex(embedding_blob), updated_at > 1600000000 "
                           "FROM asset_embeddings"),
              std::vector<std::string> { "2|ready|NULL|0000803F000000C0|1" });
    auto blob = library.storage.load_asset_embedding(placed.asset.id, MODEL);
    ASSERT_TRUE(blob) << blob.error();
    EXPECT_EQ(*blob, std::optional(std::vector<uint8_t> { 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0 }));
}

TEST(SetEmbeddingStatus, KeepsTheStoredVectorButHidesItFromLoads) {
    AssetLibrary library;
    auto placed = library.place("a.png");
    float const values[] = { 0.5f };
    ASSERT_TRUE(library.storage.store_embedding(placed.asset.id, MODEL, values));
    // Marks a ready row as pending. The dimension follows the argument, 768, while the blob keeps
    // its single float: 0.5f is 0x3F000000, stored as 0000003F.
    ASSERT_TRUE(library.storage.set_embedding_status(placed.asset.id, MODEL, 768, EmbeddingStatus::Pending, std::nullopt));
    EXPECT_EQ(library.rows("SELECT dimension, status, last_error, hex(embedding_blob) FROM asset_embeddings"),
              std::vector<std::string> { "768|pending|NULL|0000003F" });
    auto blob = library.storage.load_asset_embedding(placed.asset.id, MODEL);
    ASSERT_TRUE(blob) << blob.error();
    // A hidden vector is not an error: the load succeeds with nullopt, just as for an asset that
    // has none.
    EXPECT_EQ(*blob, std::nullopt);
    // The row exists, but as it is not ready the asset counts as work still to be done.
    EXPECT_EQ(job_ids(*library.storage.embedding_backfill_jobs(MODEL)), std::vector { placed.asset.id });
    EXPECT_TRUE(library.storage.load_library_embeddings(MODEL)->empty());

    ASSERT_TRUE(library.storage.set_embedding_status(placed.asset.id, MODEL, 768, EmbeddingStatus::Failed, "oops"));
    EXPECT_EQ(library.rows("SELECT status, last_error FROM asset_embeddings"), std::vector<std::string> { "failed|oops" });
}

TEST(EmbeddingWrites, AnAssetWithoutARowIsRefused) {
    AssetLibrary library;
    float const values[] = { 1 };
    // No asset 99 exists, so the foreign key of the embeddings table refuses the row. Each call
    // puts its own text before SQLite's message, which tells the two writes apart.
    auto stored = library.storage.store_embedding(99, MODEL, values);
    auto marked = library.storage.set_embedding_status(99, MODEL, 1, EmbeddingStatus::Pending, std::nullopt);
    ASSERT_FALSE(stored);
    ASSERT_FALSE(marked);
    EXPECT_EQ(stored.error(), "failed to upsert embedding blob for asset 99: FOREIGN KEY constraint failed");
    EXPECT_EQ(marked.error(), "failed to upsert embedding status for asset 99: FOREIGN KEY constraint failed");
}

// Assets: ready on the active board (placed three times), ready elsewhere only,
// ready but archived, ready on another model only, pending, ready with only an
// archived placement on the active board.
struct EmbeddedLibrary {
    // Members are initialised in the order they are declared, so the library must come first. The
    // assets are placed one after the other, and the lists expected below name them in that same
    // order.
    AssetLibrary library;
    int64_t other_board = library.add_board();
    int64_t on_board = library.place("on-board.png").asset.id;
    int64_t elsewhere = library.place("elsewhere.png", other_board).asset.id;
    int64_t archived = library.place("archived.png").asset.id;
    int64_t other_model = library.place("other-model.png").asset.id;
    int64_t pending = library.place("pending.png").asset.id;
    int64_t archived_placement = library.place("archived-placement.png").asset.id;

    EmbeddedLibrary() {
        auto& storage = library.storage;
        float const values[] = { 1, 2 };
        for (int64_t id : { on_board, elsewhere, archived, archived_placement })
            EXPECT_TRUE(storage.store_embedding(id, MODEL, values));
        EXPECT_TRUE(storage.store_embedding(other_model, "other-model", values));
        // A row with a status but no vector, as the asset never had one stored.
        EXPECT_TRUE(storage.set_embedding_status(pending, MODEL, 2, EmbeddingStatus::Pending, std::nullopt));
        // Archived after its vector was stored, so the row is still ready and only the asset's own
        // state can keep it out of the loads.
        library.exec(fmt::format("UPDATE assets SET archived = 1 WHERE id = {}", archived));
        library.exec(fmt::format("UPDATE board_items SET archived = 1 WHERE asset_id = {}", archived_placement));
        // With the first placement this makes three on board 1; a plain join with the placements
        // would list the asset three times.
        library.exec(fmt::format("INSERT INTO board_items (board_id, asset_id, x, y, scale, rotation, z_index) "
                                 "VALUES (1, {0}, 0, 0, 1, 0, 0), (1, {0}, 5, 5, 1, 0, 0)",
                                 on_board));
    }
};

TEST(EmbeddingLoads, ReturnReadyRowsOfLiveAssetsOnceEach) {
    EmbeddedLibrary embedded;
    auto& storage = embedded.library.storage;
    auto library_rows = storage.load_library_embeddings(MODEL);
    ASSERT_TRUE(library_rows) << library_rows.error();
    // The asset whose placement is archived belongs here, since the library list asks whether the
    // asset is live and not whether it lies on a board.
    EXPECT_EQ(asset_ids(*library_rows), (std::vector { embedded.on_board, embedded.elsewhere,
                                                        embedded.archived_placement }));
    // The values 1 and 2 as floats, lowest byte first: 0x3F800000 and 0x40000000.
    EXPECT_EQ(library_rows->front().embedding_blob, (std::vector<uint8_t> { 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40 }));

    auto board_rows = storage.load_board_embeddings(1, MODEL);
    ASSERT_TRUE(board_rows) << board_rows.error();
    // One entry despite three placements, and without the asset whose placement on this board is
    // archived.
    EXPECT_EQ(asset_ids(*board_rows), std::vector { embedded.on_board });

    EXPECT_EQ(asset_ids(*storage.load_board_embeddings(embedded.other_board, MODEL)), std::vector { embedded.elsewhere });

    auto archived = storage.load_asset_embedding(embedded.archived, MODEL);
    ASSERT_TRUE(archived) << archived.error();
    EXPECT_EQ(*archived, std::nullopt);
    // The asset has a ready row, but for another model, and that one must not stand in for the
    // model asked for; the next line finds it under its own name.
    EXPECT_EQ(*storage.load_asset_embedding(embedded.other_model, MODEL), std::nullopt);
    EXPECT_NE(*storage.load_asset_embedding(embedded.other_model, "other-model"), std::nullopt);
}

TEST(EmbeddingBackfillJobs, ListLiveAssetsWithoutAReadyRowForTheModel) {
    EmbeddedLibrary embedded;
    auto jobs = embedded.library.storage.embedding_backfill_jobs(MODEL);
    ASSERT_TRUE(jobs) << jobs.error();
    // One asset is ready for a different model and one is pending, so both still need this model.
    // The archived asset is left out.
    EXPECT_EQ(job_ids(*jobs), (std::vector { embedded.other_model, embedded.pending }));
    EXPECT_EQ(jobs->front().original_path, embedded.library.storage.originals_dir / "other-model.png");
}

TEST(EmbeddingLoads, AnUnreadableRowFailsTheWholeList) {
    EmbeddedLibrary embedded;
    auto& library = embedded.library;
    // Text in place of a blob, on an asset that is ready and live, so that both the library list
    // and the single load come across it.
    library.exec(fmt::format("UPDATE asset_embeddings SET embedding_blob = 'text' WHERE asset_id = {}",
                             embedded.elsewhere));
    // The path becomes a blob on the pending asset, because the job list reads the paths of assets
    // that are still waiting.
    library.exec(fmt::format("UPDATE assets SET original_path = x'2F61' WHERE id = {}", embedded.pending));
    auto library_rows = library.storage.load_library_embeddings(MODEL);
    auto jobs = library.storage.embedding_backfill_jobs(MODEL);
    auto single = library.storage.load_asset_embedding(embedded.elsewhere, MODEL);
    ASSERT_FALSE(library_rows);
    ASSERT_FALSE(jobs);
    ASSERT_FALSE(single);
    // One bad row fails the list and the good ones are not returned. The single load reports
    // "decode" where the lists report "collect".
    EXPECT_TRUE(library_rows.error().starts_with("failed to collect library embeddings: ")) << library_rows.error();
    EXPECT_TRUE(jobs.error().starts_with("failed to collect embedding backfill jobs: ")) << jobs.error();
    EXPECT_TRUE(single.error().starts_with("failed to decode asset embedding: ")) << single.error();
}

}  // namespace
