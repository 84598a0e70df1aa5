/*
 * Writes the list of what an installation folder holds, and later checks the folder against it.
 * Both sides walk the tree without following links and form the same "/"-separated relative paths,
 * so written lines and walked entries compare as text. The check loads the list first, then stops
 * at the first entry that is not on it. A marker that cannot be read or a walk that fails counts
 * as "not ours".
 */
#include "cloud/install_marker.h"

#include <fcntl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/json_io.h"
#include "core/text_util.h"
#include "platform/beneath.h"

namespace qv::cloud {

namespace fs = std::filesystem;

namespace {

// The lists of a real installation are a few dozen lines.
constexpr std::size_t kMaxMarkerBytes = std::size_t{1} << 20;

// Each header line has to begin with "#", or read_listing would take it for a path.
constexpr std::string_view kHeader =
    "# Quorvinelda installation: what its install put in this folder, one path a line (\"/\" at\n"
    "# the end for a folder). The updater replaces this folder only while it holds nothing else.\n";

bool is_plain_relative(std::string_view path) {
    if (path.empty() || has_control_chars(path)) return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string_view comp = path.substr(start, slash - start);
        // A leading, trailing or doubled slash shows up as an empty component, so absolute paths
        // such as "/usr" fail here as well.
        if (comp.empty() || comp == "." || comp == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// The transparent comparator lets the sets be searched with a string_view without building a
// string.
struct Listing {
    std::set<std::string, std::less<>> files;
    std::set<std::string, std::less<>> folders;  // listed, or holding something listed
};

std::optional<Listing> read_listing(const fs::path& marker) {
    // O_NOFOLLOW makes the open fail when the marker is a link, and O_NONBLOCK keeps it from
    // hanging when a FIFO has that name.
    platform::FileDescriptor fd(
        ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    auto text = read_open_file(fd.get(), marker, kMaxMarkerBytes);
    if (!text) return std::nullopt;
    Listing out;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        const bool folder = line.back() == '/';
        if (folder) line.remove_suffix(1);
        // One bad line voids the whole list instead of being skipped. For "a//" one slash was
        // taken off above, and the "a/" that is left fails on its empty last component.
        if (!is_plain_relative(line)) return std::nullopt;
        (folder ? out.folders : out.files).emplace(line);
        // Parents of a listed path count as listed: "bin/lib/x.so" adds "bin" and "bin/lib".
        for (std::size_t slash = line.find('/'); slash != std::string_view::npos;
             slash = line.find('/', slash + 1)) {
            out.folders.emplace(line.substr(0, slash));
        }
    }
    return out;
}

}  // namespace

bool holds_only_its_install(const fs::path& folder, std::string_view program) {
    auto listing = read_listing(folder / kInstallMarker);
    // The program has to be listed as a file; a folder line of that name is not enough.
    if (!listing || !listing->files.contains(program)) return false;
    std::error_code ec;
    // Links are looked at, never followed: a folder link is one unlisted entry like any other.
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(folder).generic_string();
        if (rel == kInstallMarker) continue;
        std::error_code type_ec;
        // symlink_status looks at the link itself, so a link to a folder is looked up among the
        // files.
        const bool is_folder = it->symlink_status(type_ec).type() == fs::file_type::directory;
        if (type_ec) return false;
        if (!(is_folder ? listing->folders : listing->files).contains(rel)) return false;
    }
    // The loop also ends on a walk error, and a folder seen only in part must not pass.
    return !ec;
}

Status write_install_marker(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string rel = it->path().lexically_relative(folder).generic_string();
        if (rel == kInstallMarker) continue;
        // A name with a line break would be read back as two lines, and other control characters
        // would make the reader reject the list, so such a folder gets no marker.
        if (!is_plain_relative(rel)) return make_error("cannot list " + rel);
        std::error_code type_ec;
        if (it->symlink_status(type_ec).type() == fs::file_type::directory) rel += '/';
        if (type_ec) return make_error(type_ec.message());
        lines.push_back(std::move(rel));
    }
    if (ec) return make_error(ec.message());
    // The walk's order is unspecified; sorting makes the same content give the same text.
    std::sort(lines.begin(), lines.end());
    std::string text(kHeader);
    for (const auto& line : lines) text += line + "\n";
    return write_file_atomic(folder / kInstallMarker, text);
}

}  // namespace qv::cloud
