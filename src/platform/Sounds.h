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
    // Plays at `volume` (0…1): feedback sounds are quiet (0.25), failures a little louder (0.4).
    // A backend that cannot set a volume plays at its normal level.
    virtual void playAtVolume(const QString& name, float volume) { (void)volume; play(name); }
    virtual void beep() = 0;
};
