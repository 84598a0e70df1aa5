#include "platform/secret_service.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <list>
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

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<::SecretService, ObjectDeleter>;
using CancellablePtr = std::shared_ptr<GCancellable>;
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
Error call_error(const char* what, GError* error) {
    std::string text = std::string("Secret Service ") + what +
                       " failed: " + (error && error->message ? error->message : "unknown error");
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

// The answer of one call, handed from the service thread to the caller, who may have stopped
// waiting for it.
template <class T>
class Outcome {
  public:
    void set(Result<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
        }
        ready_.notify_all();
    }
    std::optional<Result<T>> wait_for(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, wait, [this] { return value_.has_value(); })) {
            return std::nullopt;
        }
        return std::move(value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result<T>> value_;
};

// One libsecret operation: connect, then start the operation; its completion (or a failure on
// the way) is handed on through `finish` or `fail`. Lives on the service thread.
struct Call {
    const char* what = "";
    SecretAttributes attributes;
    HashTablePtr table;
    CancellablePtr cancel;
    ServicePtr service;
    std::function<void(Call&, GAsyncReadyCallback, gpointer)> start;
    std::function<void(Call&, GAsyncResult*)> finish;
    std::function<void(Error)> fail;
};

// A thread with a main context of its own, on which every libsecret call starts, waits and
// finishes. A call that never completes (libsecret does not always honour cancellation, for
// example while an unlock prompt is open) stays pending here, where it blocks nothing: the
// context keeps serving later calls, and whoever asked has long gone on with an error.
class ServiceThread {
  public:
    ServiceThread()
        : context_(g_main_context_new()),
          loop_(g_main_loop_new(context_, FALSE)),
          thread_([this] { run(); }) {}
    ~ServiceThread() {
        post([this] { g_main_loop_quit(loop_); });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Runs `task` on the service thread, always there and never in the caller's thread.
    void post(std::function<void()> task) {
        auto owned = std::make_unique<std::function<void()>>(std::move(task));
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, &ServiceThread::run_task, owned.release(),
                              &ServiceThread::free_task);
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    void submit(std::shared_ptr<Call> call) {
        post([this, call = std::move(call)] {
            calls_.push_back(call);
            connect(*calls_.back());
        });
    }

  private:
    static gboolean run_task(gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }
    static void free_task(gpointer data) {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
    }

    void run() {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        calls_.clear();  // calls still pending are dropped with the thread that served them
        g_main_context_pop_thread_default(context_);
    }

    struct Step {
        ServiceThread* self;
        Call* call;
    };

    void connect(Call& call) {
        auto step = std::make_unique<Step>(Step{this, &call});
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancel.get(),
                           &ServiceThread::on_connected, step.release());
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        Call& call = *step->call;
        GError* error = nullptr;
        call.service.reset(secret_service_get_finish(result, &error));
        if (!call.service) {
            call.fail(call_error("connection", error));
            step->self->forget(call);
            return;
        }
        call.table = attribute_table(call.attributes);
        call.start(call, &ServiceThread::on_finished, step.release());
    }

    static void on_finished(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Step> step(static_cast<Step*>(data));
        step->call->finish(*step->call, result);
        step->self->forget(*step->call);
    }

    void forget(Call& call) {
        calls_.remove_if([&](const std::shared_ptr<Call>& c) { return c.get() == &call; });
    }

    GMainContext* context_;
    GMainLoop* loop_;
    std::list<std::shared_ptr<Call>> calls_;  // touched on the service thread only
    std::thread thread_;
};

class LibsecretService final : public SecretService {
  public:
    explicit LibsecretService(std::chrono::milliseconds wait) : wait_(wait) {}

    Status store(const SecretAttributes& attributes, const std::string& label,
                 std::string_view secret) override {
        auto stored = call<bool>(
            "store", attributes,
            [label, secret = std::string(secret)](Call& c, GAsyncReadyCallback done,
                                                  gpointer step) {
                ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                "application/octet-stream"));
                secret_service_store(c.service.get(), &kSchema, c.table.get(),
                                     SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                     c.cancel.get(), done, step);
            },
            [](::SecretService* service, GAsyncResult* result, GError** error) {
                return secret_service_store_finish(service, result, error) == TRUE;
            });
        if (!stored) return std::move(stored).take_error();
        if (!*stored) return make_error("Secret Service store failed");
        return {};
    }

    Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) override {
        return call<std::optional<std::string>>(
            "lookup", attributes,
            [](Call& c, GAsyncReadyCallback done, gpointer step) {
                secret_service_lookup(c.service.get(), &kSchema, c.table.get(), c.cancel.get(),
                                      done, step);
            },
            [](::SecretService* service, GAsyncResult* result, GError** error) {
                ValuePtr value(secret_service_lookup_finish(service, result, error));
                return value ? std::optional<std::string>(value_bytes(value.get())) : std::nullopt;
            });
    }

    Status remove(const SecretAttributes& attributes) override {
        // Clearing nothing answers false without an error: that is no failure.
        auto removed = call<bool>(
            "remove", attributes,
            [](Call& c, GAsyncReadyCallback done, gpointer step) {
                secret_service_clear(c.service.get(), &kSchema, c.table.get(), c.cancel.get(), done,
                                     step);
            },
            [](::SecretService* service, GAsyncResult* result, GError** error) {
                return secret_service_clear_finish(service, result, error) == TRUE;
            });
        if (!removed) return std::move(removed).take_error();
        return {};
    }

    Result<std::vector<SecretItem>> search(const SecretAttributes& attributes) override {
        return call<std::vector<SecretItem>>(
            "search", attributes,
            [](Call& c, GAsyncReadyCallback done, gpointer step) {
                auto flags = static_cast<SecretSearchFlags>(
                    SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
                secret_service_search(c.service.get(), &kSchema, c.table.get(), flags,
                                      c.cancel.get(), done, step);
            },
            [](::SecretService* service, GAsyncResult* result, GError** error) {
                GList* found = secret_service_search_finish(service, result, error);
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
    // One call: the attribute check, the bus check and the deadline are the same for every
    // operation; `start` begins the libsecret call on the service thread and `finish` reads its
    // result there. Past the deadline the call is cancelled and left to end on its own.
    template <class T, class Start, class Finish>
    Result<T> call(const char* what, const SecretAttributes& attributes, Start start, Finish finish,
                   bool empty_matches_all = false) {
        if (auto ok = check_attributes(attributes, empty_matches_all); !ok) {
            return std::move(ok).take_error();
        }
        if (!session_bus_present()) {
            return make_error("Secret Service unavailable: no D-Bus session bus");
        }
        auto outcome = std::make_shared<Outcome<T>>();
        auto call = std::make_shared<Call>();
        call->what = what;
        call->attributes = attributes;
        call->cancel = CancellablePtr(g_cancellable_new(), g_object_unref);
        call->start = std::move(start);
        call->finish = [outcome, finish](Call& c, GAsyncResult* result) {
            GError* error = nullptr;
            T value = finish(c.service.get(), result, &error);
            if (error) {
                outcome->set(call_error(c.what, error));
            } else {
                outcome->set(std::move(value));
            }
        };
        call->fail = [outcome](Error error) { outcome->set(std::move(error)); };
        CancellablePtr cancel = call->cancel;
        thread_.submit(std::move(call));
        if (auto answer = outcome->wait_for(wait_)) return std::move(*answer);
        thread_.post([cancel] { g_cancellable_cancel(cancel.get()); });
        return make_error(std::string(kKeyringSilentText));
    }

    std::chrono::milliseconds wait_;
    ServiceThread thread_;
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
