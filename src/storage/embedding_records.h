// Records of the embedding rows that semantic search keeps per asset and model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// A ready embedding as stored: little-endian 32-bit floats, no header.
struct StoredEmbedding {
    int64_t asset_id { 0 };
    std::vector<uint8_t> embedding_blob;
    bool operator==(StoredEmbedding const&) const = default;
};

// An asset that still lacks a ready embedding for a model.
struct EmbeddingJob {
    int64_t asset_id { 0 };
    std::filesystem::path original_path;
    bool operator==(EmbeddingJob const&) const = default;
};
