#include "DesktopModelChoice.h"

#include "app/DefaultModelChoice.h"
#include "speech/recognizer/ProductSpeedMeter.h"

std::unique_ptr<DefaultModelChoice> installModelChoice(AppSettings& settings, SettingsStore& store)
{
    auto choice = std::make_unique<DefaultModelChoice>(settings, store, &ProductSpeedMeter::measureInBackground);
    DefaultModelChoice::installCurrent(choice.get());
    choice->start();
    return choice;
}
