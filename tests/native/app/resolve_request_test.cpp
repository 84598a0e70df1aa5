// Answering the page's requests from an embedded asset table: fallbacks, content types and the
// completed security policy.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/asset_table_builder.h"
#include "app/embedded_assets.h"

namespace qv {
namespace {

// Builds an asset table from a small in-memory site and requests paths from it, checking which
// file answers, its content type and whether a policy comes along. Sources go through
// build_asset_table into owned storage, and lookups run on a view of that storage. Nonce
// placeholders are put in while the table is built and replaced on each request, when the policy
// is completed with the same nonce and the script hashes. Hand-made tables with unreadable data
// cover failure, and the last tests call the policy and placeholder helpers directly.
constexpr std::string_view kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:";
// The explicit length takes exactly the eight signature bytes. The hex escape stops at P because
// that is not a hex digit.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png";
// The inline style carries no nonce here and gains one on the way to the answer, which is why the
// cases below look for "<style nonce=".
const std::string kIndex =
    "<!doctype html><html><head><style>body{}</style>"
    "<script type=\"module\" src=\"/assets/app.js\"></script></head><body></body></html>";

std::vector<SourceFile> fixture() {
    return {
        {"/index.html", kIndex},
        {"/assets/app.js", "console.log(1)"},
        {"/assets/lazy.js", "export default 2"},
        {"/assets/style.css", "body{color:red}"},
        {"/assets/ui/app-logo.png", kPng},
        {"/assets/font.woff2", "wOF2....."},
        {"/assets/chalk.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
        {"/docs.html", "<!doctype html><p>docs</p>"},
        {"/guide/index.html", "<!doctype html><p>guide</p>"},
        {"/spine/README.md", "# rig"},
        {"/data/copy.json", "{\"a\":1}"},
    };
}

class ResolveRequest : public ::testing::Test {
  protected:
    // owned_ must stay declared before table_: members are initialised in declaration order, and
    // the view refers to storage that owned_ holds.
    ResolveRequest() : owned_(build_asset_table(fixture())), table_(owned_.view()) {}
    OwnedAssetTable owned_;
    EmbeddedAssetTable table_;
};

TEST_F(ResolveRequest, EveryKeyIsFoundAtItsOwnPlaceAndNothingElse) {
    for (std::size_t i = 0; i < table_.assets.entries.size(); ++i) {
        const AssetEntry& e = table_.assets.entries[i];
        // Comparing addresses proves that the lookup returns the entry in the table itself, not an
        // equal one elsewhere.
        EXPECT_EQ(find_entry(table_, e.key), &e) << e.key;
    }
    // A perfect hash sends unknown keys to some slot as well, so a miss is only noticed by
    // comparing the stored key. No fallback happens at this level, hence "/" is not found.
    for (const char* other : {"", "/", "/index.htm", "/INDEX.html", "index.html", "/assets"}) {
        EXPECT_EQ(find_entry(table_, other), nullptr) << other;
    }
    // Eleven files in groups of five need three pairs, the last one partly filled. Adding a file
    // to the fixture can change this number.
    EXPECT_EQ(table_.assets.displacements.size(), 3u);  // one pair per five keys
    EXPECT_EQ(table_.global_hashes.size(), 2u);
}

TEST_F(ResolveRequest, FallsBackToPagesAndFinallyTheIndex) {
    struct Case {
        const char* path;
        std::string body_contains;
        const char* content_type;
        bool policy;
    };
    // A path with no file of its own still gets an answer: "/docs" finds /docs.html, "/guide/"
    // finds /guide/index.html, and the rest, even a missing png, get the index as text/html.
    // Escapes are decoded and backslashes, "." and doubled slashes normalised first, while case is
    // kept, so "/Assets/..." misses. The policy flag has its own column because content type does
    // not decide it: README.md is text/html without one.
    const Case cases[] = {
        {"/", "<style nonce=", "text/html", true},
        {"", "<style nonce=", "text/html", true},
        {"/index.html", "<style nonce=", "text/html", true},
        {"/assets/ui/app-logo.png", "rest-of-png", "image/png", false},
        {"/assets/ui/app%2Dlogo.png", "rest-of-png", "image/png", false},
        {"/Assets/ui/app-logo.png", "<style nonce=", "text/html", true},
        {"/settings/keys", "<style nonce=", "text/html", true},
        {"/assets/missing.png", "<style nonce=", "text/html", true},
        {"/assets/", "<style nonce=", "text/html", true},
        {"/docs", "<p>docs</p>", "text/html", true},
        {"/guide/", "<p>guide</p>", "text/html", true},
        {"/./assets//style.css", "color:red", "text/css", false},
        {"\\assets\\style.css", "color:red", "text/css", false},
        {"/assets/app.js", "console.log", "text/javascript", false},
        {"/data/copy.json", "\"a\"", "application/json", false},
        {"/assets/font.woff2", "wOF2", "application/font-woff", false},
        {"/assets/chalk.svg", "<svg", "image/svg+xml", false},
        {"/spine/README.md", "# rig", "text/html", false},
        {"/assets/../index.html", "<style nonce=", "text/html", true},
        {"/%FF%FE", "<style nonce=", "text/html", true},
    };
    for (const auto& c : cases) {
        auto answer = resolve_request(table_, kPolicy, c.path);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_NE(answer->body.find(c.body_contains), std::string::npos) << c.path;
        EXPECT_EQ(answer->content_type, c.content_type) << c.path;
        EXPECT_EQ(answer->policy.has_value(), c.policy) << c.path;
    }
}

TEST_F(ResolveRequest, EveryPageAnswerCarriesAFreshStyleNonceAndTheScriptHashes) {
    std::set<std::string> nonces;
    // Both patterns capture only the digits of the nonce, so the header and the page can be
    // compared directly.
    const std::regex header_nonce("style-src 'self' 'unsafe-inline' 'nonce-([0-9]+)'");
    const std::regex page_nonce("<style nonce=\"([0-9]+)\">");
    for (int i = 0; i < 2; ++i) {
        auto answer = resolve_request(table_, kPolicy, "/index.html");
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->policy);
        std::smatch h, p;
        ASSERT_TRUE(std::regex_search(*answer->policy, h, header_nonce)) << *answer->policy;
        ASSERT_TRUE(std::regex_search(answer->body, p, page_nonce)) << answer->body;
        // Browsers ignore 'unsafe-inline' once a nonce is present in the directive, so a page
        // nonce that differs from the header would leave the inline style blocked.
        EXPECT_EQ(h[1].str(), p[1].str());
        nonces.insert(h[1].str());
        // kPolicy has no script-src, so the directive is created here, with 'self' first and then
        // the hashes in table order.
        EXPECT_NE(answer->policy->find("script-src 'self' " + owned_.global_hashes[0].text + " " +
                                       owned_.global_hashes[1].text),
                  std::string::npos)
            << *answer->policy;
        EXPECT_NE(answer->policy->find("default-src 'self'"), std::string::npos);
        EXPECT_NE(answer->policy->find("font-src 'self' data:"), std::string::npos);
        // The module script keeps its src and gets no nonce.
        EXPECT_NE(answer->body.find("<script type=\"module\" src=\"/assets/app.js\">"),
                  std::string::npos);
    }
    // A nonce reused for the second request would leave only one element in the set.
    EXPECT_EQ(nonces.size(), 2u);
}

TEST(ResolveRequestBroken, UndecodableFilesFallBackAndABrokenIndexFails) {
    // One entry: any key lands on it, so the table is perfect without a generator.
    const std::uint8_t garbage[] = {0xFF, 0xFF, 0xFF, 0x00, 0x12};
    const AssetEntry entries[] = {{"/index.html", garbage}};
    const Displacement pairs[] = {{0, 0}};
    EmbeddedAssetTable table;
    table.assets = PerfectHashMap<AssetEntry>{pairs, entries, 7};
    EXPECT_FALSE(load_asset(table, "/index.html"));
    // The path has no entry, so it falls back to the index, which cannot be decoded either. The
    // error names the path asked for, not the index.
    auto answer = resolve_request(table, kPolicy, "/anything");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "asset not found: /anything");

    // A truncated stream counts as missing too.
    auto good = brotli_compress("<!doctype html><p>x</p>");
    // The entry refers to these bytes, so cut has to live until the last lookup.
    std::vector<std::uint8_t> cut(good.begin(), good.end() - 2);
    const AssetEntry truncated[] = {{"/index.html", cut}};
    table.assets = PerfectHashMap<AssetEntry>{pairs, truncated, 7};
    EXPECT_FALSE(load_asset(table, "/index.html"));
}

TEST(CspCompletion, AddsSelfOnceAndLeavesTheMapAloneWithoutNoncesOrHashes) {
    // The doubled space and the empty piece after the last semicolon disappear: two directives
    // remain and are written back with single separators.
    CspDirectives d = parse_csp("default-src 'self';  img-src https: ; ");
    ASSERT_EQ(d.size(), 2u);
    std::string page = "<p>no placeholders</p>";
    // With no placeholder in the page and no hashes given, script-src must not appear, since an
    // added directive would replace default-src for scripts.
    add_nonces_and_hashes(page, kScriptNoncePlaceholder, d, "script-src", {});
    EXPECT_EQ(write_csp(d), "default-src 'self'; img-src https:");

    page = std::string("<script nonce=\"") + std::string(kScriptNoncePlaceholder) + "\"></script>";
    // img-src exists without 'self', so it gains 'self', the nonce and the hash, in that order,
    // after its own source.
    add_nonces_and_hashes(page, kScriptNoncePlaceholder, d, "img-src", {"'sha256-x'"});
    EXPECT_EQ(page.find(kScriptNoncePlaceholder), std::string::npos);
    std::string text = write_csp(d);
    EXPECT_TRUE(
        std::regex_search(text, std::regex("img-src https: 'self' 'nonce-[0-9]+' 'sha256-x'$")))
        << text;
}

TEST(AssetTableBuilder, PlaceholdersGoOnInlineElementsOnly) {
    // One sample for each rule: an upper-case tag is matched and keeps its case, an existing nonce
    // stays, a script with src is skipped, and "scripts" is not taken for "script".
    std::string html =
        "<STYLE>a{}</STYLE><style nonce=\"keep\">b{}</style><script>1</script>"
        "<script src=\"/x.js\"></script><scripts></scripts>";
    std::string out = add_nonce_placeholders(html);
    EXPECT_EQ(out,
              "<STYLE nonce=\"__QV_STYLE_NONCE__\">a{}</STYLE><style nonce=\"keep\">b{}</style>"
              "<script nonce=\"__QV_SCRIPT_NONCE__\">1</script><script src=\"/x.js\"></script>"
              "<scripts></scripts>");
    EXPECT_EQ(csp_sha256(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

}  // namespace
}  // namespace qv
