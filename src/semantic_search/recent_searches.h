// The list of recent text searches: newest first, each text once, at most
// MAX_RECENT_SEARCHES entries. Kept in the session, so it survives a restart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace search {

// The list after searching `text` (already trimmed): the text first, then
// the old entries that differ from it, in their order, cut to the cap.
std::vector<std::string> with_recent_search(std::vector<std::string> const& recent, std::string_view text,
                                            std::size_t cap);

}  // namespace search
