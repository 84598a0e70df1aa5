/*
 * Builds installed skins and characters in a temporary home and checks the JSON that the loaders
 * return for them. An expected problem, such as a bad id or a pack that is not there, comes back
 * as a document with ok set to false; a skin document that cannot be parsed is a failed Result
 * instead. The last test checks on its own how one frame reference is resolved to a path.
 */
#include <gtest/gtest.h>

#include "cloud/packs.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace qv::cloud {
namespace {

class PackLoad : public test::TempHome {
  protected:
    fs::path skin(const std::string& id) { return data_dir() / "skins" / id; }
    fs::path character(const std::string& id) { return data_dir() / "characters" / id; }
};

// The id is trimmed and lower-cased before the folder is looked up. current.json wins although it
// lies one folder deeper than manifest.json, and dir is the folder of the document that was
// chosen.
TEST_F(PackLoad, SkinDocumentFoundAnywhereCurrentJsonFirst) {
    write(skin("forest") / "meta.json", R"({"version": "1.2"})");
    write(skin("forest") / "current" / "manifest.json", R"({"m": 1})");
    write(skin("forest") / "current" / "theme" / "current.json", R"({"name": "Forest"})");
    auto r = load_installed_skin(" Forest ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, (json{{"ok", true},
                        {"version", "1.2"},
                        {"dir", (skin("forest") / "current" / "theme").string()},
                        {"skin", {{"name", "Forest"}}}}));

    write(skin("plain") / "current" / "manifest.json", R"({"m": 1})");
    auto manifest = load_installed_skin("plain");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->at("version"), "");  // no meta.json
    EXPECT_EQ(manifest->at("skin"), (json{{"m", 1}}));

    // value_or turns a failed Result into an empty value, so the comparison fails cleanly instead
    // of reading a value that is not there.
    EXPECT_EQ(load_installed_skin("a-b").value_or({}),
              (json{{"ok", false}, {"error", "invalid_skin_id"}}));
    EXPECT_EQ(load_installed_skin("none").value_or({}),
              (json{{"ok", false}, {"error", "not_installed"}}));
    write(skin("broken") / "current" / "current.json", "{not json");
    EXPECT_FALSE(load_installed_skin("broken"));
}

// The manifest's idle list is returned as idle_breathing, with the backslash turned into a slash
// and the number dropped. No walk_east reference is usable, so that clip is filled from the folder
// of the same name.
TEST_F(PackLoad, CharacterClipsFromManifestThenFolders) {
    const fs::path cur = character("cat") / "current";
    write(cur / "pack" / "manifest.json", R"({"clips": {
        "idle": ["idle/a.png", "idle\\b.png", 7],
        "walk_east": ["../outside.png", "/etc/passwd", "missing.png"],
        "walk_west": ["w.png"]}})");
    write(cur / "pack" / "idle" / "a.png", "");
    write(cur / "pack" / "idle" / "b.png", "");
    write(cur / "pack" / "w.png", "");
    for (const char* name :
         {"frame_1.png", "frame_10.png", "frame_2.PNG", "x.WEBP", "y.jpg", "z.gif"}) {
        // Only PNG and WebP files count, in either letter case. They are sorted as plain text, so
        // frame_10 comes before frame_2.
        write(cur / "pack" / "walk_east" / name, "");
    }
    // A folder with an image's name must not be listed as a frame.
    fs::create_directories(cur / "pack" / "walk_east" / "sub.png");
    const std::string frames = (cur / "pack").string();
    EXPECT_EQ(load_character_pack("cat"),
              (json{{"ok", true},
                    {"version", ""},
                    {"dir", frames},
                    {"clips",
                     {{"idle_breathing", {frames + "/idle/a.png", frames + "/idle/b.png"}},
                      {"walk_east",
                       {frames + "/walk_east/frame_1.png", frames + "/walk_east/frame_10.png",
                        frames + "/walk_east/frame_2.PNG", frames + "/walk_east/x.WEBP"}},
                      {"walk_west", {frames + "/w.png"}}}}}));

    // Two clips without walk_west are not enough.
    write(character("half") / "current" / "idle" / "1.png", "");
    write(character("half") / "current" / "walk_east" / "1.png", "");
    EXPECT_EQ(load_character_pack("half"), (json{{"ok", false}, {"error", "incomplete_clips"}}));
    fs::create_directories(character("empty"));
    EXPECT_EQ(load_character_pack("empty"), (json{{"ok", false}, {"error", "not_installed"}}));
    EXPECT_EQ(load_character_pack("a-b"), (json{{"ok", false}, {"error", "invalid_character_id"}}));
}

TEST(PackFrames, References) {
    test::TempDir tmp;
    std::ofstream(tmp.path / "f.png") << "";
    EXPECT_EQ(resolve_frame_path(tmp.path, "f.png"), tmp.path.string() + "/f.png");
    // a/../f.png is refused although it would fold back to the existing f.png: a parent step is
    // not resolved here.
    for (const char* bad : {"", "../f.png", "a/../f.png", "/f.png", "C:f.png", "missing.png"}) {
        EXPECT_EQ(resolve_frame_path(tmp.path, bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace qv::cloud
