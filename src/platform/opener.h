#pragma once
// The shell opener: hands a URL or a file to the desktop's default program. Feature code and the
// opener plugin call it through this interface so tests can put a fake in its place.

#include <optional>
#include <string>

#include "core/result.h"

namespace qv::platform {

class Opener {
  public:
    virtual ~Opener() = default;
    // Opens the URL with the default program (or with `with`, a program's name, when given).
    virtual Status open_url(const std::string& url, const std::optional<std::string>& with) = 0;
    // Shows the file selected in its folder in the file manager.
    virtual Status reveal_item_in_dir(const std::string& path) = 0;
};

// The desktop's opener: the default handler of the URL's scheme, and the file manager's
// ShowItems call on the session bus (falling back to opening the folder).
Opener& system_opener();

}  // namespace qv::platform
