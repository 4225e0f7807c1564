// Where the build put the generated encoder stand-ins, and readers for the
// files around them.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

inline std::filesystem::path test_models_dir() { return QUORVEL_TEST_MODELS_DIR; }

// The packaged folder of the stand-in model, named by the model key.
inline std::filesystem::path packaged_model_dir() { return test_models_dir() / "models" / "siglip2_base_patch16_224_int8"; }

inline std::string read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline nlohmann::json expected_outputs() { return nlohmann::json::parse(read_file(test_models_dir() / "expected.json")); }

}  // namespace test_support
