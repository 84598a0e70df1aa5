#include "documents/documents.h"

#include <functional>
#include <optional>
#include <vector>

#include "core/json_io.h"
#include "documents/app_data.h"
#include "documents/chat_history.h"
#include "documents/cloud_config.h"
#include "documents/first_run.h"
#include "documents/install_id.h"
#include "documents/runtime_home.h"
#include "documents/session.h"
#include "platform/heap.h"

namespace qv {

namespace {

using Reply = Result<json>;

Reply done(Status status) {
    if (!status) return std::move(status).take_error();
    return json(nullptr);
}

Reply text_reply(Result<std::string> text) {
    if (!text) return std::move(text).take_error();
    return json(std::move(text).value());
}

// What a save of one document does around the write: `document` reads what the page handed over
// (by default the argument is the document; none: nothing to write yet), `before` may keep the
// stored file aside (an error stops the save), `after` learns that the file was written.
struct SaveHooks {
    std::function<Result<std::optional<json>>(const BoundArgs&)> document;
    std::function<Status(const fs::path&)> before;
    std::function<void(const fs::path&)> after;
};

// A document the native side stores as handed over and reads back with {} for any failure.
void add_plain_document(CommandBodies& bodies, const char* load, const char* save, const char* key,
                        std::function<fs::path()> path, SaveHooks hooks = {}) {
    bodies.add(load, [path](CommandContext&, const BoundArgs&) -> Reply {
        return read_json_value(path());
    });
    bodies.add(save,
               [path, key = std::string(key), save = std::string(save), hooks](
                   CommandContext&, const BoundArgs& args) -> Reply {
                   const fs::path file = path();
                   std::optional<json> read;
                   if (hooks.document) {
                       auto handed = hooks.document(args);
                       if (!handed) return make_error(save + ": " + handed.error());
                       if (!*handed) return json(nullptr);
                       read = std::move(**handed);
                   }
                   const json& doc = read ? *read : args.value(key);
                   if (hooks.before) {
                       auto kept = hooks.before(file);
                       if (!kept) return make_error(save + ": " + kept.error());
                   }
                   auto written = write_json_file(file, doc);
                   if (!written) return make_error(save + ": " + written.error());
                   read.reset();  // what `after` does may count on the document's memory freed
                   if (hooks.after) hooks.after(file);
                   return json(nullptr);
               });
}

}  // namespace

void register_document_commands(CommandBodies& bodies) {
    add_plain_document(bodies, "load_settings", "save_settings", "settings", settings_path);
    add_plain_document(
        bodies, "load_chat_history", "save_chat_history", "history", chat_history_path,
        {[](const BoundArgs& args) {
             return handed_chat_history_part(args.value("history"), args.opt_number("part"),
                                             args.opt_bool("more").value_or(false));
         },
         keep_partly_unreadable_chat_history,
         [](const fs::path& file) {
             note_chat_history_written(file);
             // Reading and writing a long history leaves its freed heap behind.
             platform::return_freed_heap();
         }});
    add_plain_document(bodies, "load_task_skill_meta", "save_task_skill_meta", "meta",
                       task_skill_meta_path);
    add_plain_document(bodies, "load_setup_state", "save_setup_state", "state", setup_state_path);

    bodies.add(
        "load_session",
        [](CommandContext&, const BoundArgs&) -> Reply {
            return load_session(platform::system_secret_service());
        },
        order::on({order::kKeyring}));
    bodies.add(
        "save_session",
        [](CommandContext&, const BoundArgs& args) -> Reply {
            return done(save_session(platform::system_secret_service(), args.value("session")));
        },
        order::on({order::kKeyring}));
    bodies.add(
        "clear_session",
        [](CommandContext&, const BoundArgs&) -> Reply { return done(clear_session()); },
        order::on({order::kKeyring}));

    bodies.add("ensure_install_id", [](CommandContext&, const BoundArgs&) -> Reply {
        return text_reply(ensure_install_id());
    });
    bodies.add("replace_install_id", [](CommandContext&, const BoundArgs& args) -> Reply {
        return text_reply(replace_install_id(args.text("installId")));
    });

    bodies.add("load_cloud_config",
               [](CommandContext&, const BoundArgs&) -> Reply { return load_cloud_config(); });
    bodies.add("save_cloud_config", [](CommandContext&, const BoundArgs& args) -> Reply {
        return done(
            save_cloud_config(args.text("supabaseUrl"), args.text("supabasePublishableKey")));
    });

    bodies.add("needs_first_run",
               [](CommandContext&, const BoundArgs&) -> Reply { return json(needs_first_run()); });
}

void remove_stale_document_temp_files() {
    constexpr int kDepth = 8;
    const fs::path data = app_data_dir();
    const fs::path home = hermes_home();
    for (const fs::path& folder : {data, local_app_dir(), home}) remove_stale_temp_files(folder);
    // The folders below that the program writes into: packs, appearances, the agents' own
    // folders and staged attachments in the data folder; in the runtime home and in each profile
    // the launchers and the memory files (never what the runtime keeps there, such as an agent's
    // workspace).
    for (const char* sub : {"skins", "characters", "appearances", "agents", "chat-attachments"}) {
        remove_stale_temp_files_below(data / sub, kDepth);
    }
    std::vector<fs::path> agent_folders{home};
    std::error_code ec;
    for (fs::directory_iterator it(home / "profiles", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec) && !it->is_symlink(type_ec))
            agent_folders.push_back(it->path());
    }
    for (const fs::path& agent : agent_folders) {
        if (agent != home) remove_stale_temp_files(agent);
        for (const char* sub : {"gateway-service", "memories"})
            remove_stale_temp_files(agent / sub);
    }
}

}  // namespace qv
