#pragma once

#include "dictation/Shortcut.h"

#include <QString>

#include <optional>

// The settings the dictation controller reads. The application's settings object implements it;
// tests give plain values.
class DictationSettings {
public:
    DictationSettings() = default;
    DictationSettings(const DictationSettings&) = delete;
    DictationSettings& operator=(const DictationSettings&) = delete;
    virtual ~DictationSettings() = default;

    virtual bool playSounds() const = 0;
    virtual bool duckAudio() const = 0;
    // The chosen input device; nothing means the default input.
    virtual std::optional<QString> microphoneUID() const = 0;
    virtual QString speechModelID() const = 0;
    // The language for the speech engine; nothing for automatic detection.
    virtual std::optional<QString> languageForEngine() const = 0;
    virtual ShortcutMap shortcuts() const = 0;
    // Whether the words recognised so far are shown while a recording runs ("Show words as I
    // speak"). Off unless the settings say otherwise.
    virtual bool showLiveWords() const { return false; }
};
