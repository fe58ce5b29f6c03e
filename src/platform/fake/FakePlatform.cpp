/*
 * Installs pointers to its own fake members as the current platform when constructed, and an empty
 * Platform when destroyed. Code using the installed platform must therefore finish before this
 * object goes.
 */
#include "platform/fake/FakePlatform.h"

FakePlatform::FakePlatform()
{
    Platform::install(platform());
}

FakePlatform::~FakePlatform()
{
    Platform::install(Platform{});
}

Platform FakePlatform::platform()
{
    Platform p;
    p.keyEvents = &keys;
    p.accessibility = &accessibility;
    p.pasteboard = &pasteboard;
    p.workspace = &workspace;
    p.audio = &audio;
    p.credentials = &credentials;
    p.loginItem = &loginItem;
    p.languageModel = &languageModel;
    p.sounds = &sounds;
    p.speech = &speech;
    p.syncFolder = &syncFolder;
    return p;
}
