#include "platform/secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace qv::platform {

namespace {

const SecretSchema kSchema = {
    "org.quorvinelda.Secret",
    SECRET_SCHEMA_NONE,
    {
        {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

bool is_schema_attribute(const std::string& name) {
    return name == "target" || name == "app";
}

// Cancels a GCancellable once the wait is over, unless the call finished first. libsecret's
// synchronous calls run their own main context, so a timer on ours would never fire: a small
// watcher thread does the cancelling.
class CancelAfter {
  public:
    explicit CancelAfter(std::chrono::milliseconds wait)
        : cancellable_(g_cancellable_new()), watcher_([this, wait] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, wait, [this] { return done_; })) {
                  g_cancellable_cancel(cancellable_);
              }
          }) {}
    ~CancelAfter() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    CancelAfter(const CancelAfter&) = delete;
    CancelAfter& operator=(const CancelAfter&) = delete;

    GCancellable* get() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    GCancellable* cancellable_;
    std::thread watcher_;
};

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<::SecretService, ObjectDeleter>;
struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// The table borrows the strings of `attributes`, which must outlive it.
HashTablePtr attribute_table(const SecretAttributes& attributes) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [name, value] : attributes) {
        g_hash_table_insert(table.get(), const_cast<char*>(name.c_str()),
                            const_cast<char*>(value.c_str()));
    }
    return table;
}

Status check_attributes(const SecretAttributes& attributes, bool empty_allowed) {
    if (attributes.empty() && !empty_allowed) {
        return make_error("Secret Service: no attributes given");
    }
    for (const auto& [name, value] : attributes) {
        if (!is_schema_attribute(name)) {
            return make_error("Secret Service: unknown attribute \"" + name + "\"");
        }
    }
    return {};
}

// Error text for a failed call; takes ownership of `error`.
Error call_error(const char* what, GError* error, const CancelAfter& deadline,
                 std::chrono::milliseconds wait) {
    std::string text;
    if (deadline.expired()) {
        text = std::string("Secret Service did not answer within ") + std::to_string(wait.count()) +
               " ms";
    } else {
        text = std::string("Secret Service ") + what +
               " failed: " + (error && error->message ? error->message : "unknown error");
    }
    if (error) g_error_free(error);
    return make_error(std::move(text));
}

// A session bus that can be reached without starting one: an explicit address, or the user's
// bus socket. Starting a bus on demand would leave a daemon behind.
bool session_bus_present() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string value_bytes(SecretValue* value) {
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    return data ? std::string(data, length) : std::string();
}

SecretAttributes schema_attributes(GHashTable* table) {
    SecretAttributes out;
    GHashTableIter it;
    gpointer key = nullptr, value = nullptr;
    g_hash_table_iter_init(&it, table);
    while (g_hash_table_iter_next(&it, &key, &value)) {
        std::string name = static_cast<const char*>(key);
        if (is_schema_attribute(name)) out[name] = static_cast<const char*>(value);
    }
    return out;
}

SecretItem item_of(::SecretItem* item) {
    SecretItem out;
    HashTablePtr attributes(secret_item_get_attributes(item));
    if (attributes) out.attributes = schema_attributes(attributes.get());
    if (gchar* label = secret_item_get_label(item)) {
        out.label = label;
        g_free(label);
    }
    if (ValuePtr value{secret_item_get_secret(item)}) out.secret = value_bytes(value.get());
    return out;
}

class LibsecretService final : public SecretService {
  public:
    explicit LibsecretService(std::chrono::milliseconds wait) : wait_(wait) {}

    Status store(const SecretAttributes& attributes, const std::string& label,
                 std::string_view secret) override {
        auto stored = call<bool>(
            "store", attributes,
            [&](::SecretService* service, GHashTable* table, GCancellable* cancel, GError** error) {
                ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                "application/octet-stream"));
                return secret_service_store_sync(service, &kSchema, table,
                                                 SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.get(), cancel, error) == TRUE;
            });
        if (!stored) return std::move(stored).take_error();
        if (!*stored) return make_error("Secret Service store failed");
        return {};
    }

    Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) override {
        return call<std::optional<std::string>>(
            "lookup", attributes,
            [](::SecretService* service, GHashTable* table, GCancellable* cancel, GError** error) {
                ValuePtr value(secret_service_lookup_sync(service, &kSchema, table, cancel, error));
                return value ? std::optional<std::string>(value_bytes(value.get())) : std::nullopt;
            });
    }

    Status remove(const SecretAttributes& attributes) override {
        // Clearing nothing answers false without an error: that is no failure.
        auto removed = call<bool>(
            "remove", attributes,
            [](::SecretService* service, GHashTable* table, GCancellable* cancel, GError** error) {
                return secret_service_clear_sync(service, &kSchema, table, cancel, error) == TRUE;
            });
        if (!removed) return std::move(removed).take_error();
        return {};
    }

    Result<std::vector<SecretItem>> search(const SecretAttributes& attributes) override {
        return call<std::vector<SecretItem>>(
            "search", attributes,
            [](::SecretService* service, GHashTable* table, GCancellable* cancel, GError** error) {
                auto flags = static_cast<SecretSearchFlags>(
                    SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
                GList* found =
                    secret_service_search_sync(service, &kSchema, table, flags, cancel, error);
                std::vector<SecretItem> items;
                for (GList* node = found; node; node = node->next) {
                    items.push_back(item_of(static_cast<::SecretItem*>(node->data)));
                }
                g_list_free_full(found, g_object_unref);
                return items;
            },
            /*empty_matches_all=*/true);
    }

  private:
    // One call: the attribute check, the lock, the deadline, the connection and the attribute
    // table are the same for every operation; `body` makes the libsecret call itself.
    template <class T, class Body>
    Result<T> call(const char* what, const SecretAttributes& attributes, Body body,
                   bool empty_matches_all = false) {
        if (auto ok = check_attributes(attributes, empty_matches_all); !ok) {
            return std::move(ok).take_error();
        }
        std::lock_guard lock(mutex_);
        CancelAfter deadline(wait_);
        auto service = connect(deadline);
        if (!service) return std::move(service).take_error();
        auto table = attribute_table(attributes);
        GError* error = nullptr;
        T out = body(service->get(), table.get(), deadline.get(), &error);
        if (error) return call_error(what, error, deadline, wait_);
        return out;
    }

    Result<ServicePtr> connect(const CancelAfter& deadline) {
        if (!session_bus_present()) {
            return make_error("Secret Service unavailable: no D-Bus session bus");
        }
        GError* error = nullptr;
        ServicePtr service(
            secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &error));
        if (!service) return call_error("connection", error, deadline, wait_);
        return service;
    }

    std::chrono::milliseconds wait_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SecretService> make_system_secret_service(std::chrono::milliseconds wait) {
    return std::make_unique<LibsecretService>(wait);
}

SecretService& system_secret_service() {
    static const std::unique_ptr<SecretService> service = make_system_secret_service();
    return *service;
}

}  // namespace qv::platform
