/*
 * Drives http_send against scripted servers on this machine and checks the URL helpers on plain
 * strings. Apart from the refused-connection test, the HttpClient tests start a ScriptedServer
 * whose handler gets a request's text and writes raw answer bytes. They then judge the call from
 * the response the client returned, from what the server recorded, or from both; the record shows
 * what was or was not put on the wire. Handlers work while http_send is still waiting and capture
 * locals by reference, so whatever a handler uses is declared before its server.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "support/scripted_server.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

using test::ScriptedServer;
using test::send;
using test::wait_for_close;

// The Content-Length of 5 is the size of "hello"; a changed body needs a changed length.
const char* kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";

TEST(HttpClient, CollectsAnswerAndSendsBodyWithoutAddedContentType) {
    ScriptedServer server([](auto& s, const std::string&) { send(s, kOk); });
    HttpRequest req;
    req.method = "POST";
    req.url = server.url("/v1/x?key=secret");
    req.body = R"({"a":1})";
    auto resp = http_send(req);
    ASSERT_TRUE(resp.ok()) << resp.error;
    EXPECT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "hello");
    EXPECT_EQ(resp.header("content-type"), "text/plain");
    auto request = server.requests().at(0);
    // rfind with position 0 can only match at the start, so this is a prefix test: path and query
    // must arrive unchanged.
    EXPECT_EQ(request.rfind("POST /v1/x?key=secret HTTP/1.1\r\n", 0), 0u) << request;
    // The caller set no headers. Some HTTP libraries give a POST body a form Content-Type of their
    // own, which would mislabel this JSON.
    EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
    EXPECT_EQ(request.find("Expect"), std::string::npos) << request;
    // The body must follow the blank line directly and byte for byte, not re-encoded.
    EXPECT_NE(request.find("\r\n\r\n{\"a\":1}"), std::string::npos) << request;

    req.headers = {{"Content-Type", "application/json"}};
    ASSERT_TRUE(http_send(req).ok());
    EXPECT_NE(server.requests().at(1).find("Content-Type: application/json\r\n"),
              std::string::npos);
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequest) {
    ScriptedServer server([](auto& s, const std::string&) { send(s, kOk); });
    HttpRequest req;
    req.url = server.url();
    // Written out as it stands, this value would end its own line and start a second header. The
    // call has to fail before the server records a request.
    req.headers = {{"X-A", "1\r\nX-Injected: 2"}};
    auto resp = http_send(req);
    EXPECT_EQ(resp.failure, HttpFailure::InvalidRequest);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, StreamsPiecesAsTheyArrive) {
    // Carries the news that the client has handed on the first piece from on_data to the handler.
    // A client that collected the whole answer first would never set it: the handler would give up
    // after 5 s without the closing chunk, and the call would fail.
    std::promise<void> first_seen;
    auto first_seen_f = first_seen.get_future();
    ScriptedServer server([&](auto& s, const std::string&) {
        send(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
        // The second piece goes out only once the client has handed the first one on.
        if (first_seen_f.wait_for(5s) != std::future_status::ready) return;
        // Chunk sizes are byte counts in hex: 6 for "second", then 0 and a blank line to end the
        // body.
        send(s, "6\r\nsecond\r\n0\r\n\r\n");
    });
    std::vector<std::string> pieces;
    int head_status = 0;
    HttpRequest req;
    req.url = server.url();
    req.on_head = [&](int status, const auto&) {
        head_status = status;
        return true;
    };
    req.on_data = [&](std::string_view p) {
        pieces.emplace_back(p);
        // Only the first piece may set the promise; a second set_value would throw.
        if (pieces.size() == 1) first_seen.set_value();
        return true;
    };
    auto resp = http_send(req);
    ASSERT_TRUE(resp.ok()) << resp.error;
    EXPECT_EQ(head_status, 200);
    EXPECT_EQ(pieces, (std::vector<std::string>{"first", "second"}));
    // With on_data set, the pieces go to the callback and are not collected in the body as well.
    EXPECT_TRUE(resp.body.empty());
}

TEST(HttpClient, CancelEndsASilentCallAndClosesTheConnection) {
    auto cancel = std::make_shared<HttpCancel>();
    std::promise<bool> closed;
    ScriptedServer server([&](auto& s, const std::string&) {
        cancel->cancel();  // the request is in; the answer never comes
        // Passes the result out of the handler, so the test can tell a connection that was really
        // closed from one merely abandoned by the caller.
        closed.set_value(wait_for_close(s));
    });
    HttpRequest req;
    req.url = server.url();
    req.cancel = cancel;
    auto resp = http_send(req);
    EXPECT_EQ(resp.failure, HttpFailure::Cancelled);
    EXPECT_TRUE(closed.get_future().get());

    // A token cancelled before the call ends it before anything is sent.
    auto again = http_send(req);
    // The token stays cancelled after its first use, so the reused request ends at once and the
    // server's count stays at one.
    EXPECT_EQ(again.failure, HttpFailure::Cancelled);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, DeadlinesEndStalledAnswers) {
    struct Case {
        const char* name;
        std::string head;  // sent before the peer goes silent
        std::chrono::milliseconds total, idle;
        HttpFailure want;
    };
    // A deadline of 0 ms is switched off. The first row has only a total limit of 150 ms and must
    // report Timeout; the second gets 3 of its 10 announced bytes, then has only the idle limit of
    // 100 ms to end it.
    const Case cases[] = {
        {"silent before the head", "", 150ms, 0ms, HttpFailure::Timeout},
        {"silent after the head", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0ms, 100ms,
         HttpFailure::IdleTimeout},
    };
    for (const auto& c : cases) {
        ScriptedServer server([&](auto& s, const std::string&) {
            send(s, c.head);
            // Keeps the connection open without another byte, so that only a deadline can end the
            // call.
            wait_for_close(s);
        });
        HttpRequest req;
        req.url = server.url();
        req.total_timeout = c.total;
        req.idle_timeout = c.idle;
        EXPECT_EQ(http_send(req).failure, c.want) << c.name;
    }
}

TEST(HttpClient, BodyLimitCountsDeclaredAndReceivedBytes) {
    // Both bodies are 11 bytes long. The first announces it in Content-Length; the second is
    // chunked (b is hex for 11) and announces no total, so its bytes must be counted as they come
    // in.
    const std::string answers[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n0123456789A",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789A\r\n0\r\n\r\n",
    };
    for (const auto& answer : answers) {
        ScriptedServer server([&](auto& s, const std::string&) { send(s, answer); });
        HttpRequest req;
        req.url = server.url();
        req.max_body = 10;
        EXPECT_EQ(http_send(req).failure, HttpFailure::TooLarge) << answer;
        // The limit is inclusive: 10 refuses the 11 bytes, 11 lets them through.
        req.max_body = 11;
        EXPECT_TRUE(http_send(req).ok()) << answer;
    }
}

TEST(HttpClient, RedirectsKeepCredentialsAtHomeOnly) {
    ScriptedServer other([](auto& s, const std::string&) { send(s, kOk); });
    ScriptedServer home([&](auto& s, const std::string& request) {
        // The path taken is /start to /again on the same server, then to /there on the other one.
        // The two servers differ only in port, which is enough to make another origin.
        if (request.rfind("GET /start", 0) == 0) {
            send(s, "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n");
        } else if (request.rfind("GET /again", 0) == 0) {
            // This redirect has a body of its own, "xyz", which must not end up in front of the
            // final "hello".
            send(s, "HTTP/1.1 307 Temporary\r\nLocation: " + other.url("/there") +
                        "\r\nContent-Length: 3\r\n\r\nxyz");
        }
    });
    HttpRequest req;
    req.url = home.url("/start");
    req.max_redirects = 5;
    req.headers = {{"Authorization", "Bearer t"}, {"x-api-key", "k"}, {"X-Client", "c"}};
    auto resp = http_send(req);
    ASSERT_TRUE(resp.ok()) << resp.error;
    EXPECT_EQ(resp.body, "hello");
    EXPECT_EQ(resp.final_url, other.url("/there"));
    auto again = home.requests().at(1);
    // The first hop stays on the same origin, so the credentials go along.
    EXPECT_NE(again.find("Authorization: Bearer t"), std::string::npos) << again;
    auto there = other.requests().at(0);
    EXPECT_EQ(there.find("Authorization"), std::string::npos) << there;
    EXPECT_EQ(there.find("x-api-key"), std::string::npos) << there;
    EXPECT_NE(there.find("X-Client: c"), std::string::npos) << there;

    // The same request run again is the other server's second, hence at(1). Now even the harmless
    // X-Client has to stay behind.
    req.cross_origin = CrossOriginHeaders::DropAll;
    ASSERT_TRUE(http_send(req).ok());
    EXPECT_EQ(other.requests().at(1).find("X-Client"), std::string::npos);
}

TEST(HttpClient, RedirectRules) {
    ScriptedServer server([](auto& s, const std::string& request) {
        // The spaces around the path are those of the request line, so only the exact path
        // matches.
        if (request.find(" /loop ") != std::string::npos) {
            send(s, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
        } else if (request.find(" /see-other ") != std::string::npos) {
            send(s, "HTTP/1.1 303 See Other\r\nLocation: /done\r\nContent-Length: 0\r\n\r\n");
        } else if (request.find(" /ftp ") != std::string::npos) {
            send(s,
                 "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
        } else {
            send(s, kOk);
        }
    });
    HttpRequest req;
    req.max_redirects = 3;

    // This address redirects to itself, so the three permitted hops are used up and the next one
    // fails.
    req.url = server.url("/loop");
    EXPECT_EQ(http_send(req).failure, HttpFailure::TooManyRedirects);

    req.url = server.url("/ftp");
    EXPECT_EQ(http_send(req).failure, HttpFailure::RedirectRefused);

    req.url = server.url("/see-other");
    // The hook sees the parsed target of a hop before it is followed; false refuses it.
    req.allow_hop = [](const UrlParts& to) { return to.path != "/done"; };
    EXPECT_EQ(http_send(req).failure, HttpFailure::RedirectRefused);

    // With the hook gone the 303 is followed: the POST becomes a GET, and the header describing
    // its body is dropped.
    req.allow_hop = nullptr;
    req.method = "POST";
    req.body = "x";
    req.headers = {{"Content-Type", "text/plain"}};
    ASSERT_TRUE(http_send(req).ok());
    auto followed = server.requests().back();
    EXPECT_EQ(followed.rfind("GET /done HTTP/1.1", 0), 0u) << followed;
    EXPECT_EQ(followed.find("Content-Type"), std::string::npos) << followed;

    req.max_redirects = 0;  // the 303 itself comes back
    auto raw = http_send(req);
    // ok() means that the exchange was completed, not that the status is a success: a 303 passes.
    // With no hops allowed, a redirect is an answer and not TooManyRedirects.
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(raw.status, 303);
}

TEST(HttpClient, HttpsOnlyRefusesPlainUrlsBeforeSending) {
    ScriptedServer server([](auto& s, const std::string&) { send(s, kOk); });
    HttpRequest req;
    req.url = server.url();
    req.https_only = true;
    EXPECT_EQ(http_send(req).failure, HttpFailure::InvalidRequest);
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ConnectionRefusedIsANetworkFailure) {
    std::uint16_t port;
    {
        // Port 0 lets the system choose a free port. The acceptor closes at the end of this block,
        // which leaves a port number with no listener behind it.
        asio::io_context io;
        asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = a.local_endpoint().port();
    }
    HttpRequest req;
    req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto resp = http_send(req);
    EXPECT_EQ(resp.failure, HttpFailure::Network);
    EXPECT_FALSE(resp.error.empty());
}

TEST(HttpUrl, ParsesOnlyAbsoluteHttpUrls) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    // Accepted rows show what is normalised: scheme and host in lower case, 443 when https names
    // no port, "/" for a missing path, IPv6 brackets removed, the query kept in the path. Other
    // schemes, user names, relative addresses and control characters are refused.
    const Case cases[] = {
        {"https://API.Example.com/v1/chat?x=1", true, "https", "api.example.com", 443,
         "/v1/chat?x=1"},
        {"http://127.0.0.1:8642", true, "http", "127.0.0.1", 8642, "/"},
        {"http://[::1]:9000/a", true, "http", "::1", 9000, "/a"},
        {"HTTPS://host.test", true, "https", "host.test", 443, "/"},
        {"ftp://host/x", false, "", "", 0, ""},
        {"https://user:pw@host/x", false, "", "", 0, ""},
        {"/relative", false, "", "", 0, ""},
        {"https://host/a\nb", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        auto p = parse_http_url(c.url);
        ASSERT_EQ(p.has_value(), c.ok) << c.url;
        if (!p) continue;
        EXPECT_EQ(p->scheme, c.scheme) << c.url;
        EXPECT_EQ(p->host, c.host) << c.url;
        EXPECT_EQ(p->port, c.port) << c.url;
        EXPECT_EQ(p->path, c.path) << c.url;
    }
    // From /x/y, "../z" first drops y, then climbs from /x/ to /, which gives /z. The base's query
    // is not carried over.
    EXPECT_EQ(resolve_url("https://a.test/x/y?q", "../z"), "https://a.test/z");
    EXPECT_EQ(resolve_url("https://a.test/x", "https://b.test/"), "https://b.test/");
}

TEST(HttpUrl, RedactionDropsQueryFragmentAndUser) {
    EXPECT_EQ(redact_url("https://host.test:8443/v1/x?key=secret#f"),
              "https://host.test:8443/v1/x");
    EXPECT_EQ(redact_url("https://u:p@host.test/a?k=s"), "https://host.test/a");
    // Text that is no URL is still cut at the question mark, so the key does not reach a log that
    // way.
    EXPECT_EQ(redact_url("not a url?key=secret"), "not a url");
}

}  // namespace
}  // namespace qv::platform
