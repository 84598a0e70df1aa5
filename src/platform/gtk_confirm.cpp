/*
 * Puts a yes/no question to the user in a GTK dialog and hands the answer back to the caller. On
 * the GTK thread the dialog runs in a nested loop. From another thread the dialog is queued for
 * the GTK thread, and the caller waits on a Question that both sides share. A missing display, a
 * closed dialog and a wait that runs out all count as No.
 */
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/confirm.h"
#include "platform/shell.h"

namespace qv::platform {

namespace {

using namespace std::chrono_literals;

// A question nobody answers must not hold the command thread for ever: after this long it is
// closed and counts as No.
constexpr auto kAnswerWait = 5min;

// The program's main window: the visible top-level window with the program's title.
GtkWindow* main_window() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node != nullptr && found == nullptr; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        const char* title = gtk_window_get_title(window);
        // The dialogs made below carry this same title, so the title alone would not single out
        // the main window.
        if (!GTK_IS_DIALOG(window) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
            gtk_widget_get_visible(GTK_WIDGET(window)) && title != nullptr &&
            std::strcmp(title, kConfirmationTitle) == 0) {
            found = window;
        }
    }
    // Frees the list only; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
}

GtkWidget* new_dialog(std::string_view kind) {
    std::string text = confirmation_text(kind);
    // The text goes in as an argument of "%s", so a percent sign in it is not taken for a format.
    // With no main window found, the dialog has no parent.
    GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_YES_NO, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), kConfirmationTitle);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    return dialog;
}

void focus_no(GtkWidget* dialog) {
    GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    if (no != nullptr) gtk_widget_grab_focus(no);
}

// One question in flight between the asking thread and the GTK thread.
struct Question {
    // Guards the answer, the dialog pointer and the abandoned flag, which both threads use.
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<bool> answer;
    GtkWidget* dialog = nullptr;  // while shown
    bool abandoned = false;       // the asking thread stopped waiting

    // The first answer stands, and a later one does not change it. Clearing the pointer keeps the
    // timeout path in confirm() from touching a destroyed dialog.
    void settle(bool yes) {
        std::lock_guard lock(mutex);
        if (!answer) answer = yes;
        dialog = nullptr;
        answered.notify_all();
    }
};

using QuestionRef = std::shared_ptr<Question>;

// Any response but Yes, closing the window included, settles as No. The question is settled before
// the widget is destroyed, so its pointer does not outlive the dialog.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
    (*static_cast<QuestionRef*>(data))->settle(response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs on the GTK thread: shows the dialog without blocking the main loop.
void show_question(const QuestionRef& question, const std::string& kind) {
    // Settling at once wakes the asking thread, which would otherwise wait the full five minutes.
    if (gdk_display_get_default() == nullptr) {
        question->settle(false);
        return;
    }
    GtkWidget* dialog = nullptr;
    {
        std::lock_guard lock(question->mutex);
        // The flag is read and the dialog recorded under one lock. Either the timeout is seen here
        // and no dialog appears, or confirm() finds the dialog and has it closed.
        if (question->abandoned) return;
        dialog = new_dialog(kind);
        question->dialog = dialog;
    }
    // The signal handler owns a heap copy of the shared pointer, released when the handler goes
    // with the dialog. The question therefore stays alive even if confirm() has already returned.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response),
        std::make_unique<QuestionRef>(question).release(),
        [](gpointer data, GClosure*) {
            std::unique_ptr<QuestionRef>(static_cast<QuestionRef*>(data));
        },
        GConnectFlags{});
    gtk_widget_show_all(dialog);
    focus_no(dialog);
}

class GtkConfirmer final : public Confirmer {
  public:
    bool confirm(std::string_view kind) override {
        // Waiting on this thread would block the very loop that has to show the dialog.
        if (g_main_context_is_owner(g_main_context_default())) return ask_here(kind);
        auto question = std::make_shared<Question>();
        // `kind` is copied into a string because the queued job may run after confirm() has
        // returned, when the view may no longer be valid.
        run_on_main_thread([question, kind = std::string(kind)] { show_question(question, kind); });
        std::unique_lock lock(question->mutex);
        // Testing the answer itself covers both a spurious wake-up and an answer that came before
        // the wait began.
        if (question->answered.wait_for(lock, kAnswerWait,
                                        [&] { return question->answer.has_value(); })) {
            return *question->answer;
        }
        question->abandoned = true;
        if (question->dialog != nullptr) {
            // From this thread the job is queued, not run on the spot, so it can take the mutex
            // that is still held here.
            run_on_main_thread([question] {
                GtkWidget* dialog = nullptr;
                {
                    std::lock_guard inner(question->mutex);
                    dialog = question->dialog;
                }
                // The response runs on_response(), which locks the same mutex in settle(). The
                // inner lock has to be released by now, or this thread would deadlock.
                if (dialog != nullptr) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
            });
        }
        return false;
    }

  private:
    // Already on the GTK thread: a nested loop keeps the window drawing while the user answers.
    static bool ask_here(std::string_view kind) {
        if (gdk_display_get_default() == nullptr) return false;
        GtkWidget* dialog = new_dialog(kind);
        gtk_widget_show_all(dialog);
        focus_no(dialog);
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        return response == GTK_RESPONSE_YES;
    }
};

}  // namespace

std::unique_ptr<Confirmer> make_gtk_confirmer() {
    return std::make_unique<GtkConfirmer>();
}

}  // namespace qv::platform
