// Matching command names and binding payloads to the declared arguments.

#include <gtest/gtest.h>

#include <set>

#include "commands/command_args.h"
#include "commands/command_registry.h"
#include "commands/dispatcher.h"

using namespace qv;
using json = nlohmann::json;

// Pins the table, so adding, removing or renaming a command has to be repeated here: the count,
// the set of asynchronous names and the limits on name length. The limits are tight: tos_version
// has 11 characters and remember_managed_api_fields has 27.
TEST(CommandTable, HoldsTheNinetyThreeNamesWithTheirModes) {
    const auto& table = command_table();
    ASSERT_EQ(table.size(), 93u);
    std::set<std::string_view> names;
    std::set<std::string_view> async;
    for (const auto& spec : table) {
        // insert reports false in second when the name is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(names.insert(spec.name).second) << "duplicate " << spec.name;
        EXPECT_GE(spec.name.size(), 11u) << spec.name;
        EXPECT_LE(spec.name.size(), 27u) << spec.name;
        EXPECT_NE(spec.name.size(), 25u) << spec.name;
        // Compares addresses, so the lookup must return the table's own entry and not a copy. The
        // loop takes each spec by reference for the same reason.
        EXPECT_EQ(find_command(spec.name), &spec);
        if (spec.mode == RunMode::Async) async.insert(spec.name);
    }
    EXPECT_EQ(async,
              (std::set<std::string_view>{"cloud_fetch", "llm_plain_chat", "llm_plain_complete",
                                          "hermes_chat_completions", "apply_app_update",
                                          "install_skin_pack", "install_character_pack",
                                          "start_google_login", "start_composio_callback"}));
}

// Nothing is normalized before the lookup: letter case, a hyphen for an underscore, a space at
// either end and a shortened name each lead to nullptr.
TEST(CommandTable, MatchesNamesExactly) {
    for (const char* name : {"load_Settings", "LOAD_SETTINGS", "load-settings", "load_settings ",
                             " load_settings", "load_setting", "tos", "x"}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
    // No command has a name of 25 characters, so this tries a length without candidates that still
    // lies between the shortest and the longest.
    EXPECT_EQ(find_command(std::string(25, 'a')), nullptr);
    EXPECT_NE(find_command("load_settings"), nullptr);
}

namespace {

// One payload and its outcome. error_key is the argument key that the message must name, spelled
// as the command declares it and not as the payload wrote it.
struct BindCase {
    const char* command;
    const char* payload;
    const char* error_key;  // nullptr: binds
};

// The command must be in the table, because its spec is dereferenced after the check. The payload
// must be valid JSON, since json::parse throws on anything else.
Result<BoundArgs> bind(const char* command, const char* payload) {
    const CommandSpec* spec = find_command(command);
    EXPECT_NE(spec, nullptr) << command;
    Payload p;
    p.value = json::parse(payload);
    return bind_args(*spec, p);
}

}  // namespace

// Types are not converted: "8642" is no port and "true" is no boolean, though the whole number 1
// serves as a temperature. A port must be an integer from 0 to 65535. Keys match exactly, so
// agent_id does not supply agentId. An optional argument may be absent or null but not of the
// wrong type, while settings must be present and may be null. A chat message is an object with
// text in role and content, where further keys are ignored, or an array of exactly two strings.
TEST(Binding, FollowsTheRulesOfEachKind) {
    const BindCase cases[] = {
        {"probe_local_health", R"({"port": 8642})", nullptr},
        {"probe_local_health", R"({"port": 0})", nullptr},
        {"probe_local_health", R"({"port": 65535})", nullptr},
        {"probe_local_health", R"({"port": "8642"})", "port"},
        {"probe_local_health", R"({"port": 70000})", "port"},
        {"probe_local_health", R"({"port": -1})", "port"},
        {"probe_local_health", R"({"port": 8642.5})", "port"},
        {"probe_local_health", R"({"port": null})", "port"},
        {"probe_local_health", R"({"port": 1, "path": 5})", "path"},
        {"dismiss_agent", R"({})", nullptr},
        {"dismiss_agent", R"({"agentId": null})", nullptr},
        {"dismiss_agent", R"({"agentId": 7})", "agentId"},
        {"save_settings", R"({})", "settings"},
        {"save_settings", R"({"settings": null})", nullptr},
        {"rename_agent", R"({"agent_id": "a", "name": "b"})", "agentId"},
        {"rename_agent", R"({"AgentId": "a", "name": "b"})", "agentId"},
        {"onboard_teammate", R"({"soul": 5})", "name"},
        {"apply_it_llm_config", R"({"provider":"p","model":"m","temperature":1,"apiKey":""})",
         nullptr},
        {"apply_it_llm_config", R"({"provider":"p","model":"m","temperature":"1","apiKey":""})",
         "temperature"},
        {"persist_skill_card", R"({"skillId":"s","title":"t","content":"c","replace":"true"})",
         "replace"},
        {"persist_skill_card", R"({"skillId":"s","title":"t","content":"c"})", nullptr},
        {"remember_managed_api_fields", R"({"fields": {}})", "fields"},
        {"remember_managed_api_fields", R"({"fields": [1, "x", null, {}]})", nullptr},
        {"cloud_fetch", R"({"url":"u","method":"GET"})", "headers"},
        {"cloud_fetch", R"({"url":"u","method":"GET","headers":{"a":1}})", "headers"},
        {"cloud_fetch", R"({"url":"u","method":"GET","headers":{"a":"b"}})", nullptr},
        {"llm_plain_chat", R"({"messages":[{"role":"user","content":"hi","x":1}]})", nullptr},
        {"llm_plain_chat", R"({"messages":[{"role":"user"}]})", "messages"},
        {"llm_plain_chat", R"({"messages":[{"role":"user","content":3}]})", "messages"},
        {"llm_plain_chat", R"({"messages":[["user","hi"],{"role":"system","content":""}]})",
         nullptr},
        {"llm_plain_chat", R"({"messages":[["user"]]})", "messages"},
        {"llm_plain_chat", R"({"messages":[["user","hi","x"]]})", "messages"},
        {"llm_plain_chat", R"({"messages":[["user",1]]})", "messages"},
        {"llm_plain_chat", R"({"messages":["user"]})", "messages"},
        {"set_chat_reasoning", R"({"thinking":"true","effort":"low"})", "thinking"},
        {"start_google_login", R"({"supabaseUrl":"https://x"})", "publishableKey"},
        {"apply_agent_llm_config",
         R"({"agentId":"a","provider":"p","model":"m","temperature":0.5,"apiKey":"k","extra":null})",
         nullptr},
        {"replace_install_id", R"([1, 2])", "installId"},  // not an object: no members
        {"tos_version", R"({"anything": [1]})", nullptr},
    };
    for (const auto& c : cases) {
        auto r = bind(c.command, c.payload);
        if (c.error_key == nullptr) {
            EXPECT_TRUE(r) << c.command << " " << c.payload << ": " << (r ? "" : r.error());
        } else {
            // ASSERT ends the test if the payload binds after all, because the next checks read
            // the error, which exists only on failure.
            ASSERT_FALSE(r) << c.command << " " << c.payload;
            // The backticks are part of the search, so the key has to appear as a whole quoted
            // name and not as a piece of another word.
            EXPECT_NE(r.error().find(std::string("`") + c.error_key + "`"), std::string::npos)
                << r.error();
            EXPECT_NE(r.error().find(c.command), std::string::npos) << r.error();
        }
    }
}

// Binding checks types but leaves the content alone: spaces, empty strings and the letter case of
// header names arrive as sent. The integer 1 can be read as the number 1.0.
TEST(Binding, DeliversValuesUnchanged) {
    auto r = bind("apply_agent_llm_config",
                  R"({"agentId":" A ","provider":"","model":"m","temperature":1,"apiKey":"k"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text("agentId"), " A ");  // never trimmed
    EXPECT_EQ(r->text("provider"), "");
    EXPECT_DOUBLE_EQ(r->number("temperature"), 1.0);
    // An optional argument that was left out reads as no value.
    EXPECT_FALSE(r->opt_json("extra").has_value());

    auto s = bind("save_settings", R"({"settings": null})");
    ASSERT_TRUE(s);
    // A null sent for settings arrives as a JSON null, which differs from a missing key: that one
    // fails to bind.
    EXPECT_TRUE(s->value("settings").is_null());

    auto p = bind("probe_local_health", R"({"port": 8642})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->port("port"), 8642);
    EXPECT_FALSE(p->opt_text("path").has_value());

    auto m = bind("cloud_fetch", R"({"url":"u","method":"GET","headers":{"B":"2","a":"1"}})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text_map("headers").at("B"), "2");
}

// A payload of raw bytes has no members to look up, so binding works only if the command takes
// nothing from it. The same dismiss_agent that accepts an empty object fails here, so bytes are
// not treated as an object without members.
TEST(Binding, RawBytesAreReadableOnlyByCommandsThatReadNothing) {
    auto bytes = Payload::bytes({1, 2, 3});
    EXPECT_TRUE(bind_args(*find_command("tos_version"), bytes));
    EXPECT_TRUE(bind_args(*find_command("stop_session_gateways"), bytes));  // shared state only
    auto r = bind_args(*find_command("save_settings"), bytes);
    ASSERT_FALSE(r);
    // The message has to give both the cause and the argument that could not be read.
    EXPECT_NE(r.error().find("bytes"), std::string::npos);
    EXPECT_NE(r.error().find("`settings`"), std::string::npos);
    EXPECT_FALSE(bind_args(*find_command("dismiss_agent"), bytes));  // optional, but must be read
}
