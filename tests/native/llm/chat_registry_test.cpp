// The registry of chats that can be stopped, and its cancel command.

#include "runtime/llm/chat_registry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qv::llm;
using json = nlohmann::json;

TEST(ChatRegistry, CancelFindsTheTrimmedIdExactly) {
    ChatRegistration chat("  reg-a  ");
    ASSERT_TRUE(chat.registered());
    EXPECT_EQ(chat.id(), "reg-a");

    EXPECT_EQ(llm_cancel_plain_chat("REG-A"), (json{{"ok", true}}));  // letter case counts
    EXPECT_FALSE(chat.cancelled());
    EXPECT_EQ(llm_cancel_plain_chat("   "), (json{{"ok", true}}));
    EXPECT_FALSE(chat.cancelled());
    EXPECT_EQ(llm_cancel_plain_chat(" reg-a\t"), (json{{"ok", true}}));
    EXPECT_TRUE(chat.cancelled());
}

TEST(ChatRegistry, BlankIdIsNeverRegistered) {
    ChatRegistration chat(" \xE3\x80\x80 ");
    EXPECT_FALSE(chat.registered());
    EXPECT_FALSE(chat.cancelled());
}

TEST(ChatRegistry, CancelsBeforeAndAfterARequestAreLost) {
    EXPECT_EQ(llm_cancel_plain_chat("reg-early"), (json{{"ok", true}}));
    {
        ChatRegistration chat("reg-early");
        EXPECT_FALSE(chat.cancelled());
    }
    // The entry went with the request: a later cancel reaches nothing, and a new request with
    // the id starts afresh.
    EXPECT_EQ(llm_cancel_plain_chat("reg-early"), (json{{"ok", true}}));
    ChatRegistration again("reg-early");
    EXPECT_FALSE(again.cancelled());
}

TEST(ChatRegistry, SharedIdSharesOneToken) {
    auto first = std::make_unique<ChatRegistration>("reg-shared");
    ChatRegistration second("reg-shared");
    EXPECT_EQ(first->token(), second.token());
    (void)llm_cancel_plain_chat("reg-shared");
    EXPECT_TRUE(first->cancelled());
    EXPECT_TRUE(second.cancelled());
    // A request registering while the cancelled entry is still there gets the cancelled token.
    ChatRegistration third("reg-shared");
    EXPECT_TRUE(third.cancelled());
    // The first to finish removes the entry; the others keep their token.
    first.reset();
    ChatRegistration fourth("reg-shared");
    EXPECT_FALSE(fourth.cancelled());
    EXPECT_TRUE(second.cancelled());
}

TEST(ChatRegistry, CancelWakesWaitersAndStopsTiedExchanges) {
    ChatRegistration chat("reg-wait");
    auto exchange = std::make_shared<qv::platform::HttpCancel>();
    chat.token()->tie(exchange);
    bool woken = false;
    std::thread waiter([&] { woken = chat.token()->wait_for(std::chrono::minutes(5)); });
    (void)llm_cancel_plain_chat("reg-wait");
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(exchange->cancelled());
    // Already cancelled: a wait returns at once, a newly tied exchange is stopped at once.
    EXPECT_TRUE(chat.token()->wait_for(std::chrono::minutes(5)));
    auto late = std::make_shared<qv::platform::HttpCancel>();
    chat.token()->tie(late);
    EXPECT_TRUE(late->cancelled());
}
