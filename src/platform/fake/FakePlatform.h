#pragma once

#include "platform/Platform.h"
#include "platform/fake/FakeAccessibility.h"
#include "platform/fake/FakeAudio.h"
#include "platform/fake/FakeKeyEvents.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeServices.h"
#include "platform/fake/FakeSpeechRecognizer.h"
#include "platform/fake/FakeWorkspace.h"

// Every fake in one object. Constructing it installs the fakes as the current platform;
// destroying it uninstalls them. Tests reach each fake by its member to script and inspect it.
class FakePlatform {
public:
    FakePlatform();
    ~FakePlatform();
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    FakeKeyEvents keys;
    FakeAccessibility accessibility;
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    FakeAudio audio;
    FakeCredentialStore credentials;
    FakeLoginItem loginItem;
    FakeSystemLanguageModel languageModel;
    FakeSounds sounds;
    FakeSpeechRecognizer speech;
    FakeSyncFolder syncFolder;

    Platform platform();
};
