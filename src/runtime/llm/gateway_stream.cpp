#include "runtime/llm/gateway_stream.h"

#include <array>
#include <optional>

#include "core/json_io.h"
#include "core/text_util.h"

namespace qv::llm {

namespace {

using json = nlohmann::json;

// The value under a path of member names, where "0" on an array is its first element (a
// JSON pointer's rule); null when the path leads nowhere.
const json* at_path(const json& value, std::initializer_list<std::string_view> path) {
    const json* at = &value;
    for (std::string_view step : path) {
        if (at->is_object()) {
            auto found = at->find(std::string(step));
            if (found == at->end()) return nullptr;
            at = &*found;
        } else if (at->is_array() && step == "0" && !at->empty()) {
            at = &(*at)[0];
        } else {
            return nullptr;
        }
    }
    return at;
}

// The text of a string member, none for a missing member or one of another type.
const std::string* string_member(const json* source, std::string_view name) {
    if (source == nullptr || !source->is_object()) return nullptr;
    auto found = source->find(std::string(name));
    return found != source->end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                        : nullptr;
}

// "/error/message" when it is a string, else a string member "error" of the top level.
const std::string* error_message(const json& value) {
    const json* message = at_path(value, {"error", "message"});
    if (message != nullptr && message->is_string()) return message->get_ptr<const std::string*>();
    return string_member(&value, "error");
}

std::optional<json> parse_payload(std::string_view text) {
    return parse_utf8_json(text);
}

void accumulate(const json& value, std::string& content, std::string& thinking) {
    const std::array<const json*, 3> sources = {at_path(value, {"choices", "0", "delta"}),
                                                at_path(value, {"choices", "0", "message"}),
                                                &value};
    for (const json* source : sources) {
        if (const std::string* text = string_member(source, "content")) content += *text;
        for (std::string_view name : {"reasoning_content", "reasoning", "thinking"}) {
            if (const std::string* text = string_member(source, name)) thinking += *text;
        }
    }
    const std::string* error = error_message(value);
    if (error != nullptr && !error->empty() && content.empty() && thinking.empty()) {
        thinking += *error;
    }
}

// The end mark of an answer: "[DONE]", or a chunk with a choice that says why it finished.
bool marks_end(std::string_view trimmed, const std::optional<json>& value) {
    if (trimmed == "[DONE]") return true;
    if (!value || !value->is_object()) return false;
    auto choices = value->find("choices");
    if (choices == value->end() || !choices->is_array()) return false;
    for (const json& choice : *choices) {
        if (!choice.is_object()) continue;
        auto reason = choice.find("finish_reason");
        if (reason != choice.end() && reason->is_string() &&
            !reason->get_ref<const std::string&>().empty()) {
            return true;
        }
    }
    return false;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

void parse_stream_data_line(std::string_view payload, std::string& content, std::string& thinking) {
    const std::string_view trimmed = trim_unicode_view(payload);
    if (trimmed.empty() || trimmed == "[DONE]") return;
    if (auto value = parse_payload(trimmed)) accumulate(*value, content, thinking);
}

GatewayStreamReader::GatewayStreamReader(Emit emit, std::uint16_t status,
                                         std::shared_ptr<ChatCancelToken> token)
    : emit_(std::move(emit)), status_(status), token_(std::move(token)) {}

bool GatewayStreamReader::cancel_seen() {
    if (!token_ || !token_->cancelled()) return false;
    cancel();
    return true;
}

void GatewayStreamReader::finish(StreamOutcome outcome, json event) {
    if (outcome_ != StreamOutcome::Reading) return;
    outcome_ = outcome;
    line_buffer_.clear();
    emit_(event);
}

void GatewayStreamReader::cancel() {
    finish(StreamOutcome::Cancelled, json{{"cancelled", true}, {"done", true}});
}

void GatewayStreamReader::fail(std::string_view error) {
    if (outcome_ != StreamOutcome::Reading || cancel_seen()) return;
    error_ = std::string(error);
    finish(StreamOutcome::ReadError, json{{"done", true}, {"error", error_}});
}

bool GatewayStreamReader::feed(std::string_view piece) {
    if (outcome_ != StreamOutcome::Reading) return false;
    if (cancel_seen()) return false;
    if (status_ >= 400 && error_body_.size() < kMaxErrorBodyBytes) {
        error_body_.append(piece.substr(0, kMaxErrorBodyBytes - error_body_.size()));
    }
    line_buffer_.append(piece);
    // A line feed never occurs inside a multi-byte character, so lines are cut on the raw bytes
    // and each decoded whole: the same text as decoding the body as one stream.
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = line_buffer_.find('\n', scanned_);
        if (nl == std::string::npos) break;
        if (nl - start > kMaxStreamLineBytes) {
            fail(kStreamLineTooLong);
            return false;
        }
        handle_line(std::string_view(line_buffer_).substr(start, nl - start));
        if (outcome_ != StreamOutcome::Reading) return false;
        start = scanned_ = nl + 1;
    }
    line_buffer_.erase(0, start);
    scanned_ = line_buffer_.size();
    if (line_buffer_.size() > kMaxStreamLineBytes) {
        fail(kStreamLineTooLong);
        return false;
    }
    return true;
}

void GatewayStreamReader::end() {
    if (outcome_ != StreamOutcome::Reading) return;
    const std::string rest = sanitize_utf8(line_buffer_);
    if (!trim_unicode_view(rest).empty() && starts_with(rest, "data:")) {
        data_line(trim_unicode_start_view(std::string_view(rest).substr(5)), false);
    }
    if (status_ < 400 && !complete_) {
        fail(kStreamEndedEarly);
        return;
    }
    finish(StreamOutcome::Ended, json{{"done", true}, {"status", status_}});
}

std::string GatewayStreamReader::gateway_error() const {
    if (status_ < 400) return {};
    auto value = parse_payload(trim_unicode_view(sanitize_utf8(error_body_)));
    if (!value) return {};
    const std::string* message = error_message(*value);
    return message != nullptr ? trim_unicode(*message) : std::string();
}

void GatewayStreamReader::handle_line(std::string_view raw) {
    // A valid line (nearly every one) is read where it lies; only a broken one is decoded.
    std::string decoded;
    std::string_view line = raw;
    if (!is_valid_utf8(raw)) line = decoded = sanitize_utf8(raw);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
        sse_event_.clear();
    } else if (line.front() == ':') {
        // a comment
    } else if (starts_with(line, "event:")) {
        sse_event_ = trim_unicode(line.substr(6));
    } else if (starts_with(line, "data:")) {
        data_line(trim_unicode_start_view(line.substr(5)), true);
    }
}

void GatewayStreamReader::data_line(std::string_view payload, bool with_error_event) {
    const std::string_view trimmed = trim_unicode_view(payload);
    std::optional<json> value;
    if (!trimmed.empty() && trimmed != "[DONE]") value = parse_payload(trimmed);
    if (value) accumulate(*value, content_, thinking_);
    if (marks_end(trimmed, value)) complete_ = true;
    if (with_error_event) {
        // The error test parses the payload as it stands; only blanks JSON itself allows may
        // differ from the trimmed text the accumulation parsed.
        if (value &&
            payload.substr(trimmed.size()).find_first_not_of(" \t\r\n") != std::string_view::npos) {
            value = parse_payload(payload);
        }
        if (value) {
            const std::string* message = error_message(*value);
            if (message != nullptr && !trim_unicode_view(*message).empty()) {
                emit_(json{{"error", *message}});
            }
        }
    }
    emit_(json{{"data", std::string(payload)}, {"event", sse_event_}});
}

}  // namespace qv::llm
