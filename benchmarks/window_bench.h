// What the window benchmarks share: reading "[perf]" lines and percentiles.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace window_bench {

// The number after " name=" in a perf line.
inline std::optional<double> field(std::string_view line, std::string_view name) {
    std::string const key = std::string(" ") + std::string(name) + "=";
    auto const at = line.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    auto const begin = line.data() + at + key.size();
    double value = 0.0;
    auto const [end, error] = std::from_chars(begin, line.data() + line.size(), value);
    if (error != std::errc()) return std::nullopt;
    return value;
}

// The value below which `fraction` of the values lie.
inline double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5))];
}

inline std::string read_all(std::filesystem::path const& path) {
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

}  // namespace window_bench
