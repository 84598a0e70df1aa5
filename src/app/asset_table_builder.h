#pragma once
// Building an embedded asset table from files: every file compressed as one brotli stream, a
// perfect-hash index over the keys, the SHA-256 policy hash of every script and nonce placeholders
// written into each HTML page's inline style and script elements. Used by the build step that
// compiles the interface into the program, and by tests that need a table of their own.

#include <cstdint>
#include <string>
#include <vector>

#include "app/embedded_assets.h"

namespace qv {

struct SourceFile {
    std::string key;    // "/assets/app.js"
    std::string bytes;  // the file as built
};

struct OwnedCspHash {
    CspHashKind kind = CspHashKind::Script;
    std::string text;
};

// A table that owns its data; `view()` stays valid while the owner lives and is not modified.
class OwnedAssetTable {
  public:
    struct Entry {
        std::string key;
        std::vector<std::uint8_t> data;
    };
    struct Page {
        std::string key;
        std::vector<OwnedCspHash> hashes;
    };

    std::vector<Displacement> displacements;
    std::vector<Entry> entries;  // in index order
    std::uint64_t seed = 0;
    std::vector<OwnedCspHash> global_hashes;
    std::vector<Displacement> page_displacements;
    std::vector<Page> pages;  // in index order
    std::uint64_t page_seed = 0;

    EmbeddedAssetTable view();

  private:
    std::vector<AssetEntry> entry_views_;
    std::vector<CspHash> global_views_;
    std::vector<std::vector<CspHash>> page_hash_views_;
    std::vector<PageHashes> page_views_;
};

// Adds the nonce placeholders to inline <style> and <script> elements that have none (scripts with
// a src attribute are left alone).
std::string add_nonce_placeholders(std::string html);

// "'sha256-<padded base64 of the SHA-256 digest>'"
std::string csp_sha256(std::string_view bytes);

// The displacement pairs and entry order of a perfect hash over `keys` (one pair for every five
// keys, rounded up). Returns the pairs and, for each key, its position.
struct PerfectHashLayout {
    std::uint64_t seed = 0;
    std::vector<Displacement> displacements;
    std::vector<std::size_t> position_of_key;
};
PerfectHashLayout layout_perfect_hash(const std::vector<std::string>& keys);

std::vector<std::uint8_t> brotli_compress(std::string_view bytes);

// The whole table. Script files (".js", ".mjs") get a global hash, in key order; every HTML page
// gets a page entry (with no hashes of its own: its inline elements carry nonces).
OwnedAssetTable build_asset_table(std::vector<SourceFile> files);

}  // namespace qv
