#pragma once

// The gate of the tests that run inside a headless Wayland session of their own: KDE Plasma
// (kwin-session.sh: KWin, XWayland and the KDE desktop portal), sway (sway-session.sh: sway with
// XWayland, as an unprivileged user) and GNOME (gnome-session.sh: mutter, XWayland and the GNOME
// desktop portal). They take some twenty seconds each and need the compositor installed, so they
// run in CI (CI=true) and wherever TAVLO_KWIN_TESTS=1, TAVLO_SWAY_TESTS=1 or TAVLO_GNOME_TESTS=1
// asks for them; =0 turns them off in CI too. In CI a session that could not start fails the test
// instead of skipping it; the session scripts say why in TAVLO_KWIN_MISSING, TAVLO_SWAY_MISSING or
// TAVLO_GNOME_MISSING.

#include "DesktopTestSupport.h"

#include <QtGlobal>

#include <string>

inline bool sessionTestsWanted(const char* variable)
{
    const QString asked = qEnvironmentVariable(variable);
    if (!asked.isEmpty())
        return asked != QLatin1String("0");
    return serversAreRequired();
}

#define TAVLO_REQUIRE_WAYLAND_SESSION(wanted, missing, what)                                                     \
    do {                                                                                                         \
        if (!sessionTestsWanted(wanted))                                                                         \
            GTEST_SKIP() << "the " what " tests run in CI or when " wanted "=1";                                 \
        TAVLO_REQUIRE_SERVER(qEnvironmentVariableIsEmpty(missing) && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), \
                             what ": " + qEnvironmentVariable(missing).toStdString());                           \
    } while (false)

#define TAVLO_REQUIRE_KWIN()                                                                                     \
    TAVLO_REQUIRE_WAYLAND_SESSION("TAVLO_KWIN_TESTS", "TAVLO_KWIN_MISSING",                                     \
                                  "KDE Plasma Wayland session (tests/platform/linux/kwin-session.sh runs one)")
#define TAVLO_REQUIRE_SWAY()                                                                                     \
    TAVLO_REQUIRE_WAYLAND_SESSION("TAVLO_SWAY_TESTS", "TAVLO_SWAY_MISSING",                                     \
                                  "sway session (tests/platform/linux/sway-session.sh runs one)")
#define TAVLO_REQUIRE_GNOME()                                                                                    \
    TAVLO_REQUIRE_WAYLAND_SESSION("TAVLO_GNOME_TESTS", "TAVLO_GNOME_MISSING",                                   \
                                  "GNOME Wayland session (tests/platform/linux/gnome-session.sh runs one)")
