/*
 * Takes a call from its name to exactly one reply. Known Async commands go straight to the pool,
 * while Sync ones are posted to the ordered executor under keys computed from their payload. Both
 * paths end in run_command, which binds the arguments, runs the body and turns failures into error
 * results. Joining commands share one run through a group that the queued job owns and joins_ only
 * observes.
 */
#include "commands/dispatcher.h"

#include <exception>
#include <memory>
#include <vector>

namespace qv {

using json = nlohmann::json;

json cancelled_result() {
    return json{{"ok", false}, {"error", "cancelled"}};
}

namespace {

bool reply_kind_matches(ReplyKind kind, const json& v) {
    switch (kind) {
        case ReplyKind::Json:
            return true;
        case ReplyKind::Text:
            return v.is_string();
        case ReplyKind::Bool:
            return v.is_boolean();
        case ReplyKind::Null:
            return v.is_null();
    }
    return false;
}

// Makes sure the reply is sent once, even if a job is dropped at shut-down without running.
class ReplyOnce {
  public:
    explicit ReplyOnce(ReplyFn fn) : fn_(std::move(fn)) {}
    void send(Result<json> r) {
        // Emptying fn_ before the call makes any later send, including the destructor's, do
        // nothing.
        if (auto fn = std::exchange(fn_, nullptr)) fn(std::move(r));
    }
    // Jobs hold this object through shared pointers, so discarding an unrun job destroys it and
    // the caller still gets an answer.
    ~ReplyOnce() { send(make_error("the program is shutting down")); }
    ReplyOnce(const ReplyOnce&) = delete;
    ReplyOnce& operator=(const ReplyOnce&) = delete;

  private:
    ReplyFn fn_;
};

}  // namespace

Error not_available(std::string_view command) {
    return make_error("command " + std::string(command) + " is not available yet in this build");
}

Result<json> run_command(const CommandSpec& spec, const CommandBodies& bodies, CommandContext& ctx,
                         const Payload& payload) {
    // Checked before binding, so a body that declares a shared record can rely on its pointer
    // being non-null.
    for (const auto& arg : spec.args) {
        if ((arg.kind == ArgKind::AppState && ctx.app_state == nullptr) ||
            (arg.kind == ArgKind::RuntimeState && ctx.runtime == nullptr)) {
            return make_error("command `" + std::string(spec.name) + "`: shared state `" +
                              std::string(arg.key) + "` is not registered");
        }
    }
    auto bound = bind_args(spec, payload);
    if (!bound) return std::move(bound).take_error();
    const CommandBody* body = bodies.find(spec.name);
    if (body == nullptr) return not_available(spec.name);
    try {
        auto result = (*body)(ctx, *bound);
        // Only successful results are checked; a body's own error passes through unchanged.
        if (result && !reply_kind_matches(spec.reply, *result)) {
            return make_error("command " + std::string(spec.name) +
                              " produced a reply of the wrong kind");
        }
        return result;
    } catch (const std::exception& e) {
        return make_error(e.what());
    } catch (...) {
        return make_error("command " + std::string(spec.name) + " failed");
    }
}

struct CommandDispatcher::JoinGroup {
    std::vector<std::shared_ptr<ReplyOnce>> joiners;  // guarded by the dispatcher's join_mu_
};

CommandDispatcher::CommandDispatcher(CommandContext ctx, CommandBodies bodies,
                                     OrderedExecutor& ordered, Executor& pool)
    : ctx_(std::move(ctx)), bodies_(std::move(bodies)), ordered_(ordered), pool_(pool) {}

// False means the name is unknown and no reply was sent, so answering is left to the code that
// made the call.
bool CommandDispatcher::dispatch(Call call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    if (spec->mode == RunMode::Sync) {
        dispatch_ordered(*spec, std::move(call));
        return true;
    }
    auto reply = std::make_shared<ReplyOnce>(std::move(call.reply));
    auto payload = std::make_shared<Payload>(std::move(call.payload));
    pool_.post(
        [this, spec, reply, payload] { reply->send(run_command(*spec, bodies_, ctx_, *payload)); });
    return true;
}

void CommandDispatcher::dispatch_ordered(const CommandSpec& spec, Call call) {
    const CommandOrder& order = bodies_.order_of(spec.name);
    // A byte payload has no members, so it is presented to the key function as JSON null.
    static const json no_members;
    const json& members = call.payload.is_bytes() ? no_members : std::get<json>(call.payload.value);
    // The keys must be computed before the payload is moved into the job below, because members
    // refers into it.
    OrderKeys keys = order.keys ? order.keys(members) : OrderKeys{std::string(order::kDocuments)};
    auto reply = std::make_shared<ReplyOnce>(std::move(call.reply));

    std::shared_ptr<JoinGroup> group;
    std::string join_key;
    if (order.joins) {
        join_key = std::string(spec.name);
        // The name is part of the key, so different commands never join: "start_master_gateway" on
        // "gateway:master" gives "start_master_gateway\ngateway:master".
        for (const auto& key : keys) join_key += "\n" + key;
        std::lock_guard lock(join_mu_);
        // A joining call's own payload is dropped; it receives the result of the earlier call's
        // payload. An expired group, left by a discarded job, locks to null and a new run starts.
        if (auto running = joins_[join_key].lock()) {
            running->joiners.push_back(std::move(reply));
            return;
        }
        group = std::make_shared<JoinGroup>();
        joins_[join_key] = group;
    }
    auto payload = std::make_shared<Payload>(std::move(call.payload));
    ordered_.post(std::move(keys), [this, &spec, reply, payload, group, join_key] {
        auto result = run_command(spec, bodies_, ctx_, *payload);
        if (group) {
            std::vector<std::shared_ptr<ReplyOnce>> joiners;
            {
                // Taking the joiners and erasing the entry under one lock means a concurrent call
                // either gets this result or starts a new run.
                std::lock_guard lock(join_mu_);
                joiners = std::move(group->joiners);
                group->joiners.clear();
                auto found = joins_.find(join_key);
                if (found != joins_.end() && found->second.lock() == group) joins_.erase(found);
            }
            // Replies go out after the lock is released, so a reply function may dispatch again
            // without deadlocking on join_mu_.
            for (auto& joiner : joiners) joiner->send(result);
        }
        reply->send(std::move(result));
    });
}

}  // namespace qv
