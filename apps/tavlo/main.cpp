// The tavlo executable: the desktop application, and a few command-line subcommands.

#include "Subcommand.h"
#include "app/AppInfo.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QStringList>

#include <cstdio>

namespace {

void print(FILE* to, const QString& text)
{
    std::fputs(text.toUtf8().constData(), to);
}

QString versionText()
{
    return QStringLiteral("Tavlo %1 (Build %2)\n").arg(AppInfo::version(), AppInfo::build());
}

QString helpText()
{
    QString text = QStringLiteral(
        "Usage: tavlo [OPTION]\n"
        "       tavlo SUBCOMMAND [ARGUMENTS]\n"
        "\n"
        "Private voice dictation. Without a subcommand, starts the desktop application.\n"
        "\n"
        "Options:\n"
        "  -h, --help       show this help and exit\n"
        "  -v, --version    show the version and exit\n");
    if (!subcommands().isEmpty()) {
        text += QStringLiteral("\nSubcommands:\n");
        for (const Subcommand& s : subcommands())
            text += QStringLiteral("  %1\n      %2\n").arg(QString::fromUtf8(s.usage), QString::fromUtf8(s.summary));
    }
    return text;
}

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

int runDesktop(int argc, char** argv)
{
    if (!hasDisplay()) {
        print(stderr, QStringLiteral("tavlo: no graphical session found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                                     "Start Tavlo from your desktop session, or run `tavlo --help` for the "
                                     "command-line subcommands.\n"));
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavlo"));
    QApplication::setApplicationVersion(AppInfo::version());
    QLabel window(QStringLiteral("Tavlo\n%1").arg(AppInfo::fullVersion()));
    window.setAlignment(Qt::AlignCenter);
    window.resize(360, 160);
    window.setWindowTitle(QStringLiteral("Tavlo"));
    window.show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));

    if (args.isEmpty())
        return runDesktop(argc, argv);

    const QString first = args.first();
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        print(stdout, versionText());
        return 0;
    }
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        print(stdout, helpText());
        return 0;
    }
    for (const Subcommand& s : subcommands()) {
        if (first == QLatin1String(s.name)) {
            QCoreApplication app(argc, argv);
            return s.run(args.mid(1));
        }
    }
    if (first.startsWith(u'-'))
        print(stderr, QStringLiteral("tavlo: unknown option '%1'\nTry 'tavlo --help' for more information.\n").arg(first));
    else
        print(stderr, QStringLiteral("tavlo: unknown subcommand '%1'\nTry 'tavlo --help' for more information.\n").arg(first));
    return 2;
}
