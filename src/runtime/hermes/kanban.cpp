/*
 * Serves the kanban board by running the runtime's command line and reshaping what it prints, and
 * reads text files from the board's folder directly. There are two ways to fail: a refused request
 * or a nonzero exit is a normal reply with "ok": false, while a command that cannot be run or a
 * failing file system call comes back as an error. Showing a task runs two commands, merged in
 * `kanban_show_reply`. The shaping functions check the JSON type before they look inside, so
 * output of another shape does not throw.
 */
#include "runtime/hermes/kanban.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/json_io.h"
#include "core/text_util.h"
#include "documents/app_data.h"
#include "runtime/hermes/cli_runner.h"
#include "runtime/hermes/readiness.h"
#include "runtime/hermes/update.h"

namespace qv::hermes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotAllowedText = "path not allowed";

json refusal(std::string error) {
    return json{{"error", std::move(error)}, {"ok", false}};
}

// The refusal after a run that failed: its reason from standard error, else standard output.
json failed_run(const HermesCliOutput& run) {
    std::string reason = trim_unicode(run.err);
    if (reason.empty()) reason = trim_unicode(run.out);
    return json{{"code", run.code}, {"error", std::move(reason)}, {"ok", false}};
}

// The fallback stands in for an absent key or a non-object, not for a null: {"task": null} yields
// null even when the fallback is {}. Calls can be nested without a check between them.
json member_or(const json& object, const char* key, json fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    return it == object.end() ? fallback : *it;
}

// Items that are not objects are dropped. Each record has exactly the listed keys, null where the
// item lacks one, so readers need not test for a key.
json records_of(const json& items, std::initializer_list<const char*> keys) {
    json out = json::array();
    if (!items.is_array()) return out;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        json record = json::object();
        for (const char* key : keys) record[key] = member_or(item, key, nullptr);
        out.push_back(std::move(record));
    }
    return out;
}

// The last name of a path; none when it ends in "..", "." or is only a root or drive. The
// runtime's artifact paths may come from another system and use either separator; a path given
// here (`backslash` false) has only '/'.
std::optional<std::string> last_name(std::string_view path, bool backslash = true) {
    auto is_separator = [backslash](char c) { return c == '/' || (backslash && c == '\\'); };
    while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
    std::size_t cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    std::string_view name = path.substr(cut);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // `cut == 0` limits this to a bare drive: `C:\` has lost its separator by now and gives none,
    // while `C:\out\a.md` gives `a.md`.
    if (backslash && cut == 0 && name.size() == 2 && name[1] == ':')
        return std::nullopt;  // a drive
    return std::string(name);
}

// Task ids and titles go to the command line as words of their own: one that begins with '-'
// would be read as an option.
bool looks_like_option(std::string_view word) {
    return !word.empty() && word.front() == '-';
}

// Compares whole components, not characters: /h/kanban2/a is not within /h/kanban, though the text
// begins alike. Both paths must already be resolved, because `..` and links are not followed here.
// The folder itself counts as within.
bool within(const fs::path& path, const fs::path& folder) {
    auto pi = path.begin();
    for (auto fi = folder.begin(); fi != folder.end(); ++fi, ++pi) {
        if (fi->empty()) continue;
        if (pi == path.end() || *pi != *fi) return false;
    }
    return true;
}

// Closes the descriptor on every return after the open. It must not be copied, or the same number
// would be closed twice.
struct OpenFd {
    int fd = -1;
    ~OpenFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string errno_text(const fs::path& path) {
    return path_text(path) + ": " + std::strerror(errno);
}

}  // namespace

json kanban_comment_objects(const json& comments) {
    return records_of(comments, {"author", "body", "created_at"});
}

json kanban_run_objects(const json& runs) {
    return records_of(runs, {"id", "profile", "status", "outcome", "summary", "error"});
}

json kanban_attachment_objects(const json& artifacts) {
    json out = json::array();
    if (!artifacts.is_array()) return out;
    for (const auto& item : artifacts) {
        if (!item.is_string()) continue;
        const std::string stored = item.get<std::string>();
        // A path without a usable last name, such as `..`, serves whole as its own filename, so
        // the attachment stays in the list.
        out.push_back(
            json{{"filename", last_name(stored).value_or(stored)}, {"stored_path", stored}});
    }
    return out;
}

json kanban_show_reply(const std::optional<json>& show_in,
                       const std::optional<json>& attachments_in) {
    const json show = show_in.value_or(json::object());
    json attachments = attachments_in.value_or(json::array());
    // An empty list counts as no list: the artifacts of the last run are used instead. Earlier
    // runs are not searched, and without an artifact array in that run's metadata `attachments`
    // stays as it was.
    if (!attachments.is_array() || attachments.empty()) {
        const json runs = member_or(show, "runs", nullptr);
        if (runs.is_array() && !runs.empty()) {
            const json artifacts =
                member_or(member_or(runs.back(), "metadata", nullptr), "artifacts", nullptr);
            if (artifacts.is_array()) attachments = kanban_attachment_objects(artifacts);
        }
    }
    return json{{"attachments", std::move(attachments)},
                {"children", member_or(show, "children", json::array())},
                {"comments", kanban_comment_objects(member_or(show, "comments", nullptr))},
                {"latest_summary", member_or(show, "latest_summary", nullptr)},
                {"ok", true},
                {"parents", member_or(show, "parents", json::array())},
                {"runs", kanban_run_objects(member_or(show, "runs", nullptr))},
                {"task", member_or(show, "task", json::object())}};
}

Result<json> hermes_kanban_init(const fs::path& home) {
    // The other commands do not test readiness; there, a missing interpreter shows up as an error
    // from `run_hermes_cli`.
    if (!readiness_ok(hermes_readiness(home.native()))) return refusal(kNotInstalledText);
    auto run = run_hermes_cli(home, {"kanban", "init"});
    if (!run) return std::move(run).take_error();
    return json{
        {"code", run->code}, {"ok", run->code == 0}, {"stderr", run->err}, {"stdout", run->out}};
}

Result<json> hermes_kanban_list(const fs::path& home) {
    auto run = run_hermes_cli(home, {"kanban", "list", "--json"});
    if (!run) return std::move(run).take_error();
    if (run->code != 0) {
        // `items` is present on failure too, so a reader can go through it without testing "ok"
        // first.
        return json{{"code", run->code},
                    {"error", trim_unicode(run->err)},
                    {"items", json::array()},
                    {"ok", false}};
    }
    return json{{"items", parse_json_output(run->out).value_or(json::array())}, {"ok", true}};
}

Result<json> hermes_kanban_show(const fs::path& home, const std::string& task_id) {
    const std::string id = trim_unicode(task_id);
    if (id.empty()) return refusal("empty task id");
    if (looks_like_option(id)) return refusal("invalid task id");
    auto show = run_hermes_cli(home, {"kanban", "show", id, "--json"});
    if (!show) return std::move(show).take_error();
    if (show->code != 0) return failed_run(*show);
    auto attachments = run_hermes_cli(home, {"kanban", "attachments", id, "--json"});
    if (!attachments) return std::move(attachments).take_error();
    std::optional<json> listed;
    // A nonzero exit of this second command does not fail the show: `listed` stays none, and the
    // reply falls back to the last run's artifacts.
    if (attachments->code == 0) listed = parse_json_output(attachments->out);
    return kanban_show_reply(parse_json_output(show->out), listed);
}

Result<json> hermes_kanban_create(const fs::path& home, const std::string& title_in,
                                  const std::optional<std::string>& body) {
    const std::string title = trim_unicode(title_in);
    if (title.empty()) return refusal("empty title");
    if (looks_like_option(title)) return refusal("invalid title");
    // The title is one argument of its own, so its spaces and quotes need no escaping.
    std::vector<std::string> words{"kanban", "create", title, "--triage", "--json"};
    if (body) {
        std::string b = trim_unicode(*body);
        if (!b.empty()) {
            words.push_back("--body");
            words.push_back(std::move(b));
        }
    }
    auto run = run_hermes_cli(home, words);
    if (!run) return std::move(run).take_error();
    if (run->code != 0) return failed_run(*run);
    return json{{"ok", true}, {"task", parse_json_output(run->out).value_or(json::object())}};
}

Result<json> hermes_kanban_read_text(const fs::path& home, const std::string& path_in) {
    const std::string requested = trim_unicode(path_in);
    std::error_code ec;
    // Both paths are resolved before they are compared: `<home>/kanban/../config.yaml` becomes
    // `<home>/config.yaml` and is refused, as is a link that leads out of the folder. A file that
    // does not exist cannot be resolved and gets the same refusal.
    const fs::path folder = fs::canonical(home / "kanban", ec);
    if (ec || requested.empty()) return refusal(kNotAllowedText);
    const fs::path file = fs::canonical(fs::path(requested), ec);
    if (ec || !within(file, folder)) return refusal(kNotAllowedText);

    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return make_error(errno_text(file));
    if (S_ISDIR(st.st_mode)) {
        // `stat` succeeded and set no reason, so one is stored for `errno_text` to read.
        errno = EISDIR;
        return make_error(errno_text(file));
    }
    // FIFOs, sockets and devices are no documents, and opening some of them would block.
    if (!S_ISREG(st.st_mode)) return refusal(kNotAllowedText);
    // O_NOFOLLOW makes the open fail if the last name has become a link, and O_NONBLOCK keeps it
    // from waiting if the name has become a FIFO.
    OpenFd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (f.fd < 0) return make_error(errno_text(file));
    // What was opened is checked again: the name may have been swapped since it was looked at.
    if (::fstat(f.fd, &st) != 0) return make_error(errno_text(file));
    // This link names the file that is really open, so it also shows when a folder higher up was
    // swapped, which O_NOFOLLOW does not cover.
    const fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(f.fd), ec);
    if (!S_ISREG(st.st_mode) || ec || !within(opened, folder)) return refusal(kNotAllowedText);
    // The size is that of the open file, from `fstat`. The limit is passed to the read as well,
    // since the file can grow after this test.
    if (static_cast<std::uint64_t>(st.st_size) > kKanbanReadLimit) return refusal("too large");
    auto bytes = read_open_file(f.fd, file, kKanbanReadLimit);
    if (!bytes) return std::move(bytes).take_error();
    // Taken from the requested path, not the resolved one, so a link keeps the name the caller
    // used. With `false`, `a\b.txt` is one name.
    auto name = last_name(requested, false);
    return json{{"name", name ? json(*name) : json(nullptr)},
                {"ok", true},
                {"text", sanitize_utf8(*bytes)}};
}

}  // namespace qv::hermes
