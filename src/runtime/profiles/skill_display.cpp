/*
 * Keeps skill cards and shortcuts in one JSON document and applies their rules before anything is
 * written. Both persist functions take the same path: check the id, clean and check the text, load
 * the document for an update, change one entry and write the whole document back. Loading is
 * lenient for display and strict for a change, because a default document used in place of an
 * unreadable one would overwrite the user's cards at the next write.
 */
#include "runtime/profiles/skill_display.h"

#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "core/unicode_case.h"
#include "documents/app_data.h"

namespace qv::profiles {

using json = nlohmann::json;

namespace {

// The limits count characters, not bytes: a title of 32 ideographs, at three UTF-8 bytes each,
// takes 96 bytes and still fits.
constexpr std::size_t kTitleLimit = 32;
constexpr std::size_t kContentLimit = 96;
constexpr std::size_t kShortcutMin = 2;
constexpr std::size_t kShortcutMax = 24;

json refusal(std::string_view error) {
    return json{{"ok", false}, {"error", error}};
}

// Kana, CJK ideographs (extension A included) and compatibility ideographs.
bool has_cjk_script(std::string_view text) {
    // The text is decoded first because the ranges are code points. CJK punctuation such as U+3002
    // lies outside them, so it does not count as script by itself.
    for (char32_t c : utf8_to_u32(text)) {
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) ||
            (c >= 0xF900 && c <= 0xFAFF)) {
            return true;
        }
    }
    return false;
}

// A missing member and one of another type both read as empty, so an oddly edited document does
// not throw here.
std::string text_member(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Makes "skills" an object, keeping every other member.
json with_skills_object(json doc) {
    auto skills = doc.find("skills");
    // Callers index "skills" by id, and the JSON library throws when a string or an array is
    // indexed by a key.
    if (skills == doc.end() || !skills->is_object()) doc["skills"] = json::object();
    return doc;
}

// The stored card of `locale` that the new one would replace, when it is still a good card.
std::optional<json> kept_card(const json& entry, const std::string& locale) {
    if (!entry.is_object()) return std::nullopt;
    const json* card = nullptr;
    auto by_locale = entry.find("by_locale");
    if (by_locale != entry.end() && by_locale->is_object()) {
        auto found = by_locale->find(locale);
        if (found != by_locale->end() && found->is_object()) card = &*found;
    } else if (locale == "zh-TW") {
        card = &entry;  // the bundled layout: "title" and "content" on the entry itself
    }
    if (card == nullptr) return std::nullopt;
    const std::string title = trim_unicode(text_member(*card, "title"));
    const std::string content = trim_unicode(text_member(*card, "content"));
    // A stored card in the wrong script counts as absent, so a new card may replace it even
    // without the replace flag.
    if (!card_matches_locale(locale, title, content)) return std::nullopt;
    return json{{"title", title}, {"content", content}};
}

}  // namespace

std::filesystem::path skill_display_path() {
    return app_data_file("skill_display.json");
}

json default_skill_display() {
    return json{{"version", 1}, {"skills", json::object()}};
}

json load_skill_display() {
    const auto path = skill_display_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return default_skill_display();
    json doc = read_json_value(path);
    if (!doc.is_object()) return default_skill_display();
    return with_skills_object(std::move(doc));
}

Result<json> load_skill_display_for_update() {
    const auto path = skill_display_path();
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing and goes on to the read below, not to the default document.
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
        return default_skill_display();
    }
    auto doc = read_json_for_update(path);
    if (!doc) return std::move(doc).take_error();
    // An array or a number parses without error, but writing a fresh object over it would lose
    // what it held.
    if (!doc->is_object()) {
        return make_error("cannot update " + path.string() +
                          ": it holds no JSON object; it is left as it is");
    }
    return with_skills_object(std::move(doc).value());
}

std::string clean_card_text(std::string_view text, std::size_t limit) {
    std::string flat(text);
    // Line breaks turn into spaces before the runs are shortened, so "a\r\n b" first has three
    // spaces and ends as "a b".
    for (char& c : flat) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    const std::string_view trimmed = trim_unicode_view(flat);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed) {
        // Only the plain space is merged; a tab inside the text stays.
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return std::string(utf8_prefix(out, limit));
}

bool card_matches_locale(std::string_view locale, std::string_view title,
                         std::string_view content) {
    const std::string_view t = trim_unicode_view(title);
    const std::string_view c = trim_unicode_view(content);
    if (t.empty() && c.empty()) return false;
    // Script in either part is enough: the title "p5js" with Chinese content suits zh-TW, while a
    // single ideograph in either part rules out an English locale.
    const bool script = has_cjk_script(t) || has_cjk_script(c);
    const std::string lower = ascii_lower(locale);
    // The prefix alone decides, in either letter case: "EN-GB" is English, "ja" is not.
    const bool english = utf8_length(lower) >= 2 && lower.rfind("en", 0) == 0;
    return english ? !script : script;
}

Result<json> persist_skill_card(const std::filesystem::path& home, const BundledSkillIds& bundled,
                                const SkillCardRequest& request) {
    const std::string id = normalize_skill_id(request.skill_id);
    if (!is_safe_skill_id(id)) return refusal("invalid skill id");
    // This comes before the text is checked, so even an empty card for a bundled skill is reported
    // as skipped, not refused.
    if (is_bundled_skill(home, id, scan_runtime_skill_ids(home), bundled)) {
        return json{{"ok", true}, {"skipped", true}, {"via", "bundled"}, {"id", id}};
    }
    std::string locale = request.locale ? trim_unicode(*request.locale) : std::string();
    if (locale.empty()) locale = "zh-TW";
    const std::string title = clean_card_text(request.title, kTitleLimit);
    const std::string content = clean_card_text(request.content, kContentLimit);
    // Judged after cleaning, so a title of nothing but line breaks is empty. One non-empty part is
    // enough.
    if (title.empty() && content.empty()) return refusal("empty card");
    // The shortened text is what gets checked: an ideograph beyond the 32nd character of the title
    // does not count.
    if (!card_matches_locale(locale, title, content)) return refusal("invalid locale card");

    auto loaded = load_skill_display_for_update();
    if (!loaded) return std::move(loaded).take_error();
    json doc = std::move(loaded).value();
    json& skills = doc["skills"];
    // A copy, because skills[id] is overwritten below. The contains test keeps operator[] from
    // inserting a null entry.
    const json entry = skills.contains(id) ? skills[id] : json();
    // Without the replace flag a good stored card wins: it is returned and nothing is written.
    if (!request.replace) {
        if (auto kept = kept_card(entry, locale)) {
            return json{{"ok", true},
                        {"skipped", true},
                        {"id", id},
                        {"title", (*kept)["title"]},
                        {"content", (*kept)["content"]}};
        }
    }
    // Cards of other locales and the shortcut are carried over, so saving one locale's card does
    // not lose them.
    json by_locale = json::object();
    json shortcut = "";
    if (entry.is_object()) {
        if (auto it = entry.find("by_locale"); it != entry.end() && it->is_object())
            by_locale = *it;
        if (auto it = entry.find("shortcut"); it != entry.end()) shortcut = *it;
    }
    by_locale[locale] = json{{"title", title}, {"content", content}};
    skills[id] = json{{"by_locale", std::move(by_locale)}, {"shortcut", std::move(shortcut)}};
    if (auto written = write_json_pretty(skill_display_path(), doc); !written) {
        return std::move(written).take_error();
    }
    return json{
        {"ok", true}, {"id", id}, {"title", title}, {"content", content}, {"locale", locale}};
}

Result<json> persist_skill_shortcut(std::string_view skill_id, std::string_view shortcut) {
    const std::string id = normalize_skill_id(skill_id);
    if (!is_safe_skill_id(id)) return refusal("invalid skill id");
    std::string stored = trim_unicode(shortcut);
    // An empty shortcut is valid and clears the stored one; it skips both the length and the
    // conflict checks.
    if (!stored.empty()) {
        // Inner spaces go before the count: "a b" becomes "ab" and just reaches the minimum of
        // two.
        stored = remove_unicode_spaces(stored);
        const std::size_t length = utf8_length(stored);
        if (length < kShortcutMin || length > kShortcutMax) {
            return refusal("shortcut must be 2\u201324 characters");
        }
    }
    auto loaded = load_skill_display_for_update();
    if (!loaded) return std::move(loaded).take_error();
    json doc = std::move(loaded).value();
    json& skills = doc["skills"];
    if (!stored.empty()) {
        const std::string wanted = unicode_lower(stored);
        for (const auto& [other_id, entry] : skills.items()) {
            // The skill's own entry is passed over, so saving its present shortcut again, or
            // changing only its letter case, is no conflict.
            if (other_id == id || !entry.is_object()) continue;
            if (unicode_lower(trim_unicode(text_member(entry, "shortcut"))) == wanted) {
                return json{{"ok", false}, {"error", "shortcut in use"}, {"conflict_id", other_id}};
            }
        }
    }
    // Starting from the stored entry keeps its cards; a skill without one gets an entry holding
    // only the shortcut.
    json entry = skills.contains(id) && skills[id].is_object() ? skills[id] : json::object();
    entry["shortcut"] = stored;
    skills[id] = std::move(entry);
    if (auto written = write_json_pretty(skill_display_path(), doc); !written) {
        return std::move(written).take_error();
    }
    return json{{"ok", true}, {"id", id}, {"shortcut", stored}};
}

}  // namespace qv::profiles
