/*
 * Judges whether a stored history would come through the interface's repair whole, and puts
 * together the history a save hands over. A save makes three calls in order:
 * handed_chat_history_part until it answers a document, keep_partly_unreadable_chat_history before
 * the write, and note_chat_history_written after it. The last records the file's identity, which
 * lets the next save skip reading and checking the file. That record and the text collected so far
 * are shared by the whole process, each behind its own mutex, so only one handover in parts can be
 * under way at a time.
 */
#include "documents/chat_history.h"

#include <sys/stat.h>

#include <mutex>
#include <optional>

#include "core/json_io.h"
#include "core/text_util.h"

namespace qv {

namespace {

// A member that is absent or null reads as nothing; anything else must be a list.
bool list_or_nothing(const json& owner, const char* name, const json** list) {
    *list = nullptr;
    auto found = owner.find(name);
    if (found == owner.end() || found->is_null()) return true;
    if (!found->is_array()) return false;
    *list = &*found;
    return true;
}

// Any number passes, 0 included; a text id of blanks alone counts as no id.
bool readable_id(const json& entry) {
    if (!entry.is_object()) return false;
    auto id = entry.find("id");
    if (id == entry.end()) return false;
    if (id->is_number()) return true;
    return id->is_string() && !trim_unicode_view(id->get_ref<const std::string&>()).empty();
}

bool readable_part(const json& part) {
    if (part.is_string()) return true;
    if (!part.is_object()) return false;
    auto text = part.find("text");
    auto type = part.find("type");
    // A part without "type" is taken as text; {"type": "image", "text": "a"} is refused although
    // its text is readable.
    return text != part.end() && text->is_string() &&
           (type == part.end() || (type->is_string() && *type == "text"));
}

bool readable_message(const json& message) {
    if (!message.is_object()) return false;
    auto role = message.find("role");
    auto content = message.find("content");
    if (role == message.end() || !role->is_string() || content == message.end()) return false;
    if (content->is_string()) return true;
    if (!content->is_array()) return false;
    // An empty list passes, as it holds nothing to lose; one unreadable part makes the whole
    // message unreadable.
    for (const json& part : *content) {
        if (!readable_part(part)) return false;
    }
    return true;
}

bool readable_document(const json& doc) {
    if (doc.is_null()) return true;
    if (!doc.is_object()) return false;
    const json* channels = nullptr;
    if (!list_or_nothing(doc, "channels", &channels)) return false;
    // An absent list is walked as an empty one, so {} is readable; the first unreadable entry at
    // any level settles the answer for the whole document.
    for (const json& channel : channels ? *channels : json::array()) {
        if (!readable_id(channel)) return false;
        const json* sessions = nullptr;
        if (!list_or_nothing(channel, "sessions", &sessions)) return false;
        for (const json& session : sessions ? *sessions : json::array()) {
            if (!readable_id(session)) return false;
            const json* messages = nullptr;
            if (!list_or_nothing(session, "messages", &messages)) return false;
            for (const json& message : messages ? *messages : json::array()) {
                if (!readable_message(message)) return false;
            }
        }
    }
    return true;
}

// The file this process wrote last: while it is still there unchanged, it holds a document the
// interface made, and reading it again before each save would only cost time.
struct Written {
    // Device and inode tell a replaced file from the one written; size and modification time tell
    // one changed in place.
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
};
std::mutex written_mu;
std::optional<Written> written;

std::optional<Written> identity(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Written{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

bool same(const Written& a, const Written& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

}  // namespace

bool chat_history_fully_readable(std::string_view text) {
    if (!is_valid_utf8(text)) return false;
    auto doc = parse_utf8_json(text);
    return doc && readable_document(*doc);
}

Status keep_partly_unreadable_chat_history(const fs::path& path) {
    {
        // The lock covers only this comparison, not the reading and checking of the document
        // below.
        std::lock_guard lock(written_mu);
        auto now = identity(path);
        // Both identities must exist: before this process's first save nothing is recorded, so the
        // stored file is checked in full.
        if (written && now && same(*written, *now)) return {};
    }
    // A file that is no JSON at all is the write's own business (it keeps such a file aside
    // itself): kept here too, it would be kept twice.
    return keep_unreadable_aside(path, [](std::string_view bytes) {
        auto doc = parse_json_text(bytes);
        return !doc.ok() || readable_document(*doc);
    });
}

void note_chat_history_written(const fs::path& path) {
    std::lock_guard lock(written_mu);
    // Must follow the write: taken earlier, it would record the file about to be replaced, and the
    // next save would see a mismatch and read the whole document again. When the file cannot be
    // examined the record becomes empty, with the same effect.
    written = identity(path);
}

namespace {

Result<json> history_from_text(std::string_view text) {
    auto doc = parse_json_text(text);
    if (!doc) return make_error("the history is no JSON text: " + doc.error());
    if (!doc->is_object()) return make_error("the history is no JSON object");
    return doc;
}

// The parts of a text handed over so far (saves run one at a time on the command thread; the
// lock is for tests and any other caller).
std::mutex parts_mu;
std::string parts_text;
double parts_next = 0;

}  // namespace

Result<json> handed_chat_history(const json& handed) {
    if (!handed.is_string()) return handed;
    return history_from_text(handed.get_ref<const std::string&>());
}

Result<std::optional<json>> handed_chat_history_part(const json& handed, std::optional<double> part,
                                                     bool more) {
    std::lock_guard lock(parts_mu);
    // A whole handover also abandons parts collected before it, so a later part 1 cannot continue
    // them.
    if (!part) {
        parts_text.clear();
        parts_next = 0;
        auto doc = handed_chat_history(handed);
        if (!doc) return std::move(doc).take_error();
        return std::optional<json>(std::move(doc).value());
    }
    if (*part == 0) {
        parts_text.clear();
        parts_next = 0;
    }
    const auto drop = [](std::string text) -> Result<std::optional<json>> {
        // Swapping with an empty string gives the memory back, which clear() need not do; with the
        // counter at 0, only a new part 0 is accepted next.
        std::string().swap(parts_text);
        parts_next = 0;
        return make_error(std::move(text));
    };
    // Compared exactly, so a repeated, skipped, negative or fractional number fails: after parts 0
    // and 1 the counter is 2, and only 2 goes on.
    if (*part != parts_next) return drop("a part of the history came out of order");
    if (!handed.is_string()) return drop("a part of the history is no text");
    const auto& piece = handed.get_ref<const std::string&>();
    // Tested before appending, so the collected text never grows past the limit.
    if (parts_text.size() + piece.size() > kMaxDocumentBytes) {
        return drop("the history is larger than the largest document");
    }
    parts_text += piece;
    parts_next += 1;
    if (more) return std::optional<json>();
    std::string text;
    // Taken out before parsing, so the shared text is empty for the next handover even when this
    // one turns out to be no JSON object.
    text.swap(parts_text);
    parts_next = 0;
    auto doc = history_from_text(text);
    if (!doc) return std::move(doc).take_error();
    return std::optional<json>(std::move(doc).value());
}

}  // namespace qv
