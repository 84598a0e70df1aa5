/*
 * Builds the embedded asset table from source files: it marks pages with nonce placeholders,
 * hashes scripts for the policy, compresses every file and places the entries by a perfect hash.
 * build_asset_table drives the steps and lays out two tables, one for all files and one for the
 * pages. layout_perfect_hash tries seeds until try_layout finds a free position for each key,
 * using the same displaced_index as the lookup. OwnedAssetTable holds the results, and view()
 * presents them as an EmbeddedAssetTable.
 */
#include "app/asset_table_builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "core/text_util.h"

namespace qv {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Tries to place every bucket (largest first) with some displacement pair; false when a bucket
// cannot be placed and another seed is needed.
bool try_layout(const std::vector<KeyHashes>& hashes, std::size_t pairs, PerfectHashLayout& out) {
    const std::size_t n = hashes.size();
    std::vector<std::vector<std::size_t>> buckets(pairs);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pairs].push_back(i);
    std::vector<std::size_t> order(pairs);
    std::iota(order.begin(), order.end(), 0);
    // Large buckets go first, while many positions are free. The stable sort keeps buckets of
    // equal size in index order, so the same keys give the same layout.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    // Both results are reset here, since an earlier seed may have failed halfway and left its own
    // values.
    out.displacements.assign(pairs, Displacement{});
    out.position_of_key.assign(n, 0);
    std::vector<bool> taken(n, false);
    std::vector<std::size_t> slots;
    for (std::size_t b : order) {
        if (buckets[b].empty()) continue;
        bool placed = false;
        // For a bucket of one key, d1 = 0 already lets d2 step through the table: with f2 = 7 and
        // n = 5 the positions are 2, 3, 4, 0, 1. Larger buckets need d1 to change the distance
        // between their keys.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                slots.clear();
                bool ok = true;
                for (std::size_t k : buckets[b]) {
                    std::size_t slot = displaced_index(hashes[k], Displacement{d1, d2}, n);
                    // taken covers the buckets placed before, slots the keys of this same bucket;
                    // without the second test two of them could land on one position.
                    if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                        ok = false;
                        break;
                    }
                    slots.push_back(slot);
                }
                if (!ok) continue;
                // Positions are claimed only after every key of the bucket has fitted, so a failed
                // pair leaves nothing to undo.
                for (std::size_t i = 0; i < slots.size(); ++i) {
                    taken[slots[i]] = true;
                    out.position_of_key[buckets[b][i]] = slots[i];
                }
                out.displacements[b] = Displacement{d1, d2};
                placed = true;
            }
        }
        if (!placed) return false;
    }
    return true;
}

std::string base64(const unsigned char* data, std::size_t len) {
    // EVP_EncodeBlock writes four characters for every three bytes or part of them, plus a zero
    // byte. A 32-byte digest needs 4 * 11 + 1 = 45, and the resize below trims it to the 44
    // characters of text.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// Inserts `attribute` before the end of every opening tag `name` that `wants` accepts.
std::string mark_tags(std::string html, std::string_view name, std::string_view attribute,
                      bool skip_with_src) {
    // The search runs on a lower-case copy while the result is built in html. Both receive each
    // insertion, so a position found in one holds in the other.
    std::string lower = ascii_lower(html);
    std::string open = "<" + std::string(name);
    std::size_t pos = 0;
    while ((pos = lower.find(open, pos)) != std::string::npos) {
        std::size_t after = pos + open.size();
        if (after >= lower.size()) break;
        char c = lower[after];
        // The name must end here, so a search for "style" passes over a longer tag name such as
        // "styles".
        if (c != '>' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '/') {
            pos = after;
            continue;
        }
        std::size_t end = lower.find('>', after);
        if (end == std::string::npos) break;
        std::string_view tag(lower.data() + pos, end - pos);
        bool has_nonce = tag.find("nonce=") != std::string_view::npos;
        bool has_src = tag.find(" src=") != std::string_view::npos ||
                       tag.find("\tsrc=") != std::string_view::npos ||
                       tag.find("\nsrc=") != std::string_view::npos;
        // A tag that already has a nonce is left alone, so a second run adds nothing to it.
        if (!has_nonce && !(skip_with_src && has_src)) {
            std::size_t insert_at = end;
            // In a self-closing tag the attribute goes before the "/", which has to stay next to
            // the closing bracket.
            if (insert_at > pos && html[insert_at - 1] == '/') --insert_at;
            std::string attr = " " + std::string(attribute);
            html.insert(insert_at, attr);
            lower.insert(insert_at, ascii_lower(attr));
            // The end of the tag has moved by the inserted length; without this the search would
            // resume inside the new attribute.
            end += attr.size();
        }
        pos = end;
    }
    return html;
}

}  // namespace

EmbeddedAssetTable OwnedAssetTable::view() {
    // The view vectors are cleared first, so a repeated call rebuilds them instead of appending
    // duplicates. Anything still pointing into them from an earlier call is no longer valid.
    entry_views_.clear();
    for (const auto& e : entries) entry_views_.push_back(AssetEntry{e.key, e.data});
    global_views_.clear();
    for (const auto& h : global_hashes) global_views_.push_back(CspHash{h.kind, h.text});
    page_hash_views_.clear();
    page_views_.clear();
    for (const auto& p : pages) {
        auto& hv = page_hash_views_.emplace_back();
        for (const auto& h : p.hashes) hv.push_back(CspHash{h.kind, h.text});
    }
    // Pages are paired with their hash lists in a second loop, once page_hash_views_ is complete
    // and no longer grows.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        page_views_.push_back(PageHashes{pages[i].key, page_hash_views_[i]});
    }
    EmbeddedAssetTable table;
    table.assets = PerfectHashMap<AssetEntry>{displacements, entry_views_, seed};
    table.global_hashes = global_views_;
    table.page_hashes = PerfectHashMap<PageHashes>{page_displacements, page_views_, page_seed};
    return table;
}

std::string add_nonce_placeholders(std::string html) {
    // Every style tag without a nonce gets one, but a script tag only when it has no src, which is
    // what the last argument selects.
    html = mark_tags(std::move(html), "style",
                     "nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"", false);
    return mark_tags(std::move(html), "script",
                     "nonce=\"" + std::string(kScriptNoncePlaceholder) + "\"", true);
}

std::string csp_sha256(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    // The single quotes are part of the policy's syntax for a hash source, not decoration.
    return "'sha256-" + base64(digest, sizeof digest) + "'";
}

// Keys must be distinct: equal keys hash alike under every seed, share a bucket and collide under
// every displacement pair, so no layout would be accepted.
PerfectHashLayout layout_perfect_hash(const std::vector<std::string>& keys) {
    PerfectHashLayout layout;
    if (keys.empty()) return layout;
    // One pair for every five keys, rounded up: 5 keys give 1 and 6 give 2. It is never 0 here, so
    // the modulo in try_layout is defined.
    const std::size_t pairs = (keys.size() + 4) / 5;
    // A fixed seed sequence keeps the build reproducible.
    for (std::uint64_t seed = 0x51a7e0b5c0ffee01ULL;; seed = seed * 6364136223846793005ULL + 1) {
        std::vector<KeyHashes> hashes;
        hashes.reserve(keys.size());
        for (const auto& k : keys) hashes.push_back(key_hashes(k, seed));
        // The seed is stored with the layout because a lookup has to hash with the same one to
        // reach the same positions.
        layout.seed = seed;
        if (try_layout(hashes, pairs, layout)) return layout;
    }
}

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
    std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    // The library returns 0 when its bound does not fit in size_t; this puts a plain guess in its
    // place, and the encoder reports failure if that is too small.
    if (size == 0) size = bytes.size() + 1024;
    std::vector<std::uint8_t> out(size);
    // size goes in as the buffer's capacity and comes back as the number of bytes written, which
    // the resize below relies on.
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

OwnedAssetTable build_asset_table(std::vector<SourceFile> files) {
    // Sorting makes the order of keys and script hashes independent of the order in which the
    // files were handed in.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
    OwnedAssetTable table;
    std::vector<std::string> keys, pages;
    for (auto& f : files) {
        if (ends_with(f.key, ".html")) {
            // Placeholders go in before compression further down, so the stored page already
            // contains them.
            f.bytes = add_nonce_placeholders(std::move(f.bytes));
            pages.push_back(f.key);
        }
        // Both endings are needed, since "app.mjs" does not end in ".js". The hash is taken over
        // the uncompressed bytes, the form in which a browser checks a script.
        if (ends_with(f.key, ".js") || ends_with(f.key, ".mjs")) {
            table.global_hashes.push_back(OwnedCspHash{CspHashKind::Script, csp_sha256(f.bytes)});
        }
        keys.push_back(f.key);
    }

    PerfectHashLayout layout = layout_perfect_hash(keys);
    table.seed = layout.seed;
    table.displacements = layout.displacements;
    table.entries.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        // keys was filled in the order of files, so index i means the same file in both; the
        // layout gives each i a position of its own, and every entry is filled exactly once.
        table.entries[layout.position_of_key[i]] =
            OwnedAssetTable::Entry{files[i].key, brotli_compress(files[i].bytes)};
    }

    // Pages get a layout of their own, with a separate seed; their positions here have nothing to
    // do with those in entries. Without pages the layout is empty and the loop below does nothing.
    PerfectHashLayout page_layout = layout_perfect_hash(pages);
    table.page_seed = page_layout.seed;
    table.page_displacements = page_layout.displacements;
    table.pages.resize(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        table.pages[page_layout.position_of_key[i]] = OwnedAssetTable::Page{pages[i], {}};
    }
    return table;
}

}  // namespace qv
