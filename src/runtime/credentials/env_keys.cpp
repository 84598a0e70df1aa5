#include "runtime/credentials/env_keys.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "runtime/credentials/key_text.h"

namespace qv::credentials {

namespace {

bool contains(std::string_view s, std::string_view part) {
    return s.find(part) != std::string_view::npos;
}

// Upper case by the full Unicode mapping, as far as it can matter for ASCII markers: ASCII
// letters, and the few lower-case characters whose upper-case form is made of ASCII letters
// (ß -> SS, dotless ı -> I, long ſ -> S, the Latin ligatures). Every other character stays, and
// its upper-case form (non-ASCII) could never be part of an ASCII marker anyway.
std::string unicode_upper_for_markers(std::string_view key) {
    struct Special {
        std::string_view from;
        std::string_view to;
    };
    static constexpr std::array<Special, 10> specials{{
        {"\xC3\x9F", "SS"},       // ß
        {"\xC4\xB1", "I"},        // ı
        {"\xC5\xBF", "S"},        // ſ
        {"\xEF\xAC\x80", "FF"},   // ﬀ
        {"\xEF\xAC\x81", "FI"},   // ﬁ
        {"\xEF\xAC\x82", "FL"},   // ﬂ
        {"\xEF\xAC\x83", "FFI"},  // ﬃ
        {"\xEF\xAC\x84", "FFL"},  // ﬄ
        {"\xEF\xAC\x85", "ST"},   // ﬅ
        {"\xEF\xAC\x86", "ST"},   // ﬆ
    }};
    std::string out;
    out.reserve(key.size());
    for (std::size_t i = 0; i < key.size();) {
        bool replaced = false;
        for (const auto& sp : specials) {
            if (key.substr(i, sp.from.size()) == sp.from) {
                out += sp.to;
                i += sp.from.size();
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        char c = key[i++];
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

constexpr std::array<std::string_view, 16> kLlmKeys{
    "GLM_API_KEY",       "XAI_API_KEY",       "GROQ_API_KEY",      "KIMI_API_KEY",
    "GOOGLE_API_KEY",    "OLLAMA_API_KEY",    "OPENAI_API_KEY",    "MISTRAL_API_KEY",
    "MINIMAX_API_KEY",   "DEEPSEEK_API_KEY",  "MOONSHOT_API_KEY",  "TOGETHER_API_KEY",
    "ANTHROPIC_API_KEY", "DASHSCOPE_API_KEY", "FIREWORKS_API_KEY", "OPENROUTER_API_KEY",
};

}  // namespace

bool is_secret_env_key(std::string_view key) {
    std::string u = ascii_upper(key);
    std::string_view v = u;
    return contains(v, "TOKEN") || contains(v, "SECRET") || contains(v, "PASSWORD") ||
           v.ends_with("_KEY") || v.ends_with("_BOT");
}

bool is_internal_env_key(std::string_view key) {
    std::string u = ascii_upper(key);
    std::string_view v = u;
    return v == "CI" || v == "PATH" || v == "HOME" || v == "VIRTUAL_ENV" || v == "USERPROFILE" ||
           v.starts_with("API_SERVER_") || v.starts_with("HERMES_") || v.starts_with("PYTHON");
}

bool is_reserved_env_key(std::string_view key) {
    std::string u = ascii_upper(trim_unicode_view(key));
    std::string_view v = u;
    for (std::string_view prefix : {"LD_", "DYLD_", "BASH_FUNC_"}) {
        if (v.starts_with(prefix)) return true;
    }
    // Git and npm read many variables that choose their configuration (GIT_CONFIG_*, and every
    // npm_config_* for npm), the programs they run (GIT_SSH_COMMAND, GIT_ASKPASS, npm's script
    // shell, ...), whom they trust (GIT_SSL_NO_VERIFY) and where they write (GIT_DIR, GIT_TRACE):
    // none is a setting of the runtime. A secret-style name (GIT_TOKEN) is none of those
    // variables and stays usable.
    for (std::string_view prefix : {"GIT_", "NPM_CONFIG_"}) {
        if (v.starts_with(prefix) && !is_secret_env_key(v)) return true;
    }
    static constexpr std::string_view kNames[] = {
        // the loader, shells and interpreters
        "BASH_ENV",
        "ENV",
        "SHELLOPTS",
        "BASHOPTS",
        "PS4",
        "PROMPT_COMMAND",
        "IFS",
        "GCONV_PATH",
        "LOCPATH",
        "NODE_OPTIONS",
        "NODE_PATH",
        "PERL5OPT",
        "PERL5LIB",
        "PERLLIB",
        "RUBYOPT",
        "RUBYLIB",
        "JAVA_TOOL_OPTIONS",
        "JDK_JAVA_OPTIONS",
        "ZDOTDIR",
        // commands that tools run for a page, an editor, a browser, a shell or a password prompt
        "PAGER",
        "MANPAGER",
        "SYSTEMD_PAGER",
        "LESSOPEN",
        "LESSCLOSE",
        "EDITOR",
        "VISUAL",
        "SUDO_EDITOR",
        "BROWSER",
        "SHELL",
        "TERMINAL",
        "SSH_ASKPASS",
        "SSH_ASKPASS_REQUIRE",
        "SUDO_ASKPASS",
        // where configuration is read from (Git's global file among it)
        "XDG_CONFIG_HOME",
        "XDG_CONFIG_DIRS",
        // whom TLS connections trust, and where their keys are written
        "SSL_CERT_FILE",
        "SSL_CERT_DIR",
        "REQUESTS_CA_BUNDLE",
        "CURL_CA_BUNDLE",
        "AWS_CA_BUNDLE",
        "PIP_CERT",
        "NODE_EXTRA_CA_CERTS",
        "NODE_TLS_REJECT_UNAUTHORIZED",
        "SSLKEYLOGFILE",
        // where connections go
        "HTTP_PROXY",
        "HTTPS_PROXY",
        "ALL_PROXY",
        "NO_PROXY",
        "FTP_PROXY",
        "SOCKS_PROXY",
        "SOCKS5_PROXY",
        "RSYNC_PROXY",
        "GRPC_PROXY",
        "WS_PROXY",
        "WSS_PROXY",
    };
    return std::find(std::begin(kNames), std::end(kNames), v) != std::end(kNames);
}

bool is_llm_env_key(std::string_view key) {
    std::string u = ascii_upper(key);
    std::string_view v = u;
    if (std::find(kLlmKeys.begin(), kLlmKeys.end(), v) != kLlmKeys.end()) return true;
    return contains(v, "LLM") && v.ends_with("_API_KEY");
}

bool is_channel_env_key(std::string_view key) {
    std::string u = unicode_upper_for_markers(key);
    for (std::string_view marker : {"DISCORD", "TELEGRAM", "SLACK", "WECOM", "WEIXIN", "WHATSAPP",
                                    "TEAMS", "SIGNAL", "MATRIX"}) {
        if (contains(u, marker)) return true;
    }
    return false;
}

bool is_store_env_key(std::string_view key) {
    return is_secret_env_key(key) && !is_internal_env_key(key);
}

Result<std::string> normalize_env_key(std::string_view key) {
    std::string k = ascii_upper(trim_unicode_view(key));
    if (k.empty() || !(k[0] >= 'A' && k[0] <= 'Z')) return make_error(kInvalidEnvKey);
    for (char c : k) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return make_error(kInvalidEnvKey);
    }
    return k;
}

Result<std::string> validate_managed_env_key(std::string_view key) {
    auto k = normalize_env_key(key);
    if (!k) return k;
    if (is_llm_env_key(*k)) return make_error(kLlmKeyRefused);
    if (is_internal_env_key(*k)) return make_error(kInternalKeyRefused);
    if (is_reserved_env_key(*k)) return make_error(kReservedKeyRefused);
    return k;
}

std::string category_for_env_key(std::string_view key) {
    std::string u = ascii_upper(key);
    std::string_view v = u;
    if (v == "COMPOSIO_API_KEY") return "tool";
    if (v.starts_with("COMPOSIO_")) return "composio";
    if (is_channel_env_key(u) || contains(v, "FEISHU") || contains(v, "LARK")) return "channel";
    if (is_catalogue_env_key(v)) return "tool";
    return "other";
}

const std::vector<CatalogueRow>& catalogue_rows() {
    static const std::vector<CatalogueRow> rows{
        {"DISCORD_BOT_TOKEN", "Discord bot token", "channel"},
        {"TELEGRAM_BOT_TOKEN", "Telegram bot token", "channel"},
        {"SLACK_BOT_TOKEN", "Slack bot token", "channel"},
        {"SLACK_APP_TOKEN", "Slack app token", "channel"},
        {"FEISHU_APP_ID", "Feishu / Lark app id", "channel"},
        {"FEISHU_APP_SECRET", "Feishu / Lark app secret", "channel"},
        {"WECOM_BOT_ID", "WeCom bot id", "channel"},
        {"WECOM_SECRET", "WeCom secret", "channel"},
        {"WEIXIN_ACCOUNT_ID", "Weixin account id", "channel"},
        {"WEIXIN_TOKEN", "Weixin token", "channel"},
        {"GITHUB_TOKEN", "GitHub token", "tool"},
        {"TAVILY_API_KEY", "Tavily API key", "tool"},
        {"BRAVE_SEARCH_API_KEY", "Brave Search API key", "tool"},
        {"FIRECRAWL_API_KEY", "Firecrawl API key", "tool"},
        {"EXA_API_KEY", "Exa API key", "tool"},
        {"PARALLEL_API_KEY", "Parallel API key", "tool"},
        {"NOTION_API_KEY", "Notion API key", "tool"},
        {"BROWSERBASE_API_KEY", "Browserbase API key", "tool"},
        {"FAL_KEY", "FAL API key", "tool"},
        {"HONCHO_API_KEY", "Honcho API key", "tool"},
    };
    return rows;
}

json catalogue_row_json(const CatalogueRow& row) {
    return json{{"category", row.category},
                {"env_key", row.env_key},
                {"label", row.label},
                {"source", "catalog"}};
}

std::vector<json> managed_key_catalogue() {
    std::vector<json> out;
    for (const auto& row : catalogue_rows()) out.push_back(catalogue_row_json(row));
    return out;
}

std::set<std::string> collect_env_keys(const std::vector<json>& items) {
    std::set<std::string> out;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto it = item.find("env_key");
        if (it != item.end() && it->is_string()) out.insert(it->get<std::string>());
    }
    return out;
}

std::set<std::string> catalogue_env_keys() {
    return collect_env_keys(managed_key_catalogue());
}

bool is_catalogue_env_key(std::string_view key) {
    const auto& rows = catalogue_rows();
    return std::any_of(rows.begin(), rows.end(),
                       [&](const CatalogueRow& row) { return key == row.env_key; });
}

}  // namespace qv::credentials
