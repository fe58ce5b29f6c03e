// The Meetings page: its model's rules (selection, what the detail shows, regenerating notes),
// the notes' Markdown lines, and the widgets driven as a user would. With TAVLO_MEETINGS_SHOTS set
// to a folder, also writes pictures of the page for a person to look at.

#include "../meetings/MeetingRecorderTestSupport.h"
#include "TestSupport.h"

#include "meetings/MeetingRecorder.h"
#include "meetings/MeetingSummarizer.h"
#include "platform/fake/FakePlatform.h"
#include "storage/Store.h"
#include "ui/LiveMeetingView.h"
#include "ui/MarkdownText.h"
#include "ui/MeetingDetailView.h"
#include "ui/MeetingsModel.h"
#include "ui/MeetingsView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

using Line = MarkdownText::Line;

Meeting meeting(const QString& id, const QString& title, double startedAt, std::optional<QString> summary = {})
{
    Meeting m;
    m.id = id;
    m.title = title;
    m.startedAt = startedAt;
    m.duration = 754;
    m.summary = std::move(summary);
    m.setSegments({{"S1", 3, "Me", "Shall we start with the budget?"},
                   {"S2", 9, "Others", "Yes — the numbers are in the sheet."}});
    return m;
}

const QString kA = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A");
const QString kB = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B");
const QString kC = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000C");

Task<QString> notesLater(Meeting)
{
    co_await sleepFor(5);
    co_return QStringLiteral("Title: Budget check\n## Summary\n- Numbers are in the sheet");
}

Task<QString> notesFail(Meeting)
{
    co_await sleepFor(5);
    throw std::runtime_error("offline");
}

struct PageRig {
    explicit PageRig(MeetingsModel::Summarise summarise = notesLater)
    {
        MeetingRecorder::Services services;
        services.microphone = &mic;
        services.computerAudio = &tap;
        services.speech = &speech;
        services.store = &store;
        services.summarise = [](Meeting) -> Task<QString> { co_return QStringLiteral("Title: Stand-up\n## Summary\n- Done"); };
        services.noSoundWarning = QStringLiteral("No sound heard from the computer yet.");
        recorder = std::make_unique<MeetingRecorder>(services);
        model = std::make_unique<MeetingsModel>(store, *recorder, env.settings, std::move(summarise));
    }
    ScopedTestEnv env;
    FakePlatform platform;
    Store store{Store::Location::inMemory()};
    TrackSource mic;
    TrackSource tap;
    ScriptedSpeech speech;
    std::unique_ptr<MeetingRecorder> recorder;
    std::unique_ptr<MeetingsModel> model;
};

TEST(MeetingsModel, SelectionAndWhatTheDetailShows)
{
    PageRig rig;
    MeetingsModel& model = *rig.model;
    EXPECT_EQ(model.detail(), MeetingsModel::Detail::empty);
    model.shown();
    EXPECT_EQ(model.selection(), std::nullopt);

    rig.store.save(meeting(kA, "Older", 1'699'000'000));
    EXPECT_EQ(model.selection(), kA) << "a new first meeting is selected while idle";
    rig.store.save(meeting(kB, "Newer", 1'699'500'000));
    EXPECT_EQ(model.selection(), kB);
    model.select(kA);
    rig.store.save(meeting(kA, "Older, renamed", 1'699'000'000));
    EXPECT_EQ(model.selection(), kA) << "the first meeting did not change";
    EXPECT_EQ(model.detail(), MeetingsModel::Detail::meeting);

    // Deleting the selected meeting leaves the selection pointing at nothing.
    model.remove(kA);
    EXPECT_EQ(model.selection(), kA);
    EXPECT_EQ(model.detail(), MeetingsModel::Detail::empty);

    // While recording the live transcript shows, whatever is selected.
    model.select(kB);
    model.recordMeeting();
    EXPECT_EQ(model.detail(), MeetingsModel::Detail::live);
    EXPECT_EQ(model.recordingText(), QStringLiteral("Recording 00:00"));
    rig.env.scheduler.advance(3);
    EXPECT_EQ(model.recordingText(), QStringLiteral("Recording 00:03"));

    model.setDetect(false);
    EXPECT_FALSE(rig.env.settings.boolean(QStringLiteral("meetings.detect"), true));
    EXPECT_EQ(MeetingsModel::exportFileName(meeting(kC, "Q3/Q4 plan / draft", 0)), QStringLiteral("Q3-Q4 plan - draft.md"));
}

TEST(MeetingsModel, RegenerateWritesOnTheMeetingAsItIsNowAndNeverRevivesADeletedOne)
{
    {
        PageRig rig;
        rig.store.save(meeting(kA, "Meeting", 1'699'000'000, QStringLiteral("old notes")));
        rig.model->regenerate(kA);
        EXPECT_TRUE(rig.model->regenerating());
        Meeting changed = rig.store.meetings().first();
        changed.setSegments(changed.segments() << Meeting::Segment{"S3", 20, "Me", "One more thing."});
        rig.store.save(changed);
        rig.env.scheduler.advance(5);
        EXPECT_FALSE(rig.model->regenerating());
        const Meeting stored = rig.store.meetings().first();
        EXPECT_EQ(stored.title, QStringLiteral("Budget check"));
        EXPECT_EQ(stored.summary, QStringLiteral("## Summary\n- Numbers are in the sheet"));
        EXPECT_EQ(stored.segments().size(), 3) << "the segment added meanwhile stays";
    }
    {
        PageRig rig;
        rig.store.save(meeting(kA, "Meeting", 1'699'000'000));
        rig.model->regenerate(kA);
        rig.model->remove(kA);
        rig.env.scheduler.advance(5);
        EXPECT_TRUE(rig.store.meetings().isEmpty());
        EXPECT_FALSE(rig.model->regenerating());
    }
    {
        PageRig rig(notesFail);
        rig.store.save(meeting(kA, "Meeting", 1'699'000'000, QStringLiteral("old notes")));
        rig.model->regenerate(kA);
        rig.env.scheduler.advance(5);
        EXPECT_FALSE(rig.model->regenerating());
        EXPECT_EQ(rig.store.meetings().first().summary, QStringLiteral("old notes"));
        EXPECT_EQ(rig.store.meetings().first().title, QStringLiteral("Meeting"));
    }
}

TEST(MarkdownText, LinesOfTheNotes)
{
    const QList<Line> lines = MarkdownText::parse(QStringLiteral(
        "## Summary\n# Title #\n### Not a heading\n- [x] Sent the deck\n- [ ] Book the room\n- [X] Capital\n"
        "* Star bullet\n- Dash bullet\n\n   \nPlain **bold** text"));
    const QList<Line> expected{
        {Line::Kind::heading, false, "Summary"},
        {Line::Kind::heading, false, "Title"},
        {Line::Kind::text, false, "### Not a heading"},
        {Line::Kind::checkbox, true, "Sent the deck"},
        {Line::Kind::checkbox, false, "Book the room"},
        {Line::Kind::bullet, false, "[X] Capital"},
        {Line::Kind::bullet, false, "Star bullet"},
        {Line::Kind::bullet, false, "Dash bullet"},
        {Line::Kind::text, false, "Plain **bold** text"},
    };
    EXPECT_EQ(lines, expected);

    const QString link = MarkdownText::inlineHtml(QStringLiteral("See [the agenda](https://example.com/a) now"));
    EXPECT_TRUE(link.contains(QStringLiteral("the agenda")));
    EXPECT_FALSE(link.contains(QStringLiteral("href"))) << link.toStdString();
    EXPECT_FALSE(link.contains(QStringLiteral("example.com")));
    EXPECT_TRUE(MarkdownText::inlineHtml(QStringLiteral("**Budget:** fine")).contains(QStringLiteral("font-weight")));
    EXPECT_TRUE(MarkdownText::inlineHtml(QStringLiteral("### three")).contains(QStringLiteral("### three")));
    EXPECT_TRUE(MarkdownText::inlineHtml(QStringLiteral("1. first")).contains(QStringLiteral("1. first")));
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

TEST(MeetingsView, RecordStopShareAndDelete)
{
    PageRig rig;
    std::vector<float> speech(40 * 16000);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = (i / 8000) % 2 ? 0.3f * float(i % 16 < 8 ? 1 : -1) : 0.0f;
    rig.tap.track = speech;
    rig.speech.answer = [](const std::vector<float>&) { return QStringLiteral("The roadmap is agreed."); };
    rig.store.save(meeting(kA, "Design review", 1'699'000'000, QStringLiteral("## Summary\n- [x] Agreed\n- See [doc](https://x.y)")));

    MeetingsView view(*rig.model);
    view.resize(900, 600);
    view.show();
    settle();
    EXPECT_EQ(view.list()->count(), 1);
    EXPECT_EQ(view.detailArea()->currentWidget(), view.detailView());
    EXPECT_EQ(view.list()->item(0)->data(Qt::AccessibleTextRole).toString(),
              QStringLiteral("Design review, ") + MeetingsModel::rowCaption(rig.store.meetings().first()));

    // Share: copy and export.
    view.detailView()->copyAction()->trigger();
    EXPECT_EQ(rig.platform.pasteboard.text(), MeetingSummarizer::markdown(rig.store.meetings().first()));
    QTemporaryDir folder;
    QString proposed;
    view.detailView()->chooseExportPath = [&](const QString& name) {
        proposed = name;
        return folder.filePath(name);
    };
    view.detailView()->exportAction()->trigger();
    EXPECT_EQ(proposed, QStringLiteral("Design review.md"));
    QFile written(folder.filePath(proposed));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), MeetingSummarizer::markdown(rig.store.meetings().first()));

    // Record from the panel: the live transcript shows and grows.
    view.recordButton()->click();
    settle();
    EXPECT_EQ(rig.recorder->state(), MeetingRecorder::State::recording);
    EXPECT_EQ(view.detailArea()->currentWidget(), view.liveView());
    EXPECT_TRUE(view.stopButton()->isVisible());
    for (int i = 0; i < 30; ++i)
        rig.env.scheduler.advance(1);
    settle();
    EXPECT_FALSE(view.liveView()->findChildren<QLabel*>(QString(), Qt::FindChildrenRecursively).isEmpty());
    bool shownLive = false;
    for (QLabel* label : view.liveView()->findChildren<QLabel*>())
        shownLive = shownLive || label->text() == u"The roadmap is agreed.";
    EXPECT_TRUE(shownLive);

    view.stopButton()->click();
    for (int i = 0; i < 50 && rig.recorder->state() != MeetingRecorder::State::idle; ++i)
        rig.env.scheduler.advance(0.5);
    settle();
    ASSERT_EQ(rig.recorder->state(), MeetingRecorder::State::idle);
    EXPECT_EQ(view.list()->count(), 2);
    EXPECT_EQ(view.detailArea()->currentWidget(), view.detailView()) << "the new meeting is shown";
    EXPECT_EQ(rig.model->selectedMeeting()->title, QStringLiteral("Stand-up"));

    // Transcript tab, then delete from the keyboard.
    view.detailView()->transcriptTab()->click();
    settle();
    view.list()->setFocus();
    view.list()->setCurrentRow(0);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view.list(), &press);
    settle();
    EXPECT_EQ(view.list()->count(), 1);
    EXPECT_EQ(view.detailArea()->currentWidget(), view.detailView()) << "the next first meeting is selected";

    view.detectSwitch()->click();
    EXPECT_FALSE(rig.env.settings.boolean(QStringLiteral("meetings.detect"), true));
}

TEST(MeetingsShots, PagePictures)
{
    const QString folder = qEnvironmentVariable("TAVLO_MEETINGS_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "set TAVLO_MEETINGS_SHOTS to a folder to write the pictures";
    ASSERT_TRUE(QDir().mkpath(folder));
    ScopedTimeZone zone("UTC");
    PageRig rig;
    rig.store.save(meeting(kA, "Design review", 1'699'000'000,
                           QStringLiteral("## Summary\n- **Budget:** numbers are in the [sheet](https://x.y)\n"
                                          "- **Hiring:** two roles open\n## Decisions\n- Ship on Friday\n"
                                          "## Next steps\n- [ ] Ana — send the deck (Monday)\n- [x] Book the room")));
    rig.store.save(meeting(kB, "Zoom meeting · Nov 14, 2023, 10:13 PM", 1'699'900'000));
    MeetingsView view(*rig.model);
    view.resize(980, 640);
    view.show();
    rig.model->select(kA);
    settle();
    EXPECT_TRUE(view.grab().save(folder + "/meetings-notes.png"));
    view.detailView()->transcriptTab()->click();
    settle();
    EXPECT_TRUE(view.grab().save(folder + "/meetings-transcript.png"));

    std::vector<float> speech(60 * 16000);
    for (std::size_t i = 0; i < speech.size(); ++i)
        speech[i] = (i / 8000) % 2 ? 0.3f * float(i % 16 < 8 ? 1 : -1) : 0.0f;
    rig.tap.track = speech;
    rig.mic.track = speech;
    int n = 0;
    rig.speech.answer = [&n](const std::vector<float>&) {
        return ++n % 2 ? QStringLiteral("Let's go through the launch checklist first.")
                       : QStringLiteral("Sure, the build is green and the notes are drafted.");
    };
    view.recordButton()->click();
    for (int i = 0; i < 52; ++i)
        rig.env.scheduler.advance(1);
    settle();
    EXPECT_TRUE(view.grab().save(folder + "/meetings-live.png"));
}

}  // namespace
