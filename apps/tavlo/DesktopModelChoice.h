#pragma once

#include "app/DefaultModelChoice.h"

#include <memory>

class AppSettings;
class SettingsStore;

// The default speech model for this computer's speed, installed as DefaultModelChoice::current()
// and started: at a first start (or on a new processor) the speed is measured off the main thread
// with the runtime's kernels. Call it before the application controller starts, so that the setup
// guide, which downloads the model as it appears, waits for the choice. Keep the result for the
// whole run.
std::unique_ptr<DefaultModelChoice> installModelChoice(AppSettings& settings, SettingsStore& store);
