#pragma once

#include <QString>
#include <QStringList>

// A command-line subcommand of the tavlo executable ("tavlo export FILE"). `run` gets the
// arguments after the subcommand's name and returns the process exit code (2 for usage errors).
struct Subcommand {
    const char* name;
    const char* usage;    // e.g. "export FILE"
    const char* summary;  // one line for --help
    int (*run)(const QStringList& arguments);
};

// Every subcommand, in the order --help lists them.
const QList<Subcommand>& subcommands();
