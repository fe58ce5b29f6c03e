#pragma once

#include "platform/Accessibility.h"
#include "platform/Audio.h"
#include "platform/CredentialStore.h"
#include "platform/KeyEvents.h"
#include "platform/LoginItem.h"
#include "platform/Pasteboard.h"
#include "platform/Sounds.h"
#include "platform/SpeechRecognizer.h"
#include "platform/SyncFolder.h"
#include "platform/SystemLanguageModel.h"
#include "platform/Workspace.h"

// Every operating-system service the system uses, one interface each. The application builds the
// real backends at start-up and installs them here; tests install the fakes. Services reach the
// platform only through Platform::current(). Main thread only.
struct Platform {
    KeyEvents* keyEvents = nullptr;
    Accessibility* accessibility = nullptr;
    Pasteboard* pasteboard = nullptr;
    Workspace* workspace = nullptr;
    Audio* audio = nullptr;
    CredentialStore* credentials = nullptr;
    LoginItem* loginItem = nullptr;
    SystemLanguageModel* languageModel = nullptr;
    Sounds* sounds = nullptr;
    SpeechRecognizer* speech = nullptr;
    SyncFolder* syncFolder = nullptr;

    // The installed platform. Before anything is installed, every member is null.
    static Platform& current();
    static void install(const Platform& platform);
};
