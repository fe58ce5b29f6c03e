#include "TestSupport.h"

#include "app/MeetingControl.h"
#include "app/UpdateService.h"

#include <gtest/gtest.h>

namespace {

class RecordingMeeting final : public MeetingControl {
public:
    Phase phase() const override { return current; }
    double elapsed() const override { return 0; }
    void start(Source) override {}
    void stop() override {}
    Phase current = Phase::recording;
};

}  // namespace

// The application's updater, as the tray and the settings see it: a test program is no installed
// tree, so it never replaces itself, and a meeting handed in later blocks an installation.
TEST(UpdateService, ShowsTheCheckersStateAndHonoursALaterMeeting)
{
    ScopedTestEnv env;
    int alerts = 0;
    UpdateService service(nullptr, nullptr, [&](const UpdateChecker::Alert&, std::function<void()>) { ++alerts; });
    EXPECT_EQ(service.phase(), UpdateControl::Phase::idle);
    EXPECT_EQ(service.availableVersion(), std::nullopt);
    EXPECT_EQ(UpdateService::installDir(), QString());
    EXPECT_EQ(service.statusNote(), UpdateChecker::notInstalledMessage());

    RecordingMeeting meeting;
    service.setMeetingControl(&meeting);
    int changes = 0;
    QObject::connect(&service, &UpdateControl::changed, [&] { ++changes; });
    service.install();
    EXPECT_EQ(service.phase(), UpdateControl::Phase::failed);
    EXPECT_EQ(service.statusNote(), UpdateChecker::meetingMessage());
    EXPECT_GT(changes, 0);
    EXPECT_EQ(alerts, 0);
}
