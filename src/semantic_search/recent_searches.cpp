/*
 * Builds a fresh list instead of editing the old one; a cap of 0 gives an empty list, without even
 * the new text.
 */
#include "semantic_search/recent_searches.h"

namespace search {

std::vector<std::string> with_recent_search(std::vector<std::string> const& recent, std::string_view text,
                                            std::size_t cap) {
    std::vector<std::string> list;
    if (cap == 0) return list;
    list.emplace_back(text);
    for (auto const& entry : recent)
        if (entry != text && list.size() < cap) list.push_back(entry);
    return list;
}

}  // namespace search
