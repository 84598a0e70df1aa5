// The Secret Service wrapper against a real keyring. These tests run only inside
// tests/tools/with_keyring.sh (which sets QV_KEYRING_TESTS); elsewhere they are skipped so they
// never touch the user's own keyring.

#include "platform/secret_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace {

using qv::platform::SecretAttributes;
using namespace std::chrono_literals;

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

// A keyring that is locked, with an unlock prompt on screen that nobody answers: these run only
// inside tests/tools/with_keyring.sh --locked (which sets QV_LOCKED_KEYRING_TESTS), with the
// item below stored before the keyring was locked.
const SecretAttributes kLockedItem{{"target", "Quorvinelda/test/locked"},
                                   {"app", "QuorvineldaTest"}};

bool locked_keyring_available() {
    const char* flag = std::getenv("QV_LOCKED_KEYRING_TESTS");
    return flag && std::string(flag) == "1";
}

// The outcome of `call`, or the end of the test program when it does not come back within a
// minute: a call that hangs must fail the test, not stall it.
template <class F>
auto answer_of(F call) {
    using R = decltype(call());
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    std::thread([promise, call] { promise->set_value(call()); }).detach();
    if (future.wait_for(60s) != std::future_status::ready) {
        std::fprintf(stderr, "FAIL: a Secret Service call did not come back\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    return future.get();
}

TEST(LockedKeyringSecretService, CallsWithoutAnswerAreAbandonedAndLaterCallsStillAnswer) {
    if (!locked_keyring_available()) GTEST_SKIP() << "runs under with_keyring.sh --locked";
    auto service = qv::platform::make_system_secret_service(2s);
    const std::string silent(qv::platform::kKeyringSilentText);

    // Reading the locked item waits on the prompt: the caller gets the keyring's silence, not a
    // hang. So does a second service asked meanwhile.
    auto first = answer_of([&] { return service->lookup(kLockedItem); });
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(), silent);
    auto other = qv::platform::make_system_secret_service(2s);
    auto stored = answer_of([&] { return other->store(kLockedItem, "label", "secret"); });
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error(), silent);

    // The abandoned call, still waiting on the prompt, does not hold back the next ones: they
    // answer the same at once instead of stacking more prompts, a read included.
    auto found = answer_of([&] { return service->lookup(kLockedItem); });
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), silent);
    auto listed = answer_of([&] { return service->search({{"app", "QuorvineldaTest"}}); });
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), silent);
    auto removed = answer_of([&] { return service->remove(kLockedItem); });
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error(), silent);

    // Services with calls still pending are let go without waiting for them.
    answer_of([&] {
        service.reset();
        other.reset();
        return true;
    });
}

}  // namespace
