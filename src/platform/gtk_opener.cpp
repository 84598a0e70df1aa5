/*
 * Passes addresses and files to the desktop through GIO. An address opens in its default
 * application. A file is shown by asking the file manager over the session bus and, if that fails,
 * by opening the folder that holds it.
 */
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "platform/opener.h"

namespace qv::platform {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};

// Takes ownership of the error and frees it on return; a null one gives "unknown error".
Status from_gerror(GError* raw, const std::string& what) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    return make_error(what + ": " + (error ? error->message : "unknown error"));
}

std::string file_uri(const std::string& path) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_path(path.c_str()),
                                                           &g_object_unref);
    std::unique_ptr<char, decltype(&g_free)> uri(g_file_get_uri(file.get()), &g_free);
    return uri ? uri.get() : std::string();
}

class SystemOpener : public Opener {
  public:
    Status open_url(const std::string& url, const std::optional<std::string>& with) override {
        if (with) return make_error("opening with a named program is not supported");
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            return from_gerror(error, "cannot open " + url);
        }
        return {};
    }

    Status reveal_item_in_dir(const std::string& path) override {
        std::error_code ec;
        // With the error_code overload, a path that cannot be examined also counts as missing.
        if (!std::filesystem::exists(path, ec)) return make_error("path does not exist: " + path);
        // A relative path is resolved against the current folder first, since a file URI has to
        // name an absolute one.
        std::string uri = file_uri(std::filesystem::absolute(path, ec).string());
        GError* error = nullptr;
        std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
            g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_object_unref);
        if (bus) {
            const char* uris[] = {uri.c_str(), nullptr};
            // The format packs the null-terminated array and one more string into a single tuple,
            // which the call consumes. It blocks for at most 5000 milliseconds.
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (reply != nullptr) {
                g_variant_unref(reply);
                return {};
            }
        }
        // Set if either the connection or the call failed; both lead to the fallback, so the
        // reason is discarded.
        if (error) g_error_free(error);
        // No file manager service: open the folder itself.
        std::string folder = file_uri(std::filesystem::absolute(path, ec).parent_path().string());
        // GLib expects a null error pointer at the start of a call, and this one still points to
        // freed memory.
        error = nullptr;
        if (!g_app_info_launch_default_for_uri(folder.c_str(), nullptr, &error)) {
            return from_gerror(error, "cannot show " + path);
        }
        return {};
    }
};

}  // namespace

// Built on the first call; every caller shares this one object.
Opener& system_opener() {
    static SystemOpener opener;
    return opener;
}

}  // namespace qv::platform
