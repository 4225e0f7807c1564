// Reading a tokenizer definition of the real model's size: a 256,000-entry
// BPE vocabulary with about half a million merges.
#include "semantic_search/semantic_search.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unordered_set>

namespace {

// Times loading a tokenizer definition from a JSON file that is generated once, before the timed
// loop starts. The generator seeds special tokens, byte tokens and single letters, then joins
// known pieces at random until the vocabulary is full, recording each new join as a merge. A
// second pass adds further splits of the same tokens to lengthen the merge list. The text then
// goes to the temporary folder, and from_file reads it back in each iteration.
constexpr size_t VOCABULARY = 256'000;

std::filesystem::path const& definition_file() {
    static std::filesystem::path path = [] {
        std::mt19937 engine(3);
        std::vector<std::string> tokens;
        std::unordered_set<std::string> known;
        nlohmann::json vocab = nlohmann::json::object();
        // A token's id is its position in tokens, so the id must be taken before the push.
        // Duplicates are refused without using up an id, which keeps the ids consecutive from 0.
        auto add = [&](std::string token) {
            if (!known.insert(token).second) return false;
            vocab[token] = tokens.size();
            tokens.push_back(std::move(token));
            return true;
        };
        for (char const* special : { "<pad>", "<eos>", "<bos>", "<unk>" }) add(special);
        for (int b = 0; b < 256; ++b) {
            char name[8];
            // A name such as <0x0A> takes six characters and a terminator, which fits the eight
            // bytes.
            std::snprintf(name, sizeof name, "<0x%02X>", b);
            add(name);
        }
        // This is 4 + 256 = 260. Pieces are drawn from here on, so special and byte tokens never
        // take part in a merge.
        size_t first_piece = tokens.size();
        for (char const* letter : { "\u2581", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
                                    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "\u00e9", "\u00fc", "\u00df" })
            add(letter);
        nlohmann::json merges = nlohmann::json::array();
        while (tokens.size() < VOCABULARY) {
            std::uniform_int_distribution<size_t> pick(first_piece, tokens.size() - 1);
            // The right half comes from the 2,000 earliest pieces at most, which tend to be short,
            // so fewer joins run into the length limit below.
            std::uniform_int_distribution<size_t> pick_short(first_piece, std::min(tokens.size(), first_piece + 2000) - 1);
            std::string left = tokens[pick(engine)];
            std::string right = tokens[pick_short(engine)];
            if (left.size() + right.size() > 24) continue;
            // Both halves are already in the vocabulary, and only a new token gets a merge.
            // Starting from 290 tokens, the loop therefore ends with 255,710 merges.
            if (add(left + right)) merges.push_back(left + " " + right);
        }
        // other splits of the same tokens, as real merge lists have them
        for (size_t i = first_piece; i < tokens.size() && merges.size() < 2 * VOCABULARY; ++i) {
            // The reference stays valid because tokens no longer grows. Cuts fall between bytes,
            // and one inside a multi-byte letter is dropped because its halves are not known
            // tokens. The merge limit is tested per token, so the last one may carry the list
            // slightly past 512,000.
            std::string const& token = tokens[i];
            for (size_t cut = 1; cut < token.size(); ++cut)
                if (known.contains(token.substr(0, cut)) && known.contains(token.substr(cut)))
                    merges.push_back(token.substr(0, cut) + " " + token.substr(cut));
        }
        // Written by hand to keep the key order of real definitions: the
        // model's options, then its vocabulary, then its merges.
        std::string text = R"({"version": "1.0", "truncation": null, "padding": null, "added_tokens": [],)"
                           R"("normalizer": {"type": "Replace", "pattern": {"String": " "}, "content": "\u2581"},)"
                           R"("pre_tokenizer": null, "post_processor": null, "decoder": null,)"
                           R"("model": {"type": "BPE", "dropout": null, "unk_token": "<unk>",)"
                           R"("continuing_subword_prefix": null, "end_of_word_suffix": null, "fuse_unk": true,)"
                           R"("byte_fallback": true, "ignore_merges": false, "vocab": )";
        text += vocab.dump();
        text += ", \"merges\": ";
        text += merges.dump();
        // Closes the model object and then the outer one, both left open by the text above.
        text += "}}";
        auto file = std::filesystem::temp_directory_path() / "quorvel-tokenizer-bench.json";
        // The stream is closed at the end of this statement, so the whole definition is on disk
        // before the path is returned.
        std::ofstream(file) << text;
        return file;
    }();
    return path;
}

void BM_LoadLargeTokenizer(benchmark::State& state) {
    auto const& path = definition_file();
    for (auto _ : state) {
        auto tokenizer = tokenizer::Tokenizer::from_file(path);
        if (!tokenizer) state.SkipWithError(tokenizer.error().c_str());
        benchmark::DoNotOptimize(tokenizer);
    }
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(path)) / 1024 / 1024;
}

}  // namespace

// Three loads are timed, a fixed count instead of one chosen by the library.
BENCHMARK(BM_LoadLargeTokenizer)->Unit(benchmark::kMillisecond)->Iterations(3);
