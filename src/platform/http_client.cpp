/*
 * Sends an HTTP request through libcurl on the caller's thread and follows redirects hop by hop.
 * http_send checks the first URL, then builds a fresh HttpTransfer for each hop; run sets up the
 * handles and drive loops until the hop ends, while libcurl's callbacks fill the shared
 * HttpResponse from inside that loop. A redirect comes back as an Outcome, whose location
 * http_send resolves, checks and turns into the next URL, method, body and headers. HttpCancel's
 * state links a running transfer to the thread that wants to stop it. The URL helpers need no
 * transfer.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

#include "core/text_util.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's global setup has to come before its other calls, so the URL functions and http_send
// start here. call_once makes concurrent first callers wait until the setup is done.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlHandle {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h{curl_url(), &curl_url_cleanup};

    // A missing part and a failed lookup both give nullopt. libcurl allocates the text it hands
    // out, so it is copied and then released with curl_free.
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h.get(), part, &out, flags) != CURLUE_OK || out == nullptr) {
            return std::nullopt;
        }
        std::string s(out);
        curl_free(out);
        return s;
    }
    // On a handle that already holds a URL, libcurl resolves a relative one against it;
    // resolve_url depends on this. The temporary string supplies the terminating NUL that a
    // string_view lacks.
    bool set_url(std::string_view url) {
        return curl_url_set(h.get(), CURLUPART_URL, std::string(url).c_str(), 0) == CURLUE_OK;
    }
};

bool is_credential_header(std::string_view name) {
    for (std::string_view c : {"authorization", "proxy-authorization", "cookie", "x-api-key"}) {
        if (ascii_iequals(name, c)) return true;
    }
    return false;
}

bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::optional<UrlParts> parse_http_url(std::string_view url) {
    global_init();
    if (has_control_chars(url)) return std::nullopt;
    UrlHandle u;
    if (!u.set_url(url)) return std::nullopt;
    UrlParts parts;
    parts.scheme = ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD)) return std::nullopt;
    auto host = u.get(CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    parts.host = ascii_lower(*host);
    // libcurl returns an IPv6 host in brackets; they come off here so that the host is stored
    // bare. The size test keeps a lone bracket from counting as both ends.
    if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    // The flag makes libcurl fill in the scheme's default, so an https URL without a port gives
    // 443 and compares equal in same_origin to one that spells it out. Port 0 and anything above
    // 65535 are refused.
    auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    unsigned value = 0;
    if (!port ||
        std::from_chars(port->data(), port->data() + port->size(), value).ec != std::errc{} ||
        value == 0 || value > 65535) {
        return std::nullopt;
    }
    parts.port = static_cast<std::uint16_t>(value);
    parts.path = u.get(CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) parts.path = "/";
    // The query is joined to the path, as in "/a?b=c"; a fragment is not carried over.
    if (auto query = u.get(CURLUPART_QUERY)) parts.path += "?" + *query;
    return parts;
}

Result<UrlParts> parse_url(std::string_view url) {
    global_init();
    if (has_control_chars(url)) return make_error("the URL holds a control character");
    UrlHandle u;
    // The flag lets schemes through that libcurl cannot transfer itself, which set_url would
    // refuse. That is the main difference from parse_http_url, along with an error text in place
    // of a bare nullopt.
    CURLUcode code =
        curl_url_set(u.h.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return make_error(curl_url_strerror(code));
    if (u.get(CURLUPART_USER) || u.get(CURLUPART_PASSWORD)) {
        return make_error("a URL with user information is not accepted");
    }
    UrlParts parts;
    parts.scheme = ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
    parts.host = ascii_lower(u.get(CURLUPART_HOST).value_or(""));
    if (parts.host.size() > 1 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    // Stays 0 when the scheme has no default port and the URL names none, and 0 is then what the
    // caller sees.
    unsigned value = 0;
    if (auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
        std::from_chars(port->data(), port->data() + port->size(), value);
    }
    parts.port = value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
    parts.path = u.get(CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) parts.path = "/";
    if (auto query = u.get(CURLUPART_QUERY)) parts.path += "?" + *query;
    return parts;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
    global_init();
    if (has_control_chars(reference)) return std::nullopt;
    UrlHandle u;
    // The order matters: the base goes in first, and the reference is then applied to it. With a
    // base path of "/a/b", the reference "c" gives "/a/c", while an absolute reference replaces
    // the base altogether.
    if (!u.set_url(base) || !u.set_url(reference)) return std::nullopt;
    return u.get(CURLUPART_URL);
}

std::string redact_url(std::string_view url) {
    global_init();
    UrlHandle u;
    if (!has_control_chars(url) && u.set_url(url)) {
        auto scheme = u.get(CURLUPART_SCHEME);
        auto host = u.get(CURLUPART_HOST);
        if (scheme && host) {
            // Rebuilt from chosen parts instead of cut out of the input, so user information,
            // query and fragment are never copied. The port appears only if the URL spelled it
            // out, as no default is asked for.
            std::string out = *scheme + "://" + *host;
            if (auto port = u.get(CURLUPART_PORT)) out += ":" + *port;
            out += u.get(CURLUPART_PATH).value_or("/");
            return out;
        }
    }
    // For text that libcurl cannot parse: cut at the first "?" or "#", then drop everything up to
    // the first "@", then replace control characters. "u:p@h/x?k=1" becomes "u:p@h/x" and then
    // "h/x".
    std::string_view cut = url.substr(0, url.find_first_of("?#"));
    if (auto at = cut.find('@'); at != std::string_view::npos) cut.remove_prefix(at + 1);
    std::string out;
    for (char c : cut) out += has_control_chars(std::string_view(&c, 1)) ? '?' : c;
    return out;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (ascii_iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Cancellation: the running transfer registers its multi handle so that cancel() can wake its
// poll at once; registration and wake-up share one lock, so a handle is never woken after the
// transfer has let go of it.

struct HttpCancel::State {
    std::atomic<bool> cancelled{false};
    std::mutex mu;
    // Read and written only under mu, and non-null only while drive is running. The flag above is
    // atomic, so drive can test it on each round without the lock.
    CURLM* multi = nullptr;
};

HttpCancel::HttpCancel() : state_(std::make_shared<State>()) {}
HttpCancel::~HttpCancel() = default;

void HttpCancel::cancel() {
    // The flag is set before the lock is taken. If no handle is registered yet, nothing is woken,
    // but drive tests the flag before its first step; if one is registered, the wake-up ends the
    // current poll and the next round sees the flag.
    state_->cancelled = true;
    std::lock_guard lock(state_->mu);
    if (state_->multi != nullptr) curl_multi_wakeup(state_->multi);
}

bool HttpCancel::cancelled() const {
    return state_->cancelled;
}

// One hop: a single request and its answer, driven through a multi handle so that the wait can
// be woken by a cancel and bounded by the call's deadlines.
class HttpTransfer {
  public:
    HttpTransfer(const HttpRequest& req, HttpResponse& resp, Clock::time_point deadline,
                 bool may_redirect)
        : req_(req), resp_(resp), deadline_(deadline), may_redirect_(may_redirect) {}

    struct Outcome {
        bool redirect = false;  // the answer is a redirect to follow
        std::string location;
    };

    // Runs the hop; on failure resp_.failure is set.
    Outcome run(const std::string& url, const std::string& method, const std::string* body,
                const std::vector<HttpHeader>& headers) {
        Outcome out;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(),
                                                                 &curl_easy_cleanup);
        std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(),
                                                                    &curl_multi_cleanup);
        if (!easy || !multi) return fail(out, HttpFailure::Network, "cannot start a request");

        std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list(nullptr,
                                                                         &curl_slist_free_all);
        auto add_header = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(list.get(), line.c_str());
            // curl_slist_append returns the head of the same list, so the old pointer is released,
            // not freed, before reset takes the result. A plain reset could free the list it is
            // about to own.
            if (next != nullptr) {
                (void)list.release();
                list.reset(next);
            }
        };
        bool has_content_type = false;
        for (const auto& h : headers) {
            // Checked before anything is sent: a line break in a name or value could start another
            // header, and a colon in the name would move the point where the name ends.
            if (h.name.empty() || has_control_chars(h.name) || has_control_chars(h.value) ||
                h.name.find(':') != std::string::npos) {
                return fail(out, HttpFailure::InvalidRequest, "invalid request header");
            }
            if (ascii_iequals(h.name, "content-type")) has_content_type = true;
            add_header(h.name + ": " + h.value);
        }
        // libcurl would otherwise add a form content type to every body and a 100-continue
        // round trip to large ones.
        if (body != nullptr && !has_content_type) add_header("Content-Type:");
        add_header("Expect:");

        CURL* e = easy.get();
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Held at 1 ms or more because libcurl reads 0 as its own default connect timeout, not as
        // an immediate one.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<long long>(1, req_.connect_timeout.count())));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf_);
        // An empty proxy string also makes libcurl ignore the proxy environment variables; leaving
        // the option unset would let them apply.
        if (!req_.use_system_proxy) curl_easy_setopt(e, CURLOPT_PROXY, "");
        if (!req_.extra_ca_file.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, req_.extra_ca_file.c_str());
            curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        }
        // Three cases: HEAD expects no body back, a GET without a body is a plain GET, and
        // everything else goes through libcurl's POST path. There a method such as PUT, or a GET
        // with a body, only replaces the method word through CUSTOMREQUEST.
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "GET" && body == nullptr) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            static const std::string empty;
            const std::string& b = body != nullptr ? *body : empty;
            // The explicit size lets the body hold NUL bytes. libcurl keeps the pointer passed on
            // the next line without copying the data, so the body must stay unchanged until drive
            // returns; http_send holds it for the whole hop.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, b.data());
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header_line);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);

        curl_multi_add_handle(multi.get(), e);
        auto* cancel = req_.cancel ? req_.cancel->state_.get() : nullptr;
        if (cancel != nullptr) {
            std::lock_guard lock(cancel->mu);
            cancel->multi = multi.get();
        }
        CURLcode code = drive(multi.get(), cancel);
        if (cancel != nullptr) {
            std::lock_guard lock(cancel->mu);
            cancel->multi = nullptr;
        }
        curl_multi_remove_handle(multi.get(), e);

        // drive writes cancellation and its own time limits straight into resp_, so those come
        // first. A stop from a callback reaches this point as a general libcurl error, and abort_
        // holds the real reason for it.
        if (resp_.failure != HttpFailure::None) return out;
        if (code != CURLE_OK) {
            if (abort_ != HttpFailure::None) return fail(out, abort_, abort_text_);
            curl_off_t connect_time = 0;
            curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connect_time);
            // The total and idle limits have already returned above, so a timeout here is
            // libcurl's own. A connect time of 0 means that no connection was made.
            if (code == CURLE_OPERATION_TIMEDOUT && connect_time == 0) {
                return fail(out, HttpFailure::ConnectTimeout, "connection timed out");
            }
            std::string text = errbuf_[0] != '\0' ? errbuf_ : curl_easy_strerror(code);
            return fail(out, HttpFailure::Network, text);
        }
        if (redirect_) {
            out.redirect = true;
            out.location = location_;
        }
        return out;
    }

  private:
    Outcome& fail(Outcome& out, HttpFailure failure, std::string text) {
        resp_.failure = failure;
        resp_.error = std::move(text);
        return out;
    }

    // Alternates between letting libcurl work and sleeping until there is traffic, a wake-up or
    // the nearest time limit. The callbacks run inside curl_multi_perform, on this same thread, so
    // the transfer's fields need no lock.
    CURLcode drive(CURLM* multi, HttpCancel::State* cancel) {
        last_activity_ = Clock::now();
        for (;;) {
            if (cancel != nullptr && cancel->cancelled) {
                resp_.failure = HttpFailure::Cancelled;
                resp_.error = "cancelled";
                return CURLE_ABORTED_BY_CALLBACK;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                resp_.failure = HttpFailure::Network;
                resp_.error = "request failed";
                return CURLE_FAILED_INIT;
            }
            if (running == 0) {
                int queued = 0;
                // No transfer is left running, so the result is waiting in the message queue;
                // curl_multi_perform itself reports only errors of the multi handle.
                while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
                    if (msg->msg == CURLMSG_DONE) return msg->data.result;
                }
                return CURLE_OK;
            }
            auto now = Clock::now();
            // The longest sleep, shortened by whichever limit is nearer: with 300 ms left to the
            // deadline and 800 ms to the idle limit, the poll lasts at most 300 ms. Rounding up
            // keeps a remainder below 1 ms from becoming a zero wait that would spin.
            auto wait = milliseconds(1000);
            if (deadline_ != Clock::time_point::max()) {
                if (now >= deadline_) {
                    resp_.failure = HttpFailure::Timeout;
                    resp_.error = "timed out";
                    return CURLE_OPERATION_TIMEDOUT;
                }
                wait = std::min(wait, std::chrono::ceil<milliseconds>(deadline_ - now));
            }
            // The idle limit starts to count only when the final answer's head is in, so a server
            // that thinks for a long time before answering is bounded by the total limit alone.
            // Each header line and body piece moves last_activity_ forward.
            if (resp_.head_received && req_.idle_timeout.count() > 0) {
                auto idle_end = last_activity_ + req_.idle_timeout;
                if (now >= idle_end) {
                    resp_.failure = HttpFailure::IdleTimeout;
                    resp_.error = "the answer stopped arriving";
                    return CURLE_OPERATION_TIMEDOUT;
                }
                wait = std::min(wait, std::chrono::ceil<milliseconds>(idle_end - now));
            }
            curl_multi_poll(multi, nullptr, 0,
                            static_cast<int>(std::max<long long>(1, wait.count())), nullptr);
        }
    }

    static std::size_t on_header_line(char* data, std::size_t size, std::size_t n, void* self) {
        return static_cast<HttpTransfer*>(self)->header_line(std::string_view(data, size * n));
    }
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
        return static_cast<HttpTransfer*>(self)->body_piece(std::string_view(data, size * n));
    }

    // Called by libcurl for each header line, with the status line and the closing blank line
    // included. Returning the full length tells libcurl to go on.
    std::size_t header_line(std::string_view line) {
        last_activity_ = Clock::now();
        std::string_view text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        if (text.substr(0, 5) == "HTTP/") {
            // A new answer head (an interim 1xx answer comes before the real one).
            headers_.clear();
            status_ = 0;
            auto sp = text.find(' ');
            if (sp != std::string_view::npos) {
                // The three characters after the first space: "HTTP/1.1 200 OK" gives 200. If
                // there is no number there, status_ stays 0.
                auto code = text.substr(sp + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), status_);
            }
            return line.size();
        }
        if (!text.empty()) {
            // Only the first colon separates, so a value may hold colons of its own, as a Location
            // with a scheme does. A line without a colon is skipped.
            auto colon = text.find(':');
            if (colon != std::string_view::npos) {
                std::string_view value = text.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                    value.remove_prefix(1);
                }
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
                    value.remove_suffix(1);
                }
                headers_.push_back({std::string(text.substr(0, colon)), std::string(value)});
            }
            return line.size();
        }
        // The blank line: the head is complete.
        if (status_ >= 100 && status_ < 200) return line.size();
        // Nothing reaches resp_ before this point, so an interim 1xx head never shows up in the
        // response.
        resp_.status = status_;
        resp_.headers = headers_;
        if (may_redirect_ && is_redirect_status(status_)) {
            // A redirect status without a Location cannot be followed and is treated as the final
            // answer. When there is one, the return comes before head_received is set and on_head
            // is asked, so the caller's callbacks never see a redirect that is to be followed.
            if (auto loc = resp_.header("location")) {
                redirect_ = true;
                location_ = *loc;
                return line.size();
            }
        }
        resp_.head_received = true;
        if (req_.max_body > 0) {
            // A declared length over the limit ends the transfer before any body is read and
            // before on_head runs. The header may be absent or unreadable, which is why body_piece
            // counts the bytes as well.
            if (auto length = resp_.header("content-length")) {
                unsigned long long n = 0;
                auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
                if (ec == std::errc{} && n > req_.max_body) return abort(HttpFailure::TooLarge);
            }
        }
        if (req_.on_head && !req_.on_head(status_, resp_.headers)) {
            return abort(HttpFailure::Aborted);
        }
        return line.size();
    }

    std::size_t body_piece(std::string_view piece) {
        last_activity_ = Clock::now();
        if (redirect_) return piece.size();  // a redirect's own body is not wanted
        body_bytes_ += piece.size();
        // Tested before the piece is handed on, so neither on_data nor resp_.body gets more than
        // max_body. With a limit of 10 and pieces of 6 and 5 bytes, the count reaches 11 and the
        // second piece is dropped whole.
        if (req_.max_body > 0 && body_bytes_ > req_.max_body) return abort(HttpFailure::TooLarge);
        if (req_.on_data) {
            if (!req_.on_data(piece)) return abort(HttpFailure::Aborted);
        } else {
            resp_.body.append(piece);
        }
        return piece.size();
    }

    std::size_t abort(HttpFailure why) {
        abort_ = why;
        abort_text_ =
            why == HttpFailure::TooLarge ? "the answer is too large" : "stopped by the caller";
        return 0;  // any count but the one given ends the transfer
    }

    // References, not copies: the request and the response must outlive the transfer, as they do
    // in http_send.
    const HttpRequest& req_;
    HttpResponse& resp_;
    Clock::time_point deadline_;
    bool may_redirect_;
    Clock::time_point last_activity_;
    int status_ = 0;
    std::vector<HttpHeader> headers_;
    bool redirect_ = false;
    std::string location_;
    std::size_t body_bytes_ = 0;
    HttpFailure abort_ = HttpFailure::None;
    std::string abort_text_;
    char errbuf_[CURL_ERROR_SIZE] = {};
};

HttpResponse http_send(const HttpRequest& request) {
    global_init();
    HttpResponse resp;
    // One fixed instant shared by all hops: with a total of 10 s, a first hop that takes 4 s
    // leaves 6 s for the rest. time_point::max() stands for no limit, and drive tests for it
    // before doing arithmetic.
    auto deadline = request.total_timeout.count() > 0 ? Clock::now() + request.total_timeout
                                                      : Clock::time_point::max();
    auto first = parse_http_url(request.url);
    resp.final_url = request.url;
    if (!first || (request.https_only && first->scheme != "https")) {
        resp.failure = HttpFailure::InvalidRequest;
        resp.error = "invalid URL";
        return resp;
    }

    std::string url = request.url;
    UrlParts current = *first;
    std::string method = request.method;
    std::optional<std::string> body;
    // A method other than GET or HEAD gets a body even when it is empty, so a bare POST is sent
    // with length 0. GET and HEAD have one only if the caller supplied it.
    if (!request.body.empty() || (method != "GET" && method != "HEAD")) body = request.body;
    std::vector<HttpHeader> headers = request.headers;

    for (int hop = 0;; ++hop) {
        // Cleared for each hop, so a hop that fails before its head arrives does not report the
        // status and headers of the redirect before it.
        resp.status = 0;
        resp.headers.clear();
        HttpTransfer transfer(request, resp, deadline, request.max_redirects > 0);
        auto outcome = transfer.run(url, method, body ? &*body : nullptr, headers);
        if (!resp.ok() || !outcome.redirect) return resp;

        // hop counts from 0. With max_redirects at 2, the redirects from hops 0 and 1 are
        // followed, and one from hop 2 fails because 3 > 2.
        if (hop + 1 > request.max_redirects) {
            resp.failure = HttpFailure::TooManyRedirects;
            resp.error = "too many redirects";
            return resp;
        }
        auto next_url = resolve_url(url, outcome.location);
        auto next = next_url ? parse_http_url(*next_url) : std::nullopt;
        // Going from https to http is refused even without https_only, while http to https is
        // allowed. allow_hop stands last, so it is asked only about a target that passed the other
        // checks.
        bool refused = !next || (request.https_only && next->scheme != "https") ||
                       (current.scheme == "https" && next->scheme == "http") ||
                       (request.allow_hop && !request.allow_hop(*next));
        if (refused) {
            resp.failure = HttpFailure::RedirectRefused;
            resp.error = "redirect refused";
            return resp;
        }

        // Credentials go to the first URL's origin only.
        headers.clear();
        // Compared with the first URL, not the previous hop, and the list is rebuilt from
        // request.headers each time. A chain that leaves the origin and comes back therefore gets
        // the full headers again.
        bool home = next->same_origin(*first);
        for (const auto& h : request.headers) {
            if (home) {
                headers.push_back(h);
            } else if (request.cross_origin == CrossOriginHeaders::DropCredentials &&
                       !is_credential_header(h.name)) {
                headers.push_back(h);
            }
        }
        int status = resp.status;
        // 303 turns everything but HEAD into GET; 301 and 302 do so only for POST. A PUT answered
        // with 302 stays a PUT with its body, and 307 and 308 keep method and body in all cases.
        bool to_get =
            status == 303 ? method != "HEAD" : (status == 301 || status == 302) && method == "POST";
        if (to_get) {
            method = "GET";
            body.reset();
            // The body is gone, so the headers that described it go too.
            std::erase_if(headers, [](const HttpHeader& h) {
                return ascii_iequals(h.name, "content-type") ||
                       ascii_iequals(h.name, "content-length");
            });
        }
        // The next relative Location is resolved against this URL, and the https to http check
        // looks at the hop just taken through current.
        url = *next_url;
        current = *next;
        resp.final_url = url;
    }
}

}  // namespace qv::platform
