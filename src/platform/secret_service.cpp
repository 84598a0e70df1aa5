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

// The program's schema: the name libsecret stores with each item ("xdg:schema") and the two
// attributes.
constexpr SecretSchema program_schema(SecretSchemaFlags flags) {
    return {
        "org.quorvinelda.Secret",
        flags,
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
}

// Items are stored with the schema's name.
const SecretSchema kSchema = program_schema(SECRET_SCHEMA_NONE);
// And found without matching it: a keyring loaded from disk while locked knows that name only in
// hashed form under another attribute, so a search that asks for it finds none of the locked
// items, and a locked keyring would look empty (nothing to read, nothing to delete). The items
// are ours by their "app" and "target" attributes, which such a keyring does match.
const SecretSchema kSearchSchema = program_schema(SECRET_SCHEMA_DONT_MATCH_NAME);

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
    // False when it comes too late: the caller has given up on it.
    bool set(Result<T> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_ || abandoned_) return !abandoned_;
            value_.emplace(std::move(value));
        }
        ready_.notify_all();
        return true;
    }
    // The value, or none when it did not come within `wait`; `give_up` then runs before a late
    // answer can be seen.
    template <class GiveUp>
    std::optional<Result<T>> wait_for(std::chrono::milliseconds wait, GiveUp give_up) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, wait, [this] { return value_.has_value(); })) {
            abandoned_ = true;
            give_up();
            return std::nullopt;
        }
        return std::move(value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result<T>> value_;
    bool abandoned_ = false;
};

// A keyring that has let one call go unanswered is not asked again at once: while that call is
// still pending and less than one wait has passed since it was given up, later calls get the
// same answer straight away. So a command that reads several secrets costs one wait, not one
// per secret, and the keyring is tried again (and may have been unlocked) after that.
class Silence {
  public:
    using Clock = std::chrono::steady_clock;

    void given_up(Clock::time_point when) {
        std::lock_guard lock(mutex_);
        ++pending_;
        since_ = when;
    }
    void late_answer() {
        std::lock_guard lock(mutex_);
        if (pending_ > 0) --pending_;
    }
    bool holds(Clock::time_point now, std::chrono::milliseconds wait) const {
        std::lock_guard lock(mutex_);
        return pending_ > 0 && now - since_ < wait;
    }

  private:
    mutable std::mutex mutex_;
    int pending_ = 0;
    Clock::time_point since_;
};

// The rest of the work after an asynchronous libsecret call: its callback data.
using Continuation = std::function<void(GAsyncResult*)>;

void resume(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Continuation> next(static_cast<Continuation*>(data));
    (*next)(result);
}

gpointer continuation(Continuation next) {
    return std::make_unique<Continuation>(std::move(next)).release();
}

template <class T>
using Done = std::function<void(Result<T>)>;

// A continuation that reads the result of the call with `finish` and hands it to `done`.
template <class T, class Finish>
gpointer finishing(::SecretService* service, const char* what, Done<T> done, Finish finish) {
    return continuation([service, what, done, finish](GAsyncResult* result) {
        GError* error = nullptr;
        T value = finish(service, result, &error);
        if (error) {
            done(call_error(what, error));
        } else {
            done(std::move(value));
        }
    });
}

class ServiceThread;

// One libsecret operation on the service thread: once connected, `run` starts it; it ends by
// handing its outcome on and leaving its thread (`leave`). A failure to connect goes to `fail`.
struct Call {
    ServiceThread* thread = nullptr;
    SecretAttributes attributes;
    HashTablePtr table;
    ServicePtr service;
    std::function<void(Call&)> run;
    std::function<void(Error)> fail;
};

// A thread with a main context of its own, on which every libsecret call starts, waits and
// finishes. A call that is still waiting (for example on an unlock prompt nobody has answered,
// after which libsecret may not complete it at all) stays pending here, where it blocks
// nothing: the context keeps serving later calls, and whoever asked has gone on with an error.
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
        call->thread = this;
        post([this, call = std::move(call)] {
            calls_.push_back(call);
            Call& c = *call;
            secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, resume,
                               continuation([&c](GAsyncResult* result) {
                                   GError* error = nullptr;
                                   c.service.reset(secret_service_get_finish(result, &error));
                                   if (!c.service) {
                                       c.fail(call_error("connection", error));
                                       leave(c);
                                       return;
                                   }
                                   c.table = attribute_table(c.attributes);
                                   c.run(c);
                               }));
        });
    }

    // Drops a call that has ended; it must not be touched afterwards.
    static void leave(Call& call) {
        call.thread->calls_.remove_if([&](const auto& c) { return c.get() == &call; });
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

    GMainContext* context_;
    GMainLoop* loop_;
    std::list<std::shared_ptr<Call>> calls_;  // touched on the service thread only
    std::thread thread_;
};

using ItemPtr = std::shared_ptr<::SecretItem>;

// Deletes the items one by one and reports the first failure once all have answered.
void delete_items(std::vector<ItemPtr> items, const Done<bool>& done) {
    if (items.empty()) {
        done(true);
        return;
    }
    struct Progress {
        std::size_t left;
        std::optional<Error> error;
    };
    auto progress = std::make_shared<Progress>(Progress{items.size(), std::nullopt});
    for (const auto& item : items) {
        secret_item_delete(
            item.get(), nullptr, resume, continuation([item, progress, done](GAsyncResult* result) {
                GError* error = nullptr;
                if (!secret_item_delete_finish(item.get(), result, &error) && !progress->error) {
                    progress->error = call_error("remove", error);
                } else if (error) {
                    g_error_free(error);
                }
                if (--progress->left > 0) return;
                if (progress->error) {
                    done(*progress->error);
                } else {
                    done(true);
                }
            }));
    }
}

class LibsecretService final : public SecretService {
  public:
    explicit LibsecretService(std::chrono::milliseconds wait) : wait_(wait) {}

    Status store(const SecretAttributes& attributes, const std::string& label,
                 std::string_view secret) override {
        auto stored =
            call<bool>(attributes, [label, secret = std::string(secret)](Call& c, Done<bool> done) {
                ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()),
                                                "application/octet-stream"));
                secret_service_store(
                    c.service.get(), &kSchema, c.table.get(), SECRET_COLLECTION_DEFAULT,
                    label.c_str(), value.get(), nullptr, resume,
                    finishing<bool>(c.service.get(), "store", done,
                                    [](::SecretService* s, GAsyncResult* r, GError** e) {
                                        return secret_service_store_finish(s, r, e) == TRUE;
                                    }));
            });
        if (!stored) return std::move(stored).take_error();
        if (!*stored) return make_error("Secret Service store failed");
        return {};
    }

    Result<std::optional<std::string>> lookup(const SecretAttributes& attributes) override {
        using Found = std::optional<std::string>;
        return call<Found>(attributes, [](Call& c, Done<Found> done) {
            secret_service_lookup(
                c.service.get(), &kSearchSchema, c.table.get(), nullptr, resume,
                finishing<Found>(c.service.get(), "lookup", done,
                                 [](::SecretService* s, GAsyncResult* r, GError** e) {
                                     ValuePtr value(secret_service_lookup_finish(s, r, e));
                                     return value ? Found(value_bytes(value.get())) : std::nullopt;
                                 }));
        });
    }

    Status remove(const SecretAttributes& attributes) override {
        // The items are found first, the keyring unlocked if need be, then deleted one by one:
        // clearing by attributes would quietly skip the items of a locked keyring.
        auto removed = call<bool>(attributes, [](Call& c, Done<bool> done) {
            auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
            secret_service_search(
                c.service.get(), &kSearchSchema, c.table.get(), flags, nullptr, resume,
                continuation([service = c.service.get(), done](GAsyncResult* result) {
                    GError* error = nullptr;
                    GList* found = secret_service_search_finish(service, result, &error);
                    if (error) {
                        done(call_error("remove", error));
                        return;
                    }
                    std::vector<ItemPtr> items;
                    bool locked = false;
                    for (GList* node = found; node; node = node->next) {
                        auto* item = static_cast<::SecretItem*>(node->data);
                        locked = locked || secret_item_get_locked(item);
                        items.emplace_back(ItemPtr(item, g_object_unref));
                    }
                    g_list_free(found);  // the references moved into `items`
                    if (locked) {
                        done(make_error("Secret Service remove failed: the keyring stays locked"));
                        return;
                    }
                    delete_items(std::move(items), done);
                }));
        });
        if (!removed) return std::move(removed).take_error();
        return {};
    }

    Result<std::vector<SecretItem>> search(const SecretAttributes& attributes) override {
        using Items = std::vector<SecretItem>;
        return call<Items>(
            attributes,
            [](Call& c, Done<Items> done) {
                auto flags = static_cast<SecretSearchFlags>(
                    SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
                secret_service_search(
                    c.service.get(), &kSearchSchema, c.table.get(), flags, nullptr, resume,
                    finishing<Items>(c.service.get(), "search", done,
                                     [](::SecretService* s, GAsyncResult* r, GError** e) {
                                         GList* found = secret_service_search_finish(s, r, e);
                                         Items items;
                                         for (GList* node = found; node; node = node->next) {
                                             items.push_back(
                                                 item_of(static_cast<::SecretItem*>(node->data)));
                                         }
                                         g_list_free_full(found, g_object_unref);
                                         return items;
                                     }));
            },
            /*empty_matches_all=*/true);
    }

  private:
    // One call: the attribute check, the bus check and the deadline are the same for every
    // operation; `start` begins the libsecret work on the service thread and hands its outcome
    // to `done` there. Past the deadline the caller gives up and the call is left to end on its
    // own. It is not cancelled: that would dismiss the unlock prompt under the user's eyes, and
    // the keyring daemon of this system does not survive a prompt dismissed that way (it comes
    // back empty-handed, so every stored secret would read as missing).
    template <class T, class Start>
    Result<T> call(const SecretAttributes& attributes, Start start,
                   bool empty_matches_all = false) {
        if (auto ok = check_attributes(attributes, empty_matches_all); !ok) {
            return std::move(ok).take_error();
        }
        if (!session_bus_present()) {
            return make_error("Secret Service unavailable: no D-Bus session bus");
        }
        if (silence_->holds(Silence::Clock::now(), wait_)) {
            return make_error(std::string(kKeyringSilentText));
        }
        auto outcome = std::make_shared<Outcome<T>>();
        auto answer = [outcome, silence = silence_](Result<T> value) {
            if (!outcome->set(std::move(value))) silence->late_answer();
        };
        auto call = std::make_shared<Call>();
        call->attributes = attributes;
        call->run = [start, answer](Call& c) {
            start(c, [answer, &c](Result<T> value) {
                answer(std::move(value));
                ServiceThread::leave(c);
            });
        };
        call->fail = [answer](Error error) { answer(std::move(error)); };
        thread_.submit(std::move(call));
        auto answered =
            outcome->wait_for(wait_, [this] { silence_->given_up(Silence::Clock::now()); });
        if (answered) return std::move(*answered);
        return make_error(std::string(kKeyringSilentText));
    }

    std::chrono::milliseconds wait_;
    std::shared_ptr<Silence> silence_ = std::make_shared<Silence>();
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
