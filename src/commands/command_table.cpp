/*
 * Declares which commands exist and how each call is to be treated, as plain data that other code
 * interprets. The dispatcher finds a row by name and picks an executor from its run mode. It then
 * has the arguments bound from the row's list and checks the body's reply against the row's reply
 * kind. The rows hold no behaviour: bodies are registered separately under the same names, so a
 * row and its registration must match exactly. The table is built once, on first use, and is
 * read-only from then on.
 */
#include "commands/command_table.h"

#include <algorithm>

namespace qv {

namespace {

using K = ArgKind;
using R = ReplyKind;
// Sync rows go to the ordered executor under the keys of the CommandOrder registered with the
// body, or the documents key when no body is registered. Only these rows can join a call that is
// still running.
constexpr RunMode S = RunMode::Sync;
// Async rows are posted straight to the pool and their CommandOrder is never consulted. Changing a
// row from S to A therefore drops both its ordering against other commands and its joining, so its
// body must then tolerate running beside them.
constexpr RunMode A = RunMode::Async;

// Each row gives the name, the arguments, the reply kind and the run mode. An argument's kind, not
// its key, decides where its value comes from. The key "state" is the runtime record in
// start_master_gateway and the application record in start_google_login, but in save_setup_state
// it is K::Json, an ordinary required member of the payload. Arguments are bound in the order
// written, so when several are bad, their order here decides which one the caller hears about.
std::vector<CommandSpec> build_table() {
    // The reply kind is a check, not a conversion. A body behind an R::Text row has to produce a
    // JSON string, one behind R::Bool a boolean and one behind R::Null a JSON null; run_command
    // turns any other successful result into an error. If the body of needs_first_run returned the
    // text "true", the caller would get an error, not a boolean. R::Json accepts any value, null
    // included. Names and keys are string views, so they must refer to storage that outlives the
    // table, as these literals do.
    return {
        // Per-user documents
        {"load_session", {}, R::Json, S},
        {"save_session", {{"session", K::Json}}, R::Null, S},
        {"clear_session", {}, R::Null, S},
        {"load_settings", {}, R::Json, S},
        {"save_settings", {{"settings", K::Json}}, R::Null, S},
        {"ensure_install_id", {}, R::Text, S},
        {"replace_install_id", {{"installId", K::Text}}, R::Text, S},
        {"load_cloud_config", {}, R::Json, S},
        {"save_cloud_config",
         {{"supabaseUrl", K::Text}, {"supabasePublishableKey", K::Text}},
         R::Null,
         S},
        {"load_chat_history", {}, R::Json, S},
        {"save_chat_history",
         {{"history", K::Json}, {"part", K::OptNumber}, {"more", K::OptBool}},
         R::Null,
         S},
        {"load_task_skill_meta", {}, R::Json, S},
        {"save_task_skill_meta", {{"meta", K::Json}}, R::Null, S},
        // First-run state
        {"tos_version", {}, R::Text, S},
        {"needs_first_run", {}, R::Bool, S},
        {"load_setup_state", {}, R::Json, S},
        {"save_setup_state", {{"state", K::Json}}, R::Null, S},
        // API keys and credential store
        {"list_managed_api_keys", {}, R::Json, S},
        {"upsert_managed_api_key", {{"envKey", K::Text}, {"value", K::Text}}, R::Json, S},
        {"reveal_managed_api_key", {{"envKey", K::Text}}, R::Json, S},
        {"reveal_llm_env_key", {{"envKey", K::Text}}, R::Json, S},
        {"delete_managed_api_key", {{"envKey", K::Text}}, R::Json, S},
        {"remember_managed_api_field",
         {{"envKey", K::Text}, {"label", K::OptText}, {"category", K::OptText}},
         R::Json,
         S},
        {"remember_managed_api_fields", {{"fields", K::List}}, R::Json, S},
        // Agent runtime installation and tool integrations
        {"discover_hermes", {}, R::Json, S},
        {"import_hermes_path", {{"path", K::Text}}, R::Json, S},
        {"launch_hermes_installer", {}, R::Json, S},
        {"hermes_install_status", {}, R::Json, S},
        {"hermes_agent_version", {{"state", K::RuntimeState}}, R::Json, S},
        {"launch_hermes_update", {{"state", K::RuntimeState}}, R::Json, S},
        {"hermes_kanban_init", {}, R::Json, S},
        {"hermes_kanban_list", {}, R::Json, S},
        {"hermes_kanban_create", {{"title", K::Text}, {"body", K::OptText}}, R::Json, S},
        {"hermes_kanban_show", {{"taskId", K::Text}}, R::Json, S},
        {"hermes_kanban_read_text", {{"path", K::Text}}, R::Json, S},
        {"ensure_n8n_mcp", {{"state", K::RuntimeState}}, R::Json, S},
        {"start_n8n_gateway", {{"state", K::RuntimeState}}, R::Json, S},
        {"n8n_is_installed", {}, R::Bool, S},
        {"n8n_install_status", {}, R::Json, S},
        {"launch_n8n_installer", {}, R::Json, S},
        {"save_n8n_api_key", {{"state", K::RuntimeState}, {"apiKey", K::Text}}, R::Json, S},
        {"load_n8n_api_key", {}, R::Text, S},
        {"ensure_browser_use", {}, R::Json, S},
        // Gateway processes and local bridge
        {"start_master_gateway", {{"state", K::RuntimeState}}, R::Json, S},
        {"stop_session_gateways", {{"state", K::RuntimeState}}, R::Json, S},
        {"ensure_profile_gateway", {{"state", K::RuntimeState}, {"slug", K::Text}}, R::Json, S},
        {"probe_hermes_health", {{"agentId", K::OptText}}, R::Json, S},
        {"probe_agent_health", {{"agentId", K::Text}}, R::Json, S},
        {"probe_local_health", {{"port", K::Port}, {"path", K::OptText}}, R::Json, S},
        {"bridge_health", {}, R::Json, S},
        {"hermes_api_info", {{"agentId", K::OptText}}, R::Json, S},
        {"start_quorvinelda_bridge", {{"state", K::RuntimeState}}, R::Json, S},
        // Agent profiles, onboarding and skills
        {"list_agents", {}, R::Json, S},
        {"rename_agent", {{"agentId", K::Text}, {"name", K::Text}}, R::Json, S},
        {"switch_agent", {{"agentId", K::Text}}, R::Json, S},
        {"dismiss_agent", {{"state", K::RuntimeState}, {"agentId", K::OptText}}, R::Json, S},
        {"preview_dismiss_agent", {{"agentId", K::OptText}}, R::Json, S},
        {"onboard_teammate",
         {{"state", K::RuntimeState},
          {"name", K::Text},
          {"soul", K::Text},
          {"provider", K::OptText},
          {"model", K::OptText},
          {"apiKey", K::OptText},
          {"temperature", K::OptNumber},
          {"templateId", K::OptText}},
         R::Json,
         S},
        {"apply_first_run_profile",
         {{"name", K::Text}, {"provider", K::Text}, {"model", K::Text}},
         R::Json,
         S},
        {"set_orchestrator_profile", {{"profile", K::Text}}, R::Json, S},
        {"profile_metrics", {}, R::Json, S},
        {"read_soul_file", {}, R::Text, S},
        {"write_soul_file", {{"text", K::Text}}, R::Json, S},
        {"read_memory_file", {}, R::Text, S},
        {"list_all_skills", {{"agentId", K::OptText}}, R::Json, S},
        {"list_user_skills", {{"agentId", K::OptText}}, R::Json, S},
        {"read_skill_markdown", {{"skillId", K::Text}, {"agentId", K::OptText}}, R::Json, S},
        {"delete_user_skill", {{"skillId", K::Text}, {"agentId", K::OptText}}, R::Json, S},
        {"persist_skill_card",
         {{"skillId", K::Text},
          {"title", K::Text},
          {"content", K::Text},
          {"locale", K::OptText},
          {"replace", K::OptBool}},
         R::Json,
         S},
        {"persist_skill_shortcut", {{"skillId", K::Text}, {"shortcut", K::Text}}, R::Json, S},
        {"load_skill_display", {}, R::Json, S},
        // LLM configuration and chat
        {"get_it_llm_config", {{"provider", K::OptText}}, R::Json, S},
        {"apply_it_llm_config",
         {{"provider", K::Text},
          {"model", K::Text},
          {"temperature", K::Number},
          {"apiKey", K::Text}},
         R::Json,
         S},
        {"get_agent_llm_config", {{"agentId", K::Text}, {"provider", K::OptText}}, R::Json, S},
        {"apply_agent_llm_config",
         {{"agentId", K::Text},
          {"provider", K::Text},
          {"model", K::Text},
          {"temperature", K::Number},
          {"apiKey", K::Text},
          {"extra", K::OptJson}},
         R::Json,
         S},
        {"get_chat_reasoning", {}, R::Json, S},
        {"set_chat_reasoning", {{"thinking", K::Bool}, {"effort", K::Text}}, R::Json, S},
        {"llm_cancel_plain_chat", {{"requestId", K::Text}}, R::Json, S},
        {"stage_chat_attachment",
         {{"name", K::Text}, {"sourcePath", K::OptText}, {"dataB64", K::OptText}},
         R::Json,
         S},
        {"llm_plain_complete", {{"agentId", K::OptText}, {"prompt", K::Text}}, R::Json, A},
        {"llm_plain_chat",
         {{"agentId", K::OptText},
          {"messages", K::Messages},
          {"requestId", K::OptText},
          {"reasoningEffort", K::OptText}},
         R::Json,
         A},
        {"hermes_chat_completions",
         {{"state", K::RuntimeState},
          {"agentId", K::OptText},
          {"messages", K::Json},
          {"stream", K::OptBool},
          {"requestId", K::OptText},
          {"modelOptions", K::OptJson}},
         R::Json,
         A},
        // Cloud sign-in, application update and content packs
        {"start_google_login",
         {{"state", K::AppState}, {"supabaseUrl", K::Text}, {"publishableKey", K::Text}},
         R::Json,
         A},
        {"start_composio_callback", {{"state", K::AppState}}, R::Json, A},
        {"cancel_browser_callback", {{"state", K::AppState}}, R::Null, S},
        {"cloud_fetch",
         {{"url", K::Text}, {"method", K::Text}, {"headers", K::TextMap}, {"body", K::OptText}},
         R::Json,
         A},
        {"apply_app_update",
         {{"state", K::RuntimeState},
          {"url", K::Text},
          {"sha256", K::Text},
          {"kind", K::Text},
          {"version", K::Text}},
         R::Json,
         A},
        {"install_skin_pack",
         {{"url", K::Text}, {"skinId", K::Text}, {"version", K::Text}, {"sha256", K::OptText}},
         R::Json,
         A},
        {"install_character_pack",
         {{"url", K::Text}, {"characterId", K::Text}, {"version", K::Text}, {"sha256", K::OptText}},
         R::Json,
         A},
        {"load_installed_skin", {{"skinId", K::Text}}, R::Json, S},
        {"load_character_pack", {{"characterId", K::Text}}, R::Json, S},
        {"install_appearance_zip",
         {{"url", K::Text}, {"seriesId", K::Text}, {"version", K::Text}},
         R::Json,
         S},
        {"appearance_version", {{"seriesId", K::Text}}, R::Json, S},
    };
}

}  // namespace

// True as soon as one argument has a kind other than the two shared records, since those are
// supplied by the context. ensure_profile_gateway gives true because of "slug", although it also
// takes the runtime record. stop_session_gateways, which takes only that record, gives false, and
// so does load_session, whose argument list is empty. A new shared-state kind would have to be
// excluded here too.
bool CommandSpec::reads_payload() const {
    return std::any_of(args.begin(), args.end(), [](const ArgSpec& a) {
        return a.kind != ArgKind::AppState && a.kind != ArgKind::RuntimeState;
    });
}

// The function-local static is initialised once, even when several threads make the first call
// together. The vector is never changed afterwards, so references and pointers to its rows stay
// valid while queued jobs hold them.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

// Scans the rows in order and returns the first match, so a second row with the same name would
// never be reached. The result points into the static table and must not be freed; null means the
// name is unknown.
const CommandSpec* find_command(std::string_view name) {
    // The bounds are the lengths of the shortest and longest names in the table: "tos_version" has
    // 11 bytes and "remember_managed_api_fields" has 27. A row with a shorter or longer name could
    // never be found until these limits are widened to fit it.
    if (name.size() < 11 || name.size() > 27) return nullptr;
    for (const auto& spec : command_table()) {
        if (spec.name == name) return &spec;
    }
    return nullptr;
}

}  // namespace qv
