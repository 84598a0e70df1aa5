// The Secret Service wrapper against a real keyring. These tests run only inside
// tests/tools/with_keyring.sh (which sets QV_KEYRING_TESTS); elsewhere they are skipped so they
// never touch the user's own keyring.

#include "platform/secret_service.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using qv::platform::SecretAttributes;

bool keyring_available() {
    const char* flag = std::getenv("QV_KEYRING_TESTS");
    return flag && std::string(flag) == "1";
}

#define REQUIRE_KEYRING() \
    if (!keyring_available()) GTEST_SKIP() << "runs under tests/tools/with_keyring.sh"

TEST(KeyringSecretService, StoresLooksUpSearchesAndRemovesBinarySecrets) {
    REQUIRE_KEYRING();
    auto service = qv::platform::make_system_secret_service();
    const std::string blob("k\0e\0y\0\xff\xfe", 8);  // UTF-16LE-like bytes with NULs
    SecretAttributes a{{"target", "Quorvinelda/test/A"}, {"app", "QuorvineldaTest"}};
    SecretAttributes b{{"target", "Quorvinelda/test/B"}, {"app", "QuorvineldaTest"}};

    ASSERT_TRUE(service->store(a, "first", blob).ok());
    ASSERT_TRUE(service->store(b, "second", "plain").ok());
    ASSERT_TRUE(service->store(a, "first again", "replaced").ok());  // same attributes: replaced

    auto found = service->lookup(a);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found->value_or(""), "replaced");

    ASSERT_TRUE(service->store(a, "first", blob).ok());
    found = service->lookup(a);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->value_or(""), blob);

    auto all = service->search({{"app", "QuorvineldaTest"}});
    ASSERT_TRUE(all.ok()) << all.error();
    ASSERT_EQ(all->size(), 2u);
    for (const auto& item : *all) {
        if (item.attributes.at("target") == "Quorvinelda/test/A") {
            EXPECT_EQ(item.label, "first");
            EXPECT_EQ(item.secret, blob);
        } else {
            EXPECT_EQ(item.attributes.at("target"), "Quorvinelda/test/B");
            EXPECT_EQ(item.secret, "plain");
        }
        EXPECT_EQ(item.attributes.at("app"), "QuorvineldaTest");
        EXPECT_EQ(item.attributes.size(), 2u);
    }

    ASSERT_TRUE(service->remove(a).ok());
    found = service->lookup(a);
    ASSERT_TRUE(found.ok());
    EXPECT_FALSE(found->has_value());
    EXPECT_TRUE(service->remove(a).ok());  // removing nothing is no error
    ASSERT_TRUE(service->remove(b).ok());
}

TEST(SecretService, RefusesUnknownOrMissingAttributes) {
    auto service = qv::platform::make_system_secret_service();
    EXPECT_FALSE(service->store({{"user", "x"}}, "l", "s").ok());
    EXPECT_FALSE(service->lookup({}).ok());
    EXPECT_FALSE(service->remove({}).ok());
}

// The bus connection is shared for the life of a process, so this runs in a fresh child.
TEST(SecretServiceDeathTest, NoSessionBusIsAClearError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // A bus address that leads nowhere: the call fails at once, naming the service.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qv-no-bus", 1);
            auto service = qv::platform::make_system_secret_service();
            auto status = service->store({{"target", "t"}, {"app", "QuorvineldaTest"}}, "l", "s");
            bool named = !status.ok() && status.error().find("Secret Service") != std::string::npos;
            std::fprintf(stderr, "%s\n", status.ok() ? "stored" : status.error().c_str());
            std::exit(named ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Secret Service");
}

}  // namespace
