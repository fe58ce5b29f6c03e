#include "DesktopTestSupport.h"

#include "dictation/ContextDetector.h"
#include "platform/fake/FakeWorkspace.h"
#include "platform/linux/AtspiAccessibility.h"
#include "platform/linux/AtspiWorkspace.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// A GTK 3 window of tests/platform/linux/targets with a focused entry; ready once the entry has
// the keyboard focus.
class GtkWindow {
public:
    explicit GtkWindow(const QString& title)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                if (m_process.readLine().trimmed() == "READY")
                    m_ready = true;
            }
        });
        m_process.start(QStringLiteral(TAVLO_TEST_TARGETS_DIR "/gtk3-entry.py"), {QStringLiteral("--title"), title});
    }
    ~GtkWindow()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool waitReady() { return waitUntil([this] { return m_ready; }, 15000); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    bool m_ready = false;
};

class AtspiWorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_X();
        TAVLO_REQUIRE_SESSION_BUS();
        accessibility.requestAccess();
        ASSERT_TRUE(accessibility.isTrusted());
    }

    // The context a dictation would capture, once the application in front is `pid` (a new
    // window reaches the accessibility bus shortly after it takes the focus).
    AppContext contextOf(qint64 pid)
    {
        std::optional<RunningApp> app;
        waitUntil([&] {
            app = workspace.frontmostApplication();
            return app && app->pid == pid;
        }, 10000);
        if (!app || app->pid != pid)
            return AppContext::defaultContext();
        return ContextDetector::describe(app, &accessibility);
    }

    AtspiAccessibility accessibility;
    FakeWorkspace opener;
    AtspiWorkspace workspace{accessibility, opener};
};

// Which window is in front, as a Wayland session lets us know it: from the focus on the
// accessibility bus, whichever window system the application draws through.
TEST_F(AtspiWorkspaceTest, TheFocusedApplicationAndItsWindowTitleComeFromTheAccessibilityBus)
{
    const QString notes = QString::fromUtf8("Notes — draft 3");
    GtkWindow first(notes);
    ASSERT_TRUE(first.waitReady());
    AppContext context = contextOf(first.pid());
    EXPECT_EQ(context.bundleID, "gtk3-entry") << "the program name, as its X11 WM_CLASS instance";
    EXPECT_EQ(context.appName, "gtk3-entry");
    EXPECT_EQ(context.windowTitle, notes);
    const auto focused = accessibility.focusedApplication(2.0);
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->windowTitle, notes) << "the frame around the focused entry";

    // Another window takes the focus.
    GtkWindow second(QStringLiteral("Reply to Ana"));
    ASSERT_TRUE(second.waitReady());
    context = contextOf(second.pid());
    EXPECT_EQ(context.windowTitle, "Reply to Ana");

    const QList<RunningApp> running = workspace.runningApplications();
    for (qint64 pid : {first.pid(), second.pid()}) {
        EXPECT_TRUE(std::any_of(running.begin(), running.end(), [pid](const RunningApp& app) {
            return app.pid == pid && app.bundleID == "gtk3-entry";
        })) << pid;
    }

    EXPECT_TRUE(workspace.openUrl(QUrl("https://example.org/")));
    EXPECT_EQ(opener.opened, (QList<QUrl>{QUrl("https://example.org/")})) << "addresses open as on X11";
}

}  // namespace
