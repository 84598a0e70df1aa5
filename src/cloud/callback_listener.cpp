#include "cloud/callback_listener.h"

#include <array>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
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

}  // namespace

struct CallbackListener::State {
    CallbackFlow flow;
    CallbackEventSink emit;
    ListenerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer lifetime{io};
    std::atomic<bool> aborted{false};
    bool finished = false;  // touched on the listener's thread only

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

    // The listener's work is over: no more connections; those under way still get their reply.
    void finish() {
        if (finished) return;
        finished = true;
        std::error_code ec;
        acceptor.close(ec);
        lifetime.cancel();
    }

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
        if (outcome.ends) state_->finish();
        if (outcome.event) state_->send(outcome.event->name, outcome.event->payload);
        reply_ = callback_reply(outcome);
        replying_ = true;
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

void accept_next(State* state) {
    state->acceptor.async_accept([state](const std::error_code& ec, tcp::socket socket) {
        if (state->finished) return;
        if (ec) {
            state->finish();  // the listening socket failed: end without a word
            return;
        }
        std::make_shared<Connection>(state, std::move(socket))->start();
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
