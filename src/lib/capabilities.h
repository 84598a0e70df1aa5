#pragma once
// Which commands a page may call: the resolved capability table and the check that runs before
// any command or plugin sees a call.

#include <set>
#include <string>
#include <string_view>

namespace qv {

// Who is calling: the window's label and whether the page belongs to the program's own origin.
struct CallOrigin {
    std::string window_label = "main";
    bool local = true;
    std::string url;  // the page's address, for remote pages
};

class CommandAuthority {
public:
    // The table for the window "main" on the program's own origin.
    static CommandAuthority build();

    bool allows(std::string_view full_name, const CallOrigin& origin) const;
    std::size_t allowed_count() const { return allowed_.size(); }

private:
    std::set<std::string, std::less<>> allowed_;
};

// "Command <name> not allowed by ACL"
std::string acl_refusal(std::string_view full_name);

}  // namespace qv
