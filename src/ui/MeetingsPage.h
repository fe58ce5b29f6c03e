#pragma once

class HubWindows;
class MeetingRecorder;
class QWidget;
class SettingsStore;
class Store;

// The main window's Meetings section, a MeetingsView over its own MeetingsModel, built the first
// time the section is shown. Main thread only.
namespace MeetingsPage {

// The page; the store, recorder and settings must outlive it.
QWidget* make(Store& store, MeetingRecorder& recorder, SettingsStore& settings);

// Plugs the page into the main window.
void install(HubWindows& windows, Store& store, MeetingRecorder& recorder, SettingsStore& settings);

}  // namespace MeetingsPage
