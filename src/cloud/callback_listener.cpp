#include "cloud/callback_listener.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace qv::cloud {

namespace {

using asio::ip::tcp;

// Listeners still running in this process.
struct Running {
    std::mutex mu;
    std::condition_variable cv;
    int count = 0;
};

Running& running() {
    static Running r;
    return r;
}

class Connection;

// How long an accept that found no descriptor free waits before it tries again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

}  // namespace

struct CallbackListener::State {
    CallbackFlow flow;
    CallbackEventSink emit;
    ListenerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer lifetime{io};
    asio::steady_timer accept_retry{io};
    std::atomic<bool> aborted{false};
    bool finished = false;  // touched on the listener's thread only
    // The connections accepted, oldest first; touched on the listener's thread only.
    std::list<std::weak_ptr<Connection>> connections;

    std::mutex done_mu;
    std::condition_variable done_cv;
    bool done = false;

    void send(const std::string& name, const nlohmann::json& payload) {
        if (aborted) return;
        try {
            if (emit) emit(name, payload);
        } catch (...) {
            // An event that cannot be delivered changes nothing here.
        }
    }

    // The listener's work is over: no more connections; those being answered still get their
    // reply, those still waiting for a request line are closed (nothing could answer them now).
    void finish();

    void mark_done() {
        {
            std::lock_guard lock(done_mu);
            done = true;
        }
        done_cv.notify_all();
    }
};

namespace {

using State = CallbackListener::State;

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // The state outlives every handler: they live in its io_context.
    Connection(State* state, tcp::socket socket)
        : state_(state), socket_(std::move(socket)), timer_(state_->io) {}

    void start() {
        arm_timer();
        read();
    }

    bool open() const { return socket_.is_open(); }
    // Open and still waiting for its request line.
    bool waiting() const { return socket_.is_open() && !replying_; }
    // Closed without a reply, to make room.
    void drop() { close(); }

  private:
    // Each connection has its time: a request line still incomplete then is taken as read so
    // far; a reply still not out then is dropped.
    void arm_timer() {
        timer_.expires_after(state_->options.per_connection);
        timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (ec) return;
            std::error_code ignored;
            if (self->replying_) {
                self->close();
            } else {
                self->socket_.cancel(ignored);
            }
        });
    }

    void read() {
        std::size_t room = kCallbackRequestBytes - data_.size();
        socket_.async_read_some(
            asio::buffer(buf_.data(), room),
            [self = shared_from_this()](const std::error_code& ec, std::size_t n) {
                self->data_.append(self->buf_.data(), n);
                bool line_done = self->data_.find('\n') != std::string::npos ||
                                 self->data_.size() >= kCallbackRequestBytes;
                if (!ec && !line_done) return self->read();
                self->respond();
            });
    }

    void respond() {
        if (state_->finished || !socket_.is_open()) return close();
        CallbackOutcome outcome = decide_callback(state_->flow, data_);
        replying_ = true;  // before the finish, which closes the connections still waiting
        if (outcome.ends) state_->finish();
        if (outcome.event) state_->send(outcome.event->name, outcome.event->payload);
        reply_ = callback_reply(outcome);
        arm_timer();
        asio::async_write(
            socket_, asio::buffer(reply_),
            [self = shared_from_this()](const std::error_code&, std::size_t) { self->close(); });
    }

    void close() {
        std::error_code ec;
        timer_.cancel();
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);
    }

    State* state_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, kCallbackRequestBytes> buf_{};
    std::string data_;
    std::string reply_;
    bool replying_ = false;
};

}  // namespace

void CallbackListener::State::finish() {
    if (finished) return;
    finished = true;
    std::error_code ec;
    acceptor.close(ec);
    lifetime.cancel();
    accept_retry.cancel();
    for (const auto& weak : connections) {
        if (auto connection = weak.lock(); connection && connection->waiting()) connection->drop();
    }
}

namespace {

struct OpenConnections {
    std::size_t count = 0;
    std::shared_ptr<Connection> oldest_waiting;  // the oldest that has not sent its request line
};

// The connections still open, after forgetting those that have ended.
OpenConnections open_connections(State* state) {
    OpenConnections open;
    for (auto it = state->connections.begin(); it != state->connections.end();) {
        auto connection = it->lock();
        if (!connection || !connection->open()) {
            it = state->connections.erase(it);
            continue;
        }
        ++open.count;
        if (!open.oldest_waiting && connection->waiting()) open.oldest_waiting = connection;
        ++it;
    }
    return open;
}

enum class AcceptFailure { kOurs, kTryAgain, kNoDescriptor, kFatal };

AcceptFailure accept_failure(const std::error_code& ec) {
    if (ec == asio::error::operation_aborted) return AcceptFailure::kOurs;  // closed by us
    if (ec.category() != asio::error::get_system_category()) return AcceptFailure::kFatal;
    switch (ec.value()) {
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            return AcceptFailure::kNoDescriptor;
        // A connection that failed before it was taken, or a network error handed on with it:
        // the listening socket itself is fine.
        case ECONNABORTED:
        case EPROTO:
        case EPERM:
        case EINTR:
        case EAGAIN:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return AcceptFailure::kTryAgain;
        default:
            return AcceptFailure::kFatal;
    }
}

void accept_next(State* state);

void accept_failed(State* state, const std::error_code& ec) {
    switch (accept_failure(ec)) {
        case AcceptFailure::kOurs:
            return;
        case AcceptFailure::kTryAgain:
            return accept_next(state);
        case AcceptFailure::kNoDescriptor:
            // The oldest idle connection gives its descriptor to the next one; with none to
            // give up, the next one stays queued until a descriptor is free.
            if (auto idle = open_connections(state).oldest_waiting) {
                idle->drop();
                return accept_next(state);
            }
            state->accept_retry.expires_after(kAcceptRetry);
            state->accept_retry.async_wait([state](const std::error_code& wait_ec) {
                if (!wait_ec && !state->finished) accept_next(state);
            });
            return;
        case AcceptFailure::kFatal:
            state->send("oauth-error",
                        {{"error", accept_failure_text(state->options.port, ec.message())}});
            state->finish();
            return;
    }
}

void accept_next(State* state) {
    state->acceptor.async_accept([state](const std::error_code& ec, tcp::socket socket) {
        if (state->finished) return;
        if (ec) return accept_failed(state, ec);
        OpenConnections open = open_connections(state);
        if (open.count >= kMostCallbackConnections) {
            if (!open.oldest_waiting) {
                std::error_code ignored;
                socket.close(ignored);  // every one is being answered: no room
                return accept_next(state);
            }
            open.oldest_waiting->drop();
        }
        auto connection = std::make_shared<Connection>(state, std::move(socket));
        state->connections.push_back(connection);
        connection->start();
        accept_next(state);
    });
}

std::error_code bind_listener(State& s) {
    std::error_code ec;
    tcp::endpoint at(asio::ip::address_v4::loopback(), s.options.port);
    s.acceptor.open(at.protocol(), ec);
    // The port must be free again at once after a listener ends (a second sign-in).
    if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(at, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec;
}

}  // namespace

std::shared_ptr<CallbackListener> CallbackListener::start(CallbackFlow flow, CallbackEventSink emit,
                                                          ListenerOptions options) {
    auto state = std::make_shared<State>();
    state->flow = std::move(flow);
    state->emit = std::move(emit);
    state->options = options;
    auto listener = std::shared_ptr<CallbackListener>(new CallbackListener(state));
    if (auto ec = bind_listener(*state)) {
        state->send("oauth-error", {{"error", bind_failure_text(options.port, ec.message())}});
        std::error_code ignored;
        state->acceptor.close(ignored);
        state->mark_done();
        return listener;
    }
    state->lifetime.expires_after(options.lifetime);
    state->lifetime.async_wait([s = state.get()](const std::error_code& ec) {
        auto* state = s;
        if (ec || state->finished) return;
        if (state->flow.kind == "google") {
            state->send("oauth-error", {{"error", std::string(kSignInTimedOut)}});
        }
        state->finish();
    });
    accept_next(state.get());
    {
        std::lock_guard lock(running().mu);
        ++running().count;
    }
    std::thread([state] {
        try {
            state->io.run();
        } catch (...) {
            // Nothing in the handlers throws; a failure here only ends the listener.
        }
        std::error_code ec;
        state->acceptor.close(ec);
        state->mark_done();
        {
            std::lock_guard lock(running().mu);
            --running().count;
        }
        running().cv.notify_all();
    }).detach();
    return listener;
}

CallbackListener::~CallbackListener() = default;

void CallbackListener::abort() {
    state_->aborted = true;
    state_->io.stop();
    wait(std::chrono::seconds(5));
}

bool CallbackListener::wait(std::chrono::milliseconds deadline) {
    std::unique_lock lock(state_->done_mu);
    return state_->done_cv.wait_for(lock, deadline, [this] { return state_->done; });
}

bool wait_for_callback_listeners(std::chrono::milliseconds deadline) {
    std::unique_lock lock(running().mu);
    return running().cv.wait_for(lock, deadline, [] { return running().count == 0; });
}

}  // namespace qv::cloud
