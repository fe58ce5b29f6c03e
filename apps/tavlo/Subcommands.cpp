#include "Subcommand.h"

#include <QList>

int runCleanCommand(const QStringList& arguments);
int runExportCommand(const QStringList& arguments);
int runShortcutCommand(const QStringList& arguments);
int runSyncCommand(const QStringList& arguments);
int runTranscribeCommand(const QStringList& arguments);
int runUpdateCommand(const QStringList& arguments);

const QList<Subcommand>& subcommands()
{
    static const QList<Subcommand> all = {
        {"clean", "clean [--app ID] [--title TEXT] [--url URL] [--json]",
         "clean dictated text from standard input as a dictation into that application would be, and print it",
         runCleanCommand},
        {"export", "export FILE",
         "write your history, dictionary, snippets and notes as JSON to FILE (- for standard output)",
         runExportCommand},
        {"shortcut", "shortcut press|release ACTION",
         "press or release a shortcut (push-to-talk, hands-free, command, paste-last) in the running Tavlo, from a "
         "key binding of your desktop (sway, Hyprland) or a custom shortcut (GNOME)",
         runShortcutCommand},
        {"sync", "sync [--folder DIR]",
         "sync your dictionary, snippets, notes and settings with your other computers through your sync folder",
         runSyncCommand},
        {"transcribe",
         "transcribe FILE... [--model ID|PATH] [--language CODE|auto] [--app ID] [--raw] [--json] [--threads N] "
         "[--no-fallback]",
         "recognise audio files with the speech model and print their text, cleaned up as a dictation is",
         runTranscribeCommand},
        {"update", "update --check | --install",
         "look for a newer Tavlo, or download, verify and install it", runUpdateCommand},
    };
    return all;
}
