// Shared pieces of the decoder benchmarks: the two picture sizes every family
// is measured at, and the loops that decode one file through the program's
// own entry points, from memory and from the file.
#pragma once

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_formats/image_formats.h"

#include <unistd.h>

namespace decode_bench {

struct PictureSize {
    uint32_t width;
    uint32_t height;
};

// 4 MP and 24 MP, the sizes of a phone picture and of a camera's.
inline constexpr PictureSize SIZES[] = { { 2448, 1632 }, { 6000, 4000 } };

inline PictureSize size_of(benchmark::State const& state) { return SIZES[state.range(0)]; }

// The file `make(state)` writes for the benchmark's first `ARGUMENTS`
// arguments, made once.
template <size_t ARGUMENTS, class Make>
std::vector<uint8_t> const& file_for(benchmark::State const& state, Make make) {
    static std::map<std::vector<int64_t>, std::vector<uint8_t>> files;
    std::vector<int64_t> key;
    for (size_t i = 0; i < ARGUMENTS; ++i) key.push_back(state.range(i));
    auto& file = files[key];
    if (file.empty()) file = make(state);
    return file;
}

// Decodes `bytes` through decode_image_bytes with the name as its extension hint.
inline void decode_through_program(benchmark::State& state, std::vector<uint8_t> const& bytes, char const* name) {
    PictureSize const size = size_of(state);
    for (auto _ : state) {
        auto decoded = decode_image_bytes(bytes, name);
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded->rgba.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

// The same bytes written once to a file named `name` and decoded through
// decode_image_file, which reads the file as the decoder goes where it can.
inline void decode_file_through_program(benchmark::State& state, std::vector<uint8_t> const& bytes,
                                        char const* name) {
    PictureSize const size = size_of(state);
    std::string const unique = std::to_string(::getpid()) + "-" + std::to_string(state.range(0));
    auto const path = std::filesystem::temp_directory_path() / ("quorvel-bench-" + unique + "-" + name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool const written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file) std::fclose(file);
    if (!written) {
        state.SkipWithError("cannot write the file");
        return;
    }
    for (auto _ : state) {
        auto decoded = decode_image_file(path);
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded->rgba.data());
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations() * int64_t(size.width) * size.height);
}

// A zero-filled RGBA buffer, as every decoder of the program starts from.
inline std::vector<uint8_t> fresh_rgba(PictureSize size) {
    return std::vector<uint8_t>(size_t(size.width) * size.height * 4, 0);
}

}  // namespace decode_bench
