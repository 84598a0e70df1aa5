#pragma once
// Asking the user before a sensitive action (saving, showing or deleting a secret, overwriting a
// persona file): a native Yes/No question outside the web page, No by default. A question that
// cannot be shown counts as No; nothing in the program answers a question by itself.

#include <memory>
#include <string>
#include <string_view>

namespace qv::platform {

class Confirmer {
  public:
    virtual ~Confirmer() = default;
    // True only when the user chose Yes for this action kind ("soul", "write", "reveal",
    // "delete"; any other kind asks the general question).
    virtual bool confirm(std::string_view kind) = 0;
};

// The question for an action kind: the Chinese line, an empty line, the English line. Kinds are
// matched exactly, letter case included.
inline std::string confirmation_text(std::string_view kind) {
    if (kind == "soul") return "覆寫 SOUL.md？\n\nOverwrite SOUL.md?";
    if (kind == "write") {
        return "將 API 金鑰寫入系統鑰匙圈？\n\n"
               "Save this API key to the system keyring?";
    }
    if (kind == "reveal") return "顯示完整 API 金鑰？\n\nShow the full API key?";
    if (kind == "delete") return "刪除此 API 金鑰？\n\nDelete this API key?";
    return "允許此敏感操作？\n\nAllow this sensitive action?";
}

inline constexpr const char* kConfirmationTitle = "Quorvinelda";

// Asks through the given confirmer; without one the answer is No.
inline bool confirm_sensitive_action(Confirmer* confirmer, std::string_view kind) {
    return confirmer != nullptr && confirmer->confirm(kind);
}

// The GTK dialog: a warning message box with Yes and No, No as the default, transient for the
// main window, shown on the GTK thread while the calling thread waits. The GTK main loop must be
// running (or the caller must be on the GTK thread) for the question to be seen.
std::unique_ptr<Confirmer> make_gtk_confirmer();

}  // namespace qv::platform
