#include "Subcommand.h"

#include <QList>

int runExportCommand(const QStringList& arguments);

const QList<Subcommand>& subcommands()
{
    static const QList<Subcommand> all = {
        {"export", "export FILE",
         "write your history, dictionary, snippets and notes as JSON to FILE (- for standard output)",
         runExportCommand},
    };
    return all;
}
