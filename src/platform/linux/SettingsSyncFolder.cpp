#include "platform/linux/SettingsSyncFolder.h"

#include "base/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace {

// A value of a shell-style assignment file: unquoted, or in single or double quotes, with
// backslash escapes inside double quotes.
QString shellValue(const QByteArray& raw)
{
    QByteArray value = raw.trimmed();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        QByteArray out;
        for (qsizetype i = 1; i + 1 < value.size(); ++i) {
            if (value.at(i) == '\\' && i + 2 < value.size())
                ++i;
            out.append(value.at(i));
        }
        return QString::fromUtf8(out);
    }
    return QString::fromUtf8(value);
}

}  // namespace

std::optional<QString> SettingsSyncFolder::root() const
{
    if (m_fixedRoot)
        return QDir::cleanPath(QDir(*m_fixedRoot).absolutePath());
    const QString chosen = SettingsStore::shared().string(QStringLiteral("sync.folder"));
    if (chosen.trimmed().isEmpty() || !QDir::isAbsolutePath(chosen))
        return std::nullopt;
    return QDir::cleanPath(chosen);
}

QString SettingsSyncFolder::computerName() const
{
    QFile file(QStringLiteral("/etc/machine-info"));
    const QByteArray info = file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
    return computerName(info, QSysInfo::machineHostName());
}

QString SettingsSyncFolder::computerName(const QByteArray& machineInfo, const QString& hostName)
{
    for (const QByteArray& line : machineInfo.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith("PRETTY_HOSTNAME="))
            continue;
        const QString pretty = shellValue(trimmed.mid(int(sizeof "PRETTY_HOSTNAME=") - 1)).trimmed();
        if (!pretty.isEmpty())
            return pretty;
    }
    const QString host = hostName.trimmed();
    if (!host.isEmpty() && host != u"localhost")
        return host;
    return QStringLiteral("This computer");
}
