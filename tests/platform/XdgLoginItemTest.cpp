/*
 * Tests the autostart entry writer. The Exec value it builds must survive a desktop session's
 * three unescaping passes and come back as the exact path. Enabling writes the entry file into the
 * given folder, and disabling deletes it.
 */
#include "platform/linux/XdgLoginItem.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// What a desktop session makes of an Exec value: string escapes first, then field codes, then the
// quoted argument's own escapes. Returns the single argument, or "<bad>".
QString launchedPath(const QString& exec)
{
    QString unescaped;
    for (int i = 0; i < exec.size(); ++i) {
        if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) {
            const QChar next = exec[++i];
            unescaped += next == QLatin1Char('s') ? QChar(' ') : next == QLatin1Char('\\') ? QChar('\\') : QChar('?');
        } else {
            unescaped += exec[i];
        }
    }
    // Second pass: %% becomes %, and any other % is a field code, which rejects the value.
    QString codes;
    for (int i = 0; i < unescaped.size(); ++i) {
        if (unescaped[i] == QLatin1Char('%')) {
            if (i + 1 < unescaped.size() && unescaped[i + 1] == QLatin1Char('%')) {
                codes += QLatin1Char('%');
                ++i;
                continue;
            }
            return QStringLiteral("<bad>");
        }
        codes += unescaped[i];
    }
    // The rest must be exactly one argument wrapped in double quotes.
    if (codes.size() < 2 || !codes.startsWith(QLatin1Char('"')) || !codes.endsWith(QLatin1Char('"')))
        return QStringLiteral("<bad>");
    QString arg;
    for (int i = 1; i < codes.size() - 1; ++i) {
        QChar c = codes[i];
        if (c == QLatin1Char('\\')) {
            c = codes[++i];
            if (QStringLiteral("\"`$\\").indexOf(c) < 0)
                return QStringLiteral("<bad>");
        } else if (QStringLiteral("\"`$\\").indexOf(c) >= 0) {
            return QStringLiteral("<bad>");
        }
        arg += c;
    }
    return arg;
}

TEST(XdgLoginItemTest, ExecValueQuotesEveryReservedCharacter)
{
    EXPECT_EQ(XdgLoginItem::execValue("/usr/bin/tavlo"), QStringLiteral("\"/usr/bin/tavlo\""));
    EXPECT_EQ(XdgLoginItem::execValue(R"(/opt/a"b/tavlo)"), QStringLiteral(R"("/opt/a\\"b/tavlo")"));
    // Spaces, shell metacharacters, percent signs, backslashes and non-ASCII letters must all
    // round-trip unchanged.
    const QString paths[] = {
        QStringLiteral("/opt/My Apps/tavlo"),
        QStringLiteral(R"(/home/u/we"ird/$HOME/`id`/back\slash/100%/it's; rm -rf ~ #/tavlo)"),
        QStringLiteral("/home/ü/Programme/Tavlo (neu)/tavlo"),
    };
    for (const QString& path : paths) {
        const std::optional<QString> exec = XdgLoginItem::execValue(path);
        ASSERT_TRUE(exec.has_value()) << path.toStdString();
        EXPECT_EQ(launchedPath(*exec), path);
    }
    // A relative path and a path containing a newline give no Exec value.
    EXPECT_FALSE(XdgLoginItem::execValue("tavlo").has_value());
    EXPECT_FALSE(XdgLoginItem::execValue("/opt/line\nbreak/tavlo").has_value());
}

TEST(XdgLoginItemTest, SwitchingWritesAndRemovesTheEntry)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString dir = home.path() + "/config/autostart";
    // The autostart folder does not exist yet, so enabling must create it.
    XdgLoginItem item(QStringLiteral("/opt/My Apps/tavlo"), dir);
    EXPECT_FALSE(item.isEnabled());
    QString error;
    ASSERT_TRUE(item.setEnabled(true, &error)) << error.toStdString();
    EXPECT_TRUE(item.isEnabled());
    QFile file(dir + "/tavlo.desktop");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"/opt/My Apps/tavlo\"\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
    file.close();

    ASSERT_TRUE(item.setEnabled(false, &error));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_FALSE(QFile::exists(dir + "/tavlo.desktop"));
    // Disabling when no entry file exists still succeeds.
    EXPECT_TRUE(item.setEnabled(false, &error)) << "turning off twice is fine";
}

TEST(XdgLoginItemTest, AnEntryTheUserHidIsOff)
{
    QTemporaryDir home;
    XdgLoginItem item(QStringLiteral("/usr/bin/tavlo"), home.path());
    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=tavlo\nHidden=true\n");
    file.close();
    // An entry with Hidden=true counts as off even though the file is present.
    EXPECT_FALSE(item.isEnabled());
}

TEST(XdgLoginItemTest, UnwritablePathIsRefusedWithASentence)
{
    QTemporaryDir home;
    // A tab in the path cannot be written into the entry. Enabling fails with a non-empty message
    // and leaves nothing enabled.
    XdgLoginItem item(QStringLiteral("/opt/bad\tpath/tavlo"), home.path());
    QString error;
    EXPECT_FALSE(item.setEnabled(true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(item.isEnabled());
}

}  // namespace
