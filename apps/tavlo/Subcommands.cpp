#include "Subcommand.h"

#include <QList>

const QList<Subcommand>& subcommands()
{
    static const QList<Subcommand> all = {
    };
    return all;
}
