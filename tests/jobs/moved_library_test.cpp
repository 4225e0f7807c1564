// A library folder moved or copied elsewhere: its rows still name the old
// place, and every reader of an original must read the library's own file.
#include "import_test_support.h"

#include <algorithm>
#include <fstream>

using namespace import_test;

namespace {

namespace fs = std::filesystem;

enum class Relocation { Moved, Copied };

// One picture and what a reader must report for it. The tests pair these by index with the result
// of items(), so the order in the list matters.
struct Seeded {
    std::string name;
    Bytes bytes;
    std::string mime;
    uint32_t width, height;
};

// Seeds a library through the storage API, then moves or copies its folder.
// A copy's source keeps its folder, with other pictures under the same names,
// so that reading the old place shows up as wrong pixels or sizes.
struct RelocatedLibrary {
    // Both roots are built from dir and so must be declared after it. Being last, storage is
    // destroyed first, before the temporary folder it works in.
    test_support::TempDir dir;
    fs::path old_root = dir.path() / "library";
    fs::path new_root = dir.path() / "elsewhere" / "renamed";
    std::vector<Seeded> seeded;
    // Optional because the library can be opened at new_root only once the constructor has put it
    // there.
    std::optional<Storage> storage;

    explicit RelocatedLibrary(Relocation relocation) {
        seeded = { { "photo.png", png_bytes(60, 40), "image/png", 60, 40 },
                   { "spin.gif", animated_gif(2), "image/gif", 8, 6 },
                   { "shape.svg", svg_bytes("30", "20"), "image/svg+xml", 30, 20 } };
        auto const old_storage = test_support::open_library(old_root);
        for (auto const& s : seeded) {
            auto const source = dir.path() / s.name;
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before copy_original() reads it.
            std::ofstream(source, std::ios::binary)
                .write(reinterpret_cast<char const*>(s.bytes.data()), std::streamsize(s.bytes.size()));
            auto original = old_storage.copy_original(source);
            if (!original) throw std::runtime_error(original.error());
            auto placed = old_storage.import_to_board(1, *original, s.mime, s.width, s.height, 0, 0, 1);
            if (!placed) throw std::runtime_error(placed.error());
        }
        // Only the parent is created, since a rename does not make missing parents; the last
        // folder has to come from the rename or the copy itself.
        fs::create_directories(new_root.parent_path());
        if (relocation == Relocation::Moved) {
            fs::rename(old_root, new_root);
        } else {
            fs::copy(old_root, new_root, fs::copy_options::recursive);
            // This 7x5 picture matches none of the seeded sizes. It replaces the GIF and the SVG
            // as well as the PNG, whatever the file's extension, so a read from the old place
            // cannot pass for a right one.
            auto const other = png_bytes(7, 5, true);
            for (auto const& entry : fs::directory_iterator(old_root / "originals"))
                std::ofstream(entry.path(), std::ios::binary | std::ios::trunc)
                    .write(reinterpret_cast<char const*>(other.data()), std::streamsize(other.size()));
        }
        storage = test_support::open_library(new_root);
    }

    // The placements in seeding order; their rows still name the old folder.
    std::vector<BoardItemWithAsset> items() const {
        auto loaded = storage->load_board_items(1);
        if (!loaded) throw std::runtime_error(loaded.error());
        // Sorting by asset id gives the seeding order, so that items()[i] belongs to seeded[i].
        std::sort(loaded->begin(), loaded->end(), [](auto const& a, auto const& b) { return a.asset.id < b.asset.id; });
        // Guards the premise of the tests: if the rows named the new folder, the readers would
        // succeed without having to find the library's own file.
        for (auto const& item : *loaded) EXPECT_TRUE(item.asset.original_path.starts_with(old_root.string()));
        return *loaded;
    }

    // Compares path text only, without touching the disk. A file in the old library comes out as
    // "../../library/originals/..." and starts with "..", while one in the new library starts with
    // "originals".
    bool under_new_root(fs::path const& path) const {
        return path.lexically_relative(new_root).begin()->string() != "..";
    }
};

std::string relocation_name(Relocation relocation) { return relocation == Relocation::Moved ? "moved" : "copied"; }

TEST(RelocatedLibrary, PreviewsAreBuiltFromTheLibrarysOwnOriginals) {
    for (auto relocation : { Relocation::Moved, Relocation::Copied }) {
        SCOPED_TRACE(relocation_name(relocation));
        RelocatedLibrary library(relocation);
        auto const items = library.items();
        // Must stop the test on a mismatch, because the loop indexes seeded with the positions of
        // items.
        ASSERT_EQ(items.size(), library.seeded.size());
        for (size_t i = 0; i < items.size(); ++i) {
            auto const& seeded = library.seeded[i];
            SCOPED_TRACE(seeded.name);
            auto result = load_asset_preview(*library.storage, 1, 12, items[i], 8192, 2000, PreviewTier::Working,
                                             std::nullopt, nullptr);
            auto const& loaded = expect_kind<ImportResult::Loaded>(result);
            // An SVG preview carries the file's bytes instead of pixels, so the bytes are compared
            // and the raster checks below are skipped.
            if (auto const* svg = std::get_if<PreviewVisual::Svg>(&loaded.visual.kind)) {
                ASSERT_TRUE(svg->bytes);
                EXPECT_EQ(*svg->bytes, seeded.bytes);
                continue;
            }
            EXPECT_EQ(std::pair(loaded.preview_width, loaded.preview_height), std::pair(seeded.width, seeded.height));
            ASSERT_TRUE(loaded.diagnostics);
            EXPECT_TRUE(library.under_new_root(loaded.diagnostics->source_path)) << loaded.diagnostics->source_path;
            // The PNG's exact pixels are known from the fixture pattern. The GIF is held to its
            // size and source path alone.
            if (seeded.mime == "image/png") {
                EXPECT_EQ(loaded.preview_rgba, fixtures::pattern_rgba(60, 40, false));
            }
        }
        // Previews are written into the library that is open, never the old place.
        EXPECT_FALSE(fs::is_empty(library.storage->thumbs_dir));
        // After a copy the old thumbs folder must still be there but empty; after a move, nothing
        // may have created the old folder again.
        if (relocation == Relocation::Copied) EXPECT_TRUE(fs::is_empty(library.old_root / "thumbs"));
        else EXPECT_FALSE(fs::exists(library.old_root));
    }
}

TEST(RelocatedLibrary, CropCutsTheLibrarysOwnOriginalAndStoresItThere) {
    for (auto relocation : { Relocation::Moved, Relocation::Copied }) {
        SCOPED_TRACE(relocation_name(relocation));
        RelocatedLibrary library(relocation);
        // The first item is the 60x40 PNG, as items() keeps the seeding order.
        auto const photo = library.items().front();
        ImportRequest::Crop request;
        request.crop.asset = photo.asset;
        request.crop.item_id = photo.item.id;
        // Left 10, top 5, width 20, height 30, which lies wholly inside the 60x40 source. The
        // unequal numbers make swapped sides or offsets show up in the pixels.
        request.crop.rect = { 10, 5, 20, 30 };
        request.max_texture_side = 8192;
        request.canvas_image_max_side = 2000;
        auto result = run_crop_job(*library.storage, request, nullptr);
        auto const& cropped = expect_kind<ImportResult::Cropped>(result);
        ASSERT_TRUE(cropped.original);
        // path() is checked only for its folder; the cropped pixels are read from
        // temporary_path().
        EXPECT_EQ(cropped.original->path().parent_path(), library.storage->originals_dir);
        auto stored = decode_image_file(cropped.original->temporary_path());
        ASSERT_TRUE(stored) << stored.error();
        auto const source = fixtures::pattern_rgba(60, 40, false);
        Bytes expected;
        // Builds the expected cut row by row from the full pattern, four bytes a pixel. Row 5
        // takes bytes 1240 up to 1320, which is 20 pixels, and the 30 rows give 2400 bytes in all.
        for (uint32_t row = 5; row < 35; ++row)
            expected.insert(expected.end(), source.begin() + (row * 60 + 10) * 4, source.begin() + (row * 60 + 30) * 4);
        EXPECT_EQ(stored->rgba, expected);
    }
}

}  // namespace
