// Stand-in until result thumbnails decode cached previews: the cell keeps
// its background.
#include "app/palette.h"

namespace palette {

std::optional<CellPicture> preview_thumbnail(SearchState&, SearchHit const&) { return std::nullopt; }

}  // namespace palette
