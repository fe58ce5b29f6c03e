#pragma once

#include <QString>

// Short named sounds ("Tink", "Pop", "Basso" …) and the alert beep. Playing never blocks and
// never fails loudly: a sound that cannot be played is skipped. Main thread only.
class Sounds {
public:
    Sounds() = default;
    Sounds(const Sounds&) = delete;
    Sounds& operator=(const Sounds&) = delete;
    virtual ~Sounds() = default;

    virtual void play(const QString& name) = 0;
    virtual void beep() = 0;
};
