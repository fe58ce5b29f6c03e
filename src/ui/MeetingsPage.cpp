#include "ui/MeetingsPage.h"

#include "ui/HubWindows.h"
#include "ui/MeetingsModel.h"
#include "ui/MeetingsView.h"

namespace MeetingsPage {

QWidget* make(Store& store, MeetingRecorder& recorder, SettingsStore& settings)
{
    // The page owns its model: both go when the window drops the page.
    auto* model = new MeetingsModel(store, recorder, settings);
    auto* view = new MeetingsView(*model);
    model->setParent(view);
    return view;
}

void install(HubWindows& windows, Store& store, MeetingRecorder& recorder, SettingsStore& settings)
{
    windows.setPageFactory(HubSection::meetings, [&store, &recorder, &settings] { return make(store, recorder, settings); });
}

}  // namespace MeetingsPage
