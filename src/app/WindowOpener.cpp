#include "app/WindowOpener.h"

WindowOpener& WindowOpener::shared()
{
    static WindowOpener opener;
    return opener;
}
