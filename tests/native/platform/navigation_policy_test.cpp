// Which addresses the window loads, hands to the default program, or drops.

#include "platform/navigation_policy.h"

#include <gtest/gtest.h>

using namespace qv::platform;

namespace {

TEST(NavigationPolicy, OnlyTheProgramsOwnPagesAreShown) {
    for (const char* url : {"quorvinelda://localhost/", "quorvinelda://localhost/index.html",
                            "quorvinelda://localhost/settings/keys?x=1#y"}) {
        EXPECT_TRUE(is_app_page(url)) << url;
    }
    // These are near misses. A comparison that stopped after "localhost" would accept
    // localhost.evil, a port, and localhost@evil, where localhost is only the user name and the
    // host is evil. The slash after the host is therefore part of the match.
    for (const char* url :
         {"quorvinelda://localhost", "quorvinelda://localhost.evil/", "quorvinelda://localhost:1/",
          "quorvinelda://localhost@evil/", "quorvinelda://other/", "asset://localhost/x.png",
          "http://127.0.0.1:8080/", "https://localhost/", "about:blank", ""}) {
        EXPECT_FALSE(is_app_page(url)) << url;
    }
}

TEST(NavigationPolicy, DecidesEveryKindOfNavigation) {
    using K = NavigationKind;
    using V = NavigationVerdict;
    struct Case {
        const char* url;
        K kind;
        bool new_window, user_gesture, redirect;
        V verdict;
    };
    // Rows that differ in one field show what decides. The program's page may be reached by a
    // redirect, but not in a new window, even on a click; about:blank is the other way round and
    // loses its permission when redirected. For web addresses the gesture counts more than the
    // kind: Other with a gesture opens outside, while Form is refused even with one.
    const Case cases[] = {
        {"quorvinelda://localhost/index.html", K::Other, false, false, false, V::Allow},
        {"quorvinelda://localhost/index.html", K::Other, false, false, true, V::Allow},
        {"quorvinelda://localhost/index.html", K::Link, true, true, false, V::Refuse},
        {"about:blank", K::Other, false, false, false, V::Allow},
        {"about:srcdoc", K::Other, false, false, false, V::Allow},
        {"about:blank", K::Other, false, false, true, V::Refuse},
        // The user's click on a web or mail link leaves the window for the default program.
        {"https://example.test/", K::Link, false, true, false, V::OpenExternally},
        {"http://127.0.0.1:9/", K::Link, true, true, false, V::OpenExternally},
        {"mailto:a@example.test", K::Link, false, true, false, V::OpenExternally},
        {"https://example.test/", K::Other, true, true, false, V::OpenExternally},
        // Nothing the page does on its own, no form, no redirect, no other scheme.
        {"https://example.test/", K::Link, false, false, false, V::Refuse},
        {"https://example.test/", K::Other, true, false, false, V::Refuse},
        {"https://example.test/", K::Form, false, true, false, V::Refuse},
        {"https://example.test/", K::Link, false, true, true, V::Refuse},
        {"asset://localhost/home/u/notes.log", K::Link, false, true, false, V::Refuse},
        {"asset://localhost/home/u/notes.log", K::Other, false, false, false, V::Refuse},
        {"file:///etc/passwd", K::Link, false, true, false, V::Refuse},
        {"data:text/html,x", K::Other, false, false, false, V::Refuse},
        {"javascript:alert(1)", K::Link, false, true, false, V::Refuse},
    };
    for (const auto& c : cases) {
        // The three flags are passed by position and are all bool, so a changed field order in
        // NavigationRequest would still compile and test the wrong combinations.
        NavigationRequest r{c.url, c.kind, c.new_window, c.user_gesture, c.redirect};
        EXPECT_EQ(decide_navigation(r), c.verdict)
            << c.url << " kind " << static_cast<int>(c.kind) << " new window " << c.new_window
            << " gesture " << c.user_gesture << " redirect " << c.redirect;
    }
}

}  // namespace
