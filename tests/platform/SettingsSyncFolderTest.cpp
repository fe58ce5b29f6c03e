/*
 * Checks how the sync folder wrapper picks a computer name from machine-info text and a host name,
 * and how its root follows the stored folder setting.
 */
#include "TestSupport.h"
#include "platform/linux/SettingsSyncFolder.h"

#include <gtest/gtest.h>

namespace {

// The pretty name is taken with double or single quotes removed and backslash escapes undone. An
// empty or missing pretty name falls back to the host name. An empty host or "localhost" gives the
// fixed fallback name.
TEST(SettingsSyncFolder, ComputerNameComesFromThePrettyHostNameThenTheHostName)
{
    const struct {
        const char* machineInfo;
        const char* host;
        const char* name;
    } cases[] = {
        {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"Anna's Laptop\"\n", "anna-tp", "Anna's Laptop"},
        {"PRETTY_HOSTNAME='Desk \"2\"'\n", "desk", "Desk \"2\""},
        {"PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "h", "Say \"hi\""},
        {"PRETTY_HOSTNAME=Plain\n", "h", "Plain"},
        {"PRETTY_HOSTNAME=\n", "anna-tp", "anna-tp"},
        {"", "anna-tp", "anna-tp"},
        {"", "", "This computer"},
        {"", "localhost", "This computer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsSyncFolder::computerName(c.machineInfo, QString::fromUtf8(c.host)), QString::fromUtf8(c.name))
            << c.machineInfo;
}

TEST(SettingsSyncFolder, TheRootIsTheChosenFolder)
{
    ScopedTestEnv env;
    // This instance is built before the setting changes and still sees each new value, so root()
    // reads the setting on every call.
    SettingsSyncFolder chosen;
    EXPECT_FALSE(chosen.root());
    env.settings.set(QStringLiteral("sync.folder"), QStringLiteral("relative/path"));
    EXPECT_FALSE(chosen.root());
    // An absolute path is kept without its trailing slash; a relative one gives no root.
    env.settings.set(QStringLiteral("sync.folder"), QStringLiteral("/media/share/Nextcloud/"));
    EXPECT_EQ(chosen.root(), QStringLiteral("/media/share/Nextcloud"));  // whether or not it exists
    // A folder passed to the constructor is used as the root instead of the setting.
    EXPECT_EQ(SettingsSyncFolder(QStringLiteral("/srv/sync")).root(), QStringLiteral("/srv/sync"));
    EXPECT_FALSE(chosen.computerName().isEmpty());
}

}  // namespace
