// Encoding: added tokens are split off the raw text first; every other
// stretch is normalised, pre-tokenised into words and turned into ids by
// BPE; then truncation, the template's special tokens and padding follow.
#include "semantic_search/tokenizer_definition.h"
#include "support/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <queue>

namespace tokenizer {
namespace {

// Texts are cut into characters by their lead bytes alone: a stray byte
// stands alone, and a broken sequence is still cut at the length its lead
// announces.
using support::utf8::sequence_length;

// Covers the six ASCII blanks alone, so a no-break space or any other Unicode blank counts as
// text.
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Each byte of a multi-byte character counts as part of a word, so encode does not match a
// single_word token that touches a non-ASCII character.
bool is_word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

// Needs the ranges of find_all in ascending order and without overlap, since each gap is copied
// from the end of the match before it. Inserted content is taken literally and not searched again:
// replacing " " by "_" turns "a  b" into "a__b".
std::string replace_all(std::string const& text, Pattern const& pattern, std::string const& content) {
    auto matches = pattern.find_all(text);
    if (matches.empty()) return text;
    std::string out;
    size_t previous = 0;
    for (auto [first, last] : matches) {
        out.append(text, previous, first - previous);
        out += content;
        previous = last;
    }
    out.append(text, previous);
    return out;
}

// Lower-cases ASCII and the cased letters of Latin-1, Greek and Cyrillic.
std::string lowercase(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // A text that ends inside a sequence has fewer bytes left than the lead announces; the
        // clamp keeps the reads and the append within the text.
        size_t n = std::min(sequence_length(lead), text.size() - i);
        if (n == 1) {
            out += static_cast<char>(std::tolower(lead));
        } else if (n == 2) {
            // Joins the five payload bits of the lead with the six of the next byte: C3 89 gives
            // 0xC9, which becomes 0xE9 below and is written back as C3 A9.
            unsigned cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            // 0xD7 is the multiplication sign and 0x3A2 is unassigned, so neither has a lower case
            // at distance 32. The highest result of both branches is 0x45F, which still fits two
            // bytes, so the length of the text does not change.
            if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) || (cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2) ||
                (cp >= 0x410 && cp <= 0x42F))
                cp += 32;
            else if (cp >= 0x400 && cp <= 0x40F)
                cp += 80;
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Cuts the piece into alternating gaps and matches that cover it without holes, then drops or
// joins them as the behavior asks. The examples below split "a-b--c" at "-", giving the segments
// a, -, b, -, -, c.
Ranges split_ranges(std::string_view piece, Ranges const& matches, SplitBehavior behavior, bool invert) {
    std::vector<std::tuple<size_t, size_t, bool>> segments;
    size_t previous = 0;
    for (auto [first, last] : matches) {
        // With `invert` the gaps carry the match flag and the matches do not, so the switch below
        // needs no separate case for it.
        if (first > previous) segments.emplace_back(previous, first, invert);
        segments.emplace_back(first, last, !invert);
        previous = last;
    }
    if (previous < piece.size()) segments.emplace_back(previous, piece.size(), invert);

    Ranges out;
    bool previous_match = false;
    switch (behavior) {
    case SplitBehavior::Removed:
        for (auto [first, last, is_match] : segments)
            if (!is_match) out.emplace_back(first, last);
        break;
    case SplitBehavior::Isolated:
        for (auto [first, last, is_match] : segments) out.emplace_back(first, last);
        break;
    case SplitBehavior::MergedWithPrevious:
        // A match joins the segment before it unless that was a match too: "a-", "b-", "-", "c".
        for (auto [first, last, is_match] : segments) {
            if (is_match && !previous_match && !out.empty()) out.back().second = last;
            else out.emplace_back(first, last);
            previous_match = is_match;
        }
        break;
    case SplitBehavior::MergedWithNext:
        // Walks backwards so that the segment a match must join is already in `out`; the ranges
        // come out last to first and are reversed afterwards. The example gives "a", "-b", "-",
        // "-c".
        for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
            auto [first, last, is_match] = *it;
            if (is_match && !previous_match && !out.empty()) out.back().first = first;
            else out.emplace_back(first, last);
            previous_match = is_match;
        }
        std::reverse(out.begin(), out.end());
        break;
    case SplitBehavior::Contiguous:
        // Neighbours with the same flag become one range: "a", "-", "b", "--", "c". The check for
        // an empty `out` matters because previous_match starts as false and the first segment may
        // be a gap.
        for (auto [first, last, is_match] : segments) {
            if (is_match == previous_match && !out.empty()) out.back().second = last;
            else out.emplace_back(first, last);
            previous_match = is_match;
        }
        break;
    }
    return out;
}

// Runs one step over the pieces left by the steps before it. Each branch only fills `ranges`,
// which index into the current piece, and the shared loop at the end copies them out; text outside
// the ranges is dropped.
std::vector<std::string> apply(PreTokenizerStep const& step, std::vector<std::string> pieces, bool at_start) {
    std::vector<std::string> out;
    for (size_t index = 0; index < pieces.size(); ++index) {
        std::string& piece = pieces[index];
        Ranges ranges;
        if (auto const* split = std::get_if<SplitStep>(&step)) {
            ranges = split_ranges(piece, split->pattern.find_all(piece), split->behavior, split->invert);
        } else if (auto const* meta = std::get_if<MetaspaceStep>(&step)) {
            // The piece is changed in place before any range is taken, so the ranges refer to the
            // text with its replacements. With "_" as replacement and prepending on, "a b" becomes
            // "_a_b" and splits into "_a" and "_b".
            piece = replace_all(piece, Pattern { " ", std::nullopt }, meta->replacement);
            // First applies to one piece at most: the first one of a stretch that opens the whole
            // input. Text that follows an added token gets no prefix under it.
            bool prepend = meta->prepend == PrependScheme::Always || (meta->prepend == PrependScheme::First && at_start && index == 0);
            if (prepend && !piece.starts_with(meta->replacement)) piece.insert(0, meta->replacement);
            if (meta->split)
                ranges = split_ranges(piece, Pattern { meta->replacement, std::nullopt }.find_all(piece),
                                      SplitBehavior::MergedWithNext, false);
            else
                ranges.emplace_back(0, piece.size());
        } else if (auto const* whitespace = std::get_if<WhitespaceStep>(&step)) {
            // Only the matches are kept, so the whitespace between them disappears.
            ranges = whitespace->words.find_all(piece);
        } else {
            size_t i = 0;
            while (i < piece.size()) {
                while (i < piece.size() && is_space(static_cast<unsigned char>(piece[i]))) ++i;
                size_t start = i;
                while (i < piece.size() && !is_space(static_cast<unsigned char>(piece[i]))) ++i;
                if (i > start) ranges.emplace_back(start, i);
            }
        }
        for (auto [first, last] : ranges)
            if (last > first) out.push_back(piece.substr(first, last - first));
    }
    return out;
}

}  // namespace

// Applies the steps in order, each to the result of the last. encode calls this for each stretch
// between added tokens, so a prefix is added to, and blanks are stripped from, each stretch on its
// own.
std::string normalize(std::vector<NormalizerStep> const& steps, std::string text) {
    for (auto const& step : steps) {
        if (auto const* replace = std::get_if<ReplaceStep>(&step)) {
            text = replace_all(text, replace->pattern, replace->content);
        } else if (auto const* prepend = std::get_if<PrependStep>(&step)) {
            if (!text.empty()) text.insert(0, prepend->prefix);
        } else if (auto const* strip = std::get_if<StripStep>(&step)) {
            // Text made up of blanks alone shrinks to an empty string, for which pre_tokenize then
            // returns no pieces.
            size_t first = 0, last = text.size();
            if (strip->left)
                while (first < last && is_space(static_cast<unsigned char>(text[first]))) ++first;
            if (strip->right)
                while (last > first && is_space(static_cast<unsigned char>(text[last - 1]))) --last;
            text = text.substr(first, last - first);
        } else {
            text = lowercase(text);
        }
    }
    return text;
}

// Empty text yields no pieces, so Metaspace cannot turn it into a lone replacement character.
std::vector<std::string> pre_tokenize(std::vector<PreTokenizerStep> const& steps, std::string text, bool at_start) {
    std::vector<std::string> pieces;
    if (!text.empty()) pieces.push_back(std::move(text));
    for (auto const& step : steps) pieces = apply(step, std::move(pieces), at_start);
    return pieces;
}

// Turns the word into one symbol per character or byte, then joins neighbours by merge rank until
// no merge applies. Ids are appended to `out` only at the end, so a failure leaves it as it was.
Result<void> Bpe::tokenize(std::string_view word, std::vector<uint32_t>& out) const {
    if (word.empty()) return {};
    // Only a word that is a vocabulary entry as a whole takes this shortcut; others go through the
    // merges as usual.
    if (ignore_merges) {
        if (auto id = vocab.find(word)) {
            out.push_back(*id);
            return {};
        }
    }

    // The symbols form a linked list inside a vector: prev and next are indices, with -1 for no
    // neighbour. A merge unlinks a symbol without erasing it, so the positions held in the queue
    // stay valid.
    struct Symbol {
        uint32_t id;
        int prev;
        int next;
        bool alive;
        bool unk;
    };
    std::vector<Symbol> symbols;
    symbols.reserve(word.size());
    auto push = [&](uint32_t id, bool unk) {
        int index = static_cast<int>(symbols.size());
        symbols.push_back(Symbol { id, index - 1, index + 1, true, unk });
    };
    std::string key;
    for (size_t i = 0; i < word.size();) {
        size_t n = std::min(sequence_length(static_cast<unsigned char>(word[i])), word.size() - i);
        key.clear();
        // The prefix marks characters after the first and the suffix marks the last, so the same
        // character can have different entries by its place in the word.
        if (i > 0) key += continuing_subword_prefix;
        key.append(word.substr(i, n));
        if (i + n == word.size()) key += end_of_word_suffix;
        auto has_byte_token = [&](char b) { return byte_ids[static_cast<unsigned char>(b)].has_value(); };
        if (auto id = vocab.find(key)) {
            push(*id, false);
        } else if (byte_fallback && std::all_of(word.begin() + i, word.begin() + i + n, has_byte_token)) {
            // Adds one symbol for each byte of the character, and these can take part in merges
            // like the others.
            for (size_t b = i; b < i + n; ++b) push(*byte_ids[static_cast<unsigned char>(word[b])], false);
        } else if (unk_id) {
            // With fuse_unk a run of unknown characters gives a single unknown id.
            if (!(fuse_unk && !symbols.empty() && symbols.back().unk)) push(*unk_id, true);
        } else {
            return fail(fmt::format("no token for \"{}\" and no unknown token", word.substr(i, n)));
        }
        i += n;
    }
    if (symbols.empty()) return {};
    // push links each symbol to the index after it, which does not exist for the last one.
    symbols.back().next = -1;

    struct Candidate {
        uint32_t rank;
        int position;
        uint32_t merged;
        // Together with std::greater this puts the lowest rank on top and, among equal ranks, the
        // leftmost position.
        bool operator>(Candidate const& other) const {
            return rank != other.rank ? rank > other.rank : position > other.position;
        }
    };
    std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
    auto consider = [&](int left) {
        if (left < 0) return;
        int right = symbols[left].next;
        if (right < 0) return;
        if (auto merge = merges.find(symbols[left].id, symbols[right].id))
            queue.push(Candidate { merge->first, left, merge->second });
    };
    for (int i = 0; i + 1 < static_cast<int>(symbols.size()); ++i) consider(i);

    while (!queue.empty()) {
        Candidate top = queue.top();
        queue.pop();
        Symbol& left = symbols[top.position];
        // Entries are not removed from the queue when a merge makes them stale. If "ab" is merged
        // in "abc", the entry for "bc" still names the position of "b", which is now dead.
        if (!left.alive || left.next < 0) continue;
        Symbol& right = symbols[left.next];
        // A live symbol may also have a new id or a new right neighbour since it was queued, so
        // the pair is looked up again and must give the same merge.
        auto merge = merges.find(left.id, right.id);
        if (!merge || merge->second != top.merged || merge->first != top.rank) continue;
        left.id = top.merged;
        left.unk = false;
        right.alive = false;
        left.next = right.next;
        if (left.next >= 0) symbols[left.next].prev = top.position;
        // The new id creates fresh pairs on both sides, and only these two need a lookup.
        consider(left.prev);
        consider(top.position);
    }
    // Index 0 is a safe start because a merge keeps the left symbol, so the first one is never
    // unlinked.
    for (int i = 0; i >= 0; i = symbols[i].next) out.push_back(symbols[i].id);
    return {};
}

// Counts ids rather than pieces, as one special token may stand for several.
size_t Tokenizer::Definition::added_special_count() const {
    size_t count = 0;
    for (auto const& piece : single_template)
        if (!piece.is_sequence) count += piece.ids.size();
    return count;
}

Tokenizer::Tokenizer(std::unique_ptr<Definition> definition) : definition_(std::move(definition)) {}
// Defined here, where Definition is complete, because the unique_ptr must be able to destroy it.
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<void> Tokenizer::set_truncation(Truncation truncation) {
    size_t added = definition_->added_special_count();
    // A maximum of 512 with 2 special tokens leaves 510. The comparison keeps the unsigned
    // subtraction from wrapping, and at 0 only a stride of 0 is accepted.
    size_t effective = truncation.max_length > added ? truncation.max_length - added : 0;
    if (truncation.stride > effective)
        return fail(fmt::format("tokenizer stride set to {}, which is greater than its effective max length of {} "
                                "(= {} original max length - {} added special tokens)",
                                truncation.stride, effective, truncation.max_length, added));
    definition_->truncation = truncation;
    return {};
}

void Tokenizer::set_padding(Padding padding) { definition_->padding = std::move(padding); }

// Added tokens come first, so their id wins when the vocabulary holds the same text.
std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
    std::string key(token);
    if (auto it = definition_->added_ids.find(key); it != definition_->added_ids.end()) return it->second;
    return definition_->model.vocab.find(key);
}

// Added tokens are not counted in.
size_t Tokenizer::vocabulary_size() const { return definition_->model.vocab.size(); }

Result<std::vector<uint32_t>> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
    Definition const& d = *definition_;
    std::vector<uint32_t> ids;

    auto encode_stretch = [&](std::string_view stretch, bool at_start) -> Result<void> {
        if (stretch.empty()) return {};
        std::string normalized = normalize(d.normalizer, std::string(stretch));
        for (auto const& word : pre_tokenize(d.pre_tokenizer, std::move(normalized), at_start))
            TRY(d.model.tokenize(word, ids));
        return {};
    };

    size_t stretch_start = 0;
    size_t position = 0;
    while (position < text.size()) {
        AddedToken const* found = nullptr;
        // The list is ordered longest first, so the first token that fits is the longest; one
        // refused by single_word gives way to shorter ones.
        for (size_t index : d.added_by_first_byte[static_cast<unsigned char>(text[position])]) {
            AddedToken const& token = d.added_tokens[index];
            if (text.substr(position, token.content.size()) != token.content) continue;
            size_t end = position + token.content.size();
            if (token.single_word &&
                ((position > 0 && is_word_byte(static_cast<unsigned char>(text[position - 1]))) ||
                 (end < text.size() && is_word_byte(static_cast<unsigned char>(text[end])))))
                continue;
            found = &token;
            break;
        }
        if (!found) {
            ++position;
            continue;
        }
        size_t left_end = position;
        // Stops at stretch_start so that blanks are not taken from before the end of the previous
        // added token.
        if (found->lstrip)
            while (left_end > stretch_start && is_space(static_cast<unsigned char>(text[left_end - 1]))) --left_end;
        TRY(encode_stretch(text.substr(stretch_start, left_end - stretch_start), stretch_start == 0));
        ids.push_back(found->id);
        position += found->content.size();
        if (found->rstrip)
            while (position < text.size() && is_space(static_cast<unsigned char>(text[position]))) ++position;
        stretch_start = position;
    }
    TRY(encode_stretch(text.substr(stretch_start), stretch_start == 0));

    if (d.truncation) {
        // Room for the special tokens is set aside before the cut, so the template's ids are not
        // cut off. With a maximum of 8 and 2 special ids, 6 ids of the text remain.
        size_t added = add_special_tokens ? d.added_special_count() : 0;
        size_t limit = d.truncation->max_length > added ? d.truncation->max_length - added : 0;
        if (ids.size() > limit) ids.resize(limit);
    }
    if (add_special_tokens && !d.single_template.empty()) {
        std::vector<uint32_t> framed;
        framed.reserve(ids.size() + d.added_special_count());
        for (auto const& piece : d.single_template) {
            if (piece.is_sequence) framed.insert(framed.end(), ids.begin(), ids.end());
            else framed.insert(framed.end(), piece.ids.begin(), piece.ids.end());
        }
        ids = std::move(framed);
    }
    // Only lengthens the result; one that already has fixed_length ids or more stays as it is.
    if (d.padding && ids.size() < d.padding->fixed_length) ids.resize(d.padding->fixed_length, d.padding->pad_id);
    return ids;
}

}  // namespace tokenizer
