/*
 * Checks the host and URL rules for the backend, pack downloads and updates against kTestRecord,
 * so the expected results do not depend on the program's own hosts. Each test walks a list of
 * inputs with known verdicts and prints the input on a mismatch. Update URLs pass through
 * platform::parse_url first, while the other rules take the plain string.
 */
#include "cloud/host_rules.h"

#include <gtest/gtest.h>

#include "test_record.h"

namespace qv::cloud {
namespace {

using test::kTestRecord;

// The match needs a whole label in front of the domain: evilbackend.test ends in the right letters
// but has no dot before them, and .backend.test has the dot but nothing ahead of it.
TEST(HostRules, BackendHostsAreProjectsOfTheProvider) {
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"proj.backend.test", true}, {"a.b.backend.test", true},
        {"backend.test", false},     {".backend.test", false},
        {"evilbackend.test", false}, {"proj.backend.test.x", false},
        {"127.0.0.1", false},        {"", false},
        {"proj.backend.tes", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_backend_host(kTestRecord, c.host), c.allowed) << c.host;
}

// A domain from the record admits names below it but not itself, as product.test shows. The
// content delivery host is matched exactly, so a name below it is refused.
TEST(HostRules, PackHosts) {
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"x.storage.test", true},
        {"bucket.files.test", true},
        {"w.workers.test", true},
        {"proj.backend.test", true},
        {"cdn.product-cdn.test", true},
        {"a.product.test", true},
        {"product.test", false},
        {"storage.test", false},
        {"x.cdn.product-cdn.test", false},
        {"10.0.0.1", false},
        {"other.test", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_pack_host(kTestRecord, c.host), c.allowed) << c.host;
    }
}

// Leading zeros pass, but signs, spaces, suffixes, empty parts and the full-width digit do not.
TEST(HostRules, VersionTriplets) {
    for (const char* yes : {"2.3.0", "01.2.3", "0.0.0", "10.20.30"}) {
        EXPECT_TRUE(is_version_triplet(yes)) << yes;
    }
    for (const char* no : {"1.2", "1.2.3.4", "1.2.3-beta", "v1.2.3", " 1.2.3", "1..3", "1.2.",
                           "+1.2.3", "", "１.2.3"}) {
        EXPECT_FALSE(is_version_triplet(no)) << no;
    }
}

// A port, a query, a trailing slash and a doubled first slash are tolerated; a doubled slash
// further in, another letter case or a two-part version is not.
TEST(HostRules, UpdateUrls) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://download.test/download/Quorvinelda-Setup-2.3.0.sh", true},
        {"https://eu.download.test/updates/linux/2.3.0/payload.zip", true},
        {"https://static.pages.test/updates/linux/2.3.0/installer.sh", true},
        {"https://download.test/updates/linux/2.3.0/payload.zip/", true},
        {"https://download.test/updates/linux/2.3.0/payload.zip?x=1", true},
        {"https://download.test:8443/updates/linux/2.3.0/payload.zip", true},
        {"http://download.test/updates/linux/2.3.0/payload.zip", false},
        {"https://download.test/updates/linux/2.3/payload.zip", false},
        {"https://download.test/updates/linux/2.3.0/Payload.zip", false},
        {"https://download.test/updates/windows/2.3.0/payload.zip", false},
        {"https://download.test/download/Quorvinelda-Setup-2.3.0.msi", false},
        {"https://download.test/download/Quorvinelda-Setup-.sh", false},
        {"https://download.test//updates/linux/2.3.0/payload.zip", true},
        {"https://download.test/updates//linux/2.3.0/payload.zip", false},
        {"https://download.test/updates/linux/2.3.0/x/payload.zip", false},
        {"https://x.static.pages.test/updates/linux/2.3.0/payload.zip", false},
        {"https://download.test.evil.test/updates/linux/2.3.0/payload.zip", false},
    };
    for (const auto& c : cases) {
        auto parts = platform::parse_url(c.url);
        // Stops on a URL that does not parse, so a false verdict below comes from the update rule
        // and not from the parser.
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(is_allowed_update_url(kTestRecord, *parts), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace qv::cloud
