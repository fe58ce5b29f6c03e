#include "platform/linux/XdgLoginItem.h"

#include "base/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const QString kEntryName = QStringLiteral("tavlo.desktop");

}  // namespace

XdgLoginItem::XdgLoginItem(QString executable, QString autostartDir)
    : m_executable(std::move(executable)), m_dir(std::move(autostartDir))
{
}

QString XdgLoginItem::entryPath() const
{
    return (m_dir.isEmpty() ? Paths::autostartDir() : m_dir) + QLatin1Char('/') + kEntryName;
}

std::optional<QString> XdgLoginItem::execValue(const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    for (QChar c : path) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt;
    }
    // Inside a quoted argument, `"`, `` ` ``, `$` and `\` are escaped with a backslash. The value
    // is then a desktop-entry string, where every backslash is written twice; `%` starts a field
    // code and is written `%%`.
    QString quoted;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString value = QStringLiteral("\"") + quoted + QStringLiteral("\"");
    value.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return value;
}

bool XdgLoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && (line == QLatin1String("Hidden=true") || line == QLatin1String("X-GNOME-Autostart-enabled=false")))
            return false;
    }
    return true;
}

bool XdgLoginItem::setEnabled(bool enabled, QString* error)
{
    const QString path = entryPath();
    if (!enabled) {
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("Could not remove %1.").arg(path);
        return false;
    }
    const QString executable = m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
    const std::optional<QString> exec = execValue(QFileInfo(executable).absoluteFilePath());
    if (!exec) {
        if (error)
            *error = QStringLiteral("The path of the Tavlo program cannot be written into an autostart entry.");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = QStringLiteral("Could not create the folder %1.").arg(QFileInfo(path).absolutePath());
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Tavlo\n"
                                         "Comment=Private voice dictation\n"
                                         "Exec=%1\n"
                                         "Icon=tavlo\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(*exec);
    file.write(entry.toUtf8());
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
