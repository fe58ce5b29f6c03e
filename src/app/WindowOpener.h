#pragma once

#include <QString>

#include <functional>

// Opens one of the application's windows by its identifier ("hub" for the main window, "about").
// The user interface fills `openAction` when it first shows; until then opening does nothing.
// Main thread only.
class WindowOpener {
public:
    static WindowOpener& shared();

    std::function<void(const QString& identifier)> openAction;

    void open(const QString& identifier) const
    {
        if (openAction)
            openAction(identifier);
    }
};
