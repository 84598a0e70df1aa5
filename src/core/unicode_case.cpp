/*
 * Changes the case of UTF-8 text by handing one of two GLib functions to a shared helper, which
 * repairs invalid bytes first.
 */
#include "core/unicode_case.h"

#include <glib.h>

#include <memory>

#include "core/text_util.h"

namespace qv {

namespace {

std::string map_case(std::string_view text, gchar* (*mapper)(const gchar*, gssize)) {
    const std::string valid = sanitize_utf8(text);  // GLib expects valid UTF-8
    // GLib returns a newly allocated string, which must be released with g_free.
    std::unique_ptr<gchar, decltype(&g_free)> mapped(
        mapper(valid.c_str(), static_cast<gssize>(valid.size())), &g_free);
    return mapped ? std::string(mapped.get()) : valid;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    return map_case(text, &g_utf8_strdown);
}

std::string unicode_upper(std::string_view text) {
    return map_case(text, &g_utf8_strup);
}

}  // namespace qv
