// The one-copy identity: the default data folder keeps the plain application id, any other
// folder gets a valid id of its own that stays the same for the same folder.

#include "app/instance_identity.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using qv::instance_app_id;

TEST(InstanceIdentity, PlainIdForTheDefaultFolderAndAValidOwnIdForEveryOther) {
    const fs::path home = "/home/ann";
    EXPECT_EQ(instance_app_id(home / ".config/com.quorvinelda.desktop", home),
              "com.quorvinelda.desktop");
    EXPECT_EQ(instance_app_id("/home/ann/.config/./com.quorvinelda.desktop/", home),
              "com.quorvinelda.desktop");

    const fs::path others[] = {"/home/ann/roaming/com.quorvinelda.desktop",
                               "/tmp/qv-e2e-1/roaming/com.quorvinelda.desktop",
                               "/tmp/qv-e2e-2/roaming/com.quorvinelda.desktop",
                               "/home/bob/.config/com.quorvinelda.desktop"};
    std::set<std::string> ids;
    for (const auto& folder : others) {
        const std::string id = instance_app_id(folder, home);
        EXPECT_TRUE(id.starts_with("com.quorvinelda.desktop.f")) << id;
        EXPECT_EQ(id.size(), std::string("com.quorvinelda.desktop.f").size() + 16) << id;
        EXPECT_TRUE(g_application_id_is_valid(id.c_str())) << id;
        EXPECT_EQ(instance_app_id(folder.string() + "/", home), id);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), std::size(others));
    // Without a home every folder counts as another one.
    EXPECT_NE(instance_app_id(home / ".config/com.quorvinelda.desktop", std::nullopt),
              "com.quorvinelda.desktop");
}
