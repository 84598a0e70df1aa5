// The native confirmation dialog, driven on a real display (Xvfb under CTest): the question's
// text, title, icon and owner, No as the answer of the focused default button, Yes only when
// chosen, and a dialog closed by the window manager counting as No. Skipped unless QV_GUI_TESTS=1.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/confirm.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::confirmation_text;

// Needs no display, so it stays outside the GtkConfirm fixture and runs even where the dialog
// tests are skipped.
TEST(ConfirmationText, KindsAreMatchedExactly) {
    EXPECT_EQ(confirmation_text("write"),
              "將 API 金鑰寫入系統鑰匙圈？\n\nSave this API key to the system keyring?");
    EXPECT_EQ(confirmation_text("reveal"), "顯示完整 API 金鑰？\n\nShow the full API key?");
    EXPECT_EQ(confirmation_text("delete"), "刪除此 API 金鑰？\n\nDelete this API key?");
    EXPECT_EQ(confirmation_text("soul"), "覆寫 SOUL.md？\n\nOverwrite SOUL.md?");
    // A capital, a trailing blank, nothing at all and a longer word each miss the exact match, so
    // an unknown kind still gets a question, in general terms.
    for (const char* other : {"Soul", "write ", "", "reveals"}) {
        EXPECT_EQ(confirmation_text(other), "允許此敏感操作？\n\nAllow this sensitive action?");
    }
    // With nobody to ask, the answer must be No; a null confirmer may not let the action through.
    EXPECT_FALSE(qv::platform::confirm_sensitive_action(nullptr, "write"));
}

class GtkConfirm : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only under the Xvfb test entry, never on the desktop of whoever runs the tests.
        const char* gui = std::getenv("QV_GUI_TESTS");
        // A skip in SetUp keeps the test body from running, but TearDown still runs. main_ is then
        // null, which is why TearDown tests it.
        if (gui == nullptr || std::string(gui) != "1") GTEST_SKIP() << "runs under Xvfb";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
        main_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(main_), "Quorvinelda");
        gtk_widget_show(main_);
        // No window is passed here, yet the dialog is expected to be transient for main_, so the
        // main window has to exist before anything is asked.
        confirmer_ = qv::platform::make_gtk_confirmer();
    }
    void TearDown() override {
        if (main_ != nullptr) gtk_widget_destroy(main_);
    }

    // Runs the main loop until a message dialog is shown, or for at most ten seconds.
    static GtkMessageDialog* wait_for_dialog() {
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            // FALSE makes each turn return at once when nothing is pending. A blocking turn could
            // outlast the deadline checked by the outer loop.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (GtkMessageDialog* d = shown_dialog()) return d;
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }
    static GtkMessageDialog* shown_dialog() {
        GtkMessageDialog* found = nullptr;
        GList* windows = gtk_window_list_toplevels();
        for (GList* n = windows; n != nullptr; n = n->next) {
            // Hidden dialogs are passed over, so one that was answered but still exists is not
            // taken for the next question.
            if (GTK_IS_MESSAGE_DIALOG(n->data) && gtk_widget_get_visible(GTK_WIDGET(n->data))) {
                found = GTK_MESSAGE_DIALOG(n->data);
            }
        }
        // The list belongs to the caller but the windows in it do not, so the nodes are freed and
        // the widgets left alone.
        g_list_free(windows);
        return found;
    }
    // Asks from another thread, as a command does, and lets `answer` act on the dialog.
    template <class F>
    int ask(const char* kind, F answer) {
        // -1 means no answer yet, 0 is No and 1 is Yes. It is atomic because the asking thread
        // writes it while this one polls.
        std::atomic<int> result{-1};
        std::thread asker([&] { result = confirmer_->confirm(kind) ? 1 : 0; });
        GtkMessageDialog* dialog = wait_for_dialog();
        // EXPECT rather than ASSERT: returning here would destroy a thread that is still joinable,
        // which ends the whole program.
        EXPECT_NE(dialog, nullptr);
        if (dialog != nullptr) answer(dialog);
        auto until = std::chrono::steady_clock::now() + 10s;
        // The loop must keep turning after the answer, because gtk_window_close() sends its delete
        // event later, from the main loop.
        while (result == -1 && std::chrono::steady_clock::now() < until) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            std::this_thread::sleep_for(5ms);
        }
        // The thread's lambda refers to locals of this call, so it has to end before they do.
        asker.join();
        return result;
    }

    GtkWidget* main_ = nullptr;
    std::unique_ptr<qv::platform::Confirmer> confirmer_;
};

std::string text_of(GtkMessageDialog* dialog) {
    gchar* text = nullptr;
    // g_object_get() hands out a fresh copy of a string property, so the text is copied into the
    // result and then freed.
    g_object_get(dialog, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

TEST_F(GtkConfirm, TheFocusedDefaultButtonAnswersNo) {
    int answer = ask("write", [&](GtkMessageDialog* dialog) {
        EXPECT_EQ(text_of(dialog), confirmation_text("write"));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Quorvinelda");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(main_));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        GtkMessageType type{};
        g_object_get(dialog, "message-type", &type, nullptr);
        EXPECT_EQ(type, GTK_MESSAGE_WARNING);
        GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
        // ASSERT leaves just this lambda, not the test; ask() goes on to wait for the result.
        ASSERT_NE(no, nullptr);
        ASSERT_NE(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES),
                  nullptr);
        // Focus and default are separate in GTK: the focused widget gets the keys first, the
        // default one is what Enter falls back on. Both must be No.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), no);
        EXPECT_TRUE(gtk_widget_has_default(no));
        gtk_widget_activate(gtk_window_get_focus(GTK_WINDOW(dialog)));  // what Enter does
    });
    EXPECT_EQ(answer, 0);
}

TEST_F(GtkConfirm, YesOnlyWhenChosen) {
    EXPECT_EQ(
        ask("delete",
            [](GtkMessageDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_YES); }),
        1);
    EXPECT_EQ(ask("Soul",
                  [](GtkMessageDialog* d) {
                      // "Soul" and "other" both match no kind, so both give the general question.
                      EXPECT_EQ(text_of(d), confirmation_text("other"));
                      // Closing yields neither the Yes nor the No response, and must still come
                      // back as 0.
                      gtk_window_close(GTK_WINDOW(d));
                  }),
              0);
}

TEST_F(GtkConfirm, AskingOnTheGtkThreadItselfWorks) {
    // Set up before confirm(), which blocks this thread. The timeout can then fire only inside the
    // loop that confirm() runs while it waits: it retries every 20 ms until the dialog is visible,
    // answers Yes and removes itself.
    g_timeout_add(
        20,
        [](gpointer) -> gboolean {
            GtkMessageDialog* d = shown_dialog();
            if (d == nullptr) return G_SOURCE_CONTINUE;
            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
            return G_SOURCE_REMOVE;
        },
        nullptr);
    GMainContext* context = g_main_context_default();
    // Owning the default context marks this thread as the one that runs GTK's loop, the situation
    // under test. The release below pairs with it.
    ASSERT_TRUE(g_main_context_acquire(context));
    bool answer = confirmer_->confirm("reveal");
    g_main_context_release(context);
    EXPECT_TRUE(answer);
}

}  // namespace
