/*
 * Tests for the meeting summariser. They cover condensing transcripts longer than a provider's
 * limit in pieces, falling back to the next provider, choosing providers by clean-up mode,
 * chunking, parsing titles out of replies, rendering Markdown, and writing notes back to a store.
 * PieceProvider scripts replies by call number and logs each request. meetingOfLength builds
 * transcripts of an exact character count, so the limits can be probed one character either side.
 */
#include "../cleanup/ScriptedProvider.h"
#include "TestSupport.h"

#include "base/Characters.h"
#include "llm/LLMError.h"
#include "meetings/MeetingSummarizer.h"
#include "storage/Store.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace MeetingSummarizer;

// Answers every request through `answer` (call number from 0, system prompt, user message); an
// empty optional fails the request as an unreachable server would.
class PieceProvider final : public LLMProvider {
public:
    using Answer = std::function<std::optional<QString>(int, const QString&, const QString&)>;
    PieceProvider(QString name, Answer answer) : m_name(std::move(name)), m_answer(std::move(answer)) {}
    QString displayName() const override { return m_name; }
    Task<QString> complete(QString system, QString user, double timeout) const override
    {
        calls->append({system, user, timeout});
        // The call has already been appended, so the first request gets number 0.
        const std::optional<QString> reply = m_answer(int(calls->size()) - 1, system, user);
        return run(reply);
    }
    // Held by shared pointer so the const complete can append and the test can read the log after
    // the provider is handed over.
    std::shared_ptr<QList<ScriptedProvider::Call>> calls = std::make_shared<QList<ScriptedProvider::Call>>();

private:
    static Task<QString> run(std::optional<QString> reply)
    {
        // An empty reply is raised as an HTTP 503 error from the task body, standing for a server
        // that cannot be reached.
        if (!reply)
            throw LLMError::http(503, QStringLiteral("unavailable"));
        co_return *reply;
    }
    QString m_name;
    Answer m_answer;
};

// The limit cases below pair this name with a 7,000-character limit, and summaryProviders adds a
// provider of this name when asked.
const QString kOnDeviceName = QStringLiteral("Apple on-device model");

// A meeting whose transcriptText is exactly `length` characters, in lines of about 100.
Meeting meetingOfLength(int length, const QString& speaker = QStringLiteral("Me"))
{
    Meeting meeting;
    meeting.id = QStringLiteral("6F1D2C3B-0000-4000-8000-000000000001");
    meeting.title = QStringLiteral("Meeting");
    QList<Meeting::Segment> segments;
    // Each transcript line is this prefix plus the segment text, and lines are joined by newlines;
    // with speaker "Me" the prefix is 12 characters.
    const int prefix = int(QStringLiteral("[00:00] %1: ").arg(speaker).size());
    int total = 0;
    for (int i = 0;; ++i) {
        // Characters left for this segment's text once the joining newline and the prefix are
        // counted.
        const int remaining = length - total - (i > 0 ? 1 : 0) - prefix;
        // The line becomes the last if a further full line of 88 would leave too little for
        // another prefix plus two characters, so the final line absorbs the remainder. For length
        // 100 with "Me": remaining is 100-12 = 88, and 0 < 14, so one line of 12+88 = 100.
        const bool last = remaining - 88 < prefix + 2;
        const int size = last ? remaining : 88;
        segments.append({QString::number(i), 0, speaker, QString(size, u'w')});
        total += (i > 0 ? 1 : 0) + prefix + size;
        if (last)
            break;
    }
    meeting.setSegments(segments);
    return meeting;
}

TEST(MeetingSummarizer, PromptsAreExactlyAsLong)
{
    // The lengths pin the prompt texts, so any edit to a prompt fails here until the counts are
    // updated.
    EXPECT_EQ(Characters::count(kMeetingPrompt), 511);
    EXPECT_EQ(Characters::count(kRecordingPrompt), 615);
    EXPECT_EQ(Characters::count(kMeetingCondensingPrompt), 201);
    EXPECT_EQ(Characters::count(kRecordingCondensingPrompt), 214);
}

TEST(MeetingSummarizer, CondensesOnlyWhatIsLongerThanTheProvidersLimit)
{
    ScopedTestEnv env;
    struct Case {
        int length;
        QString provider;
        bool condensed;
    };
    // Each pair straddles a limit: 60,000 and 7,000 characters are sent whole, and one more
    // character makes the summariser condense first.
    const Case cases[] = {
        {60'000, QStringLiteral("Local LLM (qwen3:4b)"), false},
        {60'001, QStringLiteral("Local LLM (qwen3:4b)"), true},
        {7'000, kOnDeviceName, false},
        {7'001, kOnDeviceName, true},
    };
    for (const Case& c : cases) {
        const Meeting meeting = meetingOfLength(c.length);
        ASSERT_EQ(meeting.transcriptText().size(), c.length);
        auto provider = std::make_shared<PieceProvider>(c.provider, [](int, const QString& system, const QString&) {
            // Only the final prompt gets the titled reply with surrounding whitespace; the
            // expectation below shows the summariser trims both ends.
            return system == kMeetingPrompt ? QStringLiteral("  Title: Plan\n## Summary\n- ok \n") : QStringLiteral("- note");
        });
        const std::optional<QString> notes = await(summarise(meeting, {provider}), &env.scheduler);
        ASSERT_TRUE(notes) << c.length;
        EXPECT_EQ(*notes, QStringLiteral("Title: Plan\n## Summary\n- ok"));
        const QList<ScriptedProvider::Call>& calls = *provider->calls;
        ASSERT_FALSE(calls.isEmpty());
        EXPECT_EQ(calls.last().system, kMeetingPrompt);
        // The final summary call uses a 120-second timeout, and condensing calls use 90.
        EXPECT_EQ(calls.last().timeout, 120);
        if (!c.condensed) {
            EXPECT_EQ(calls.size(), 1) << c.length;
            EXPECT_EQ(calls.last().user, meeting.transcriptText());
        } else {
            // At least two condensing pieces plus the final summary call.
            ASSERT_GE(calls.size(), 3) << c.length;
            EXPECT_EQ(calls.first().system, kMeetingCondensingPrompt);
            EXPECT_EQ(calls.first().timeout, 90);
            QString rejoined;
            for (int i = 0; i + 1 < calls.size(); ++i)
                rejoined += calls[i].user;
            // The pieces, concatenated, give back the whole transcript with one trailing newline,
            // because every chunk ends with a newline.
            EXPECT_EQ(rejoined, meeting.transcriptText() + u'\n');
            const QStringList notes(calls.size() - 1, QStringLiteral("- note"));
            // The final request is a fixed header followed by one condensed reply per piece, in
            // order, joined by newlines.
            EXPECT_EQ(calls.last().user, QStringLiteral("Condensed notes from the meeting, in order:\n") + notes.join(u'\n'));
        }
    }
}

TEST(MeetingSummarizer, NextProviderStartsAfreshWhenOneFailsPartWay)
{
    ScopedTestEnv env;
    // Speaker "Video" switches to the recording prompts; 25,000 characters exceeds the on-device
    // limit but not the local model's.
    const Meeting meeting = meetingOfLength(25'000, QStringLiteral("Video"));
    auto onDevice = std::make_shared<PieceProvider>(kOnDeviceName, [](int call, const QString&, const QString&) {
        // The third request, number 2, fails, so the on-device provider gives up partway through
        // condensing.
        return call == 2 ? std::nullopt : std::optional<QString>(QStringLiteral("- piece"));
    });
    auto local = std::make_shared<PieceProvider>(QStringLiteral("Local LLM (llama3.2)"),
                                                 [](int, const QString&, const QString&) {
                                                     return QStringLiteral("# Talk notes\n## Summary\n- fine");
                                                 });
    const std::optional<QString> notes = await(summarise(meeting, {onDevice, local}), &env.scheduler);
    ASSERT_TRUE(notes);
    EXPECT_EQ(*notes, QStringLiteral("# Talk notes\n## Summary\n- fine"));
    EXPECT_EQ(onDevice->calls->size(), 3);  // four pieces, failed on the third
    EXPECT_EQ(onDevice->calls->first().system, kRecordingCondensingPrompt);
    // The pieces the first provider condensed are not reused; the local model gets the whole
    // transcript in a single call.
    ASSERT_EQ(local->calls->size(), 1);       // fits its limit: sent whole
    EXPECT_EQ(local->calls->first().system, kRecordingPrompt);
    EXPECT_EQ(local->calls->first().user, meeting.transcriptText());
}

TEST(MeetingSummarizer, FailsWithTheLastErrorOrWithoutProviders)
{
    ScopedTestEnv env;
    const Meeting meeting = meetingOfLength(100);
    auto describe = [&](QList<ProviderPtr> providers) {
        // Any exception is turned into "failed: " plus its description, so success and failure can
        // both be compared as strings.
        auto run = [](Meeting m, QList<ProviderPtr> list) -> Task<QString> {
            try {
                co_return co_await summarise(std::move(m), std::move(list));
            } catch (...) {
                co_return QStringLiteral("failed: ") + errorDescription(std::current_exception());
            }
        };
        return await(run(meeting, std::move(providers)), &env.scheduler).value_or(QString());
    };
    EXPECT_EQ(describe({}), QStringLiteral("failed: No AI model available for summaries."));
    // Both providers fail, and only the error of the last one, B, is reported.
    EXPECT_EQ(describe({ScriptedProvider::failing("A", std::make_exception_ptr(LLMError::refused())),
                        ScriptedProvider::failing("B", std::make_exception_ptr(LLMError::http(500, "boom")))}),
              QStringLiteral("failed: Server error 500: boom"));
}

TEST(MeetingSummarizer, SendsTheTranscriptToTheCloudOnlyInTheCloudMode)
{
    auto local = ScriptedProvider::replying("Local LLM (qwen3:4b)", "");
    auto cloud = ScriptedProvider::replying("Claude (claude-sonnet)", "");
    auto names = [](const QList<ProviderPtr>& list) {
        QStringList result;
        for (const ProviderPtr& p : list)
            result << p->displayName();
        return result;
    };
    // The clean-up engine lists the cloud as a fall-back in the automatic mode: not for meetings.
    EXPECT_EQ(names(summaryProviders({local, cloud}, CleanupMode::automatic, cloud, false)),
              QStringList{"Local LLM (qwen3:4b)"});
    // summaryProviders takes the configured providers, the mode, the cloud provider and a flag
    // that appends the on-device model.
    EXPECT_EQ(names(summaryProviders({local}, CleanupMode::local, cloud, false)), QStringList{"Local LLM (qwen3:4b)"});
    EXPECT_EQ(names(summaryProviders({}, CleanupMode::off, cloud, false)), QStringList{});
    EXPECT_EQ(names(summaryProviders({cloud}, CleanupMode::cloud, cloud, false)), QStringList{"Claude (claude-sonnet)"});
    // In cloud mode the cloud provider is used even when the configured list is empty.
    EXPECT_EQ(names(summaryProviders({}, CleanupMode::cloud, cloud, false)), QStringList{"Claude (claude-sonnet)"});
    EXPECT_EQ(names(summaryProviders({local}, CleanupMode::automatic, nullptr, true)),
              (QStringList{"Local LLM (qwen3:4b)", kOnDeviceName}));
}

TEST(MeetingSummarizer, ChunksAtLineEnds)
{
    const QString line1(10, u'a'), line2(10, u'b'), line3(10, u'c');
    // With a limit of 22, two 10-character lines and their newlines fill exactly 22, so the third
    // line starts a new chunk and gains its own newline.
    EXPECT_EQ(chunks(line1 + u'\n' + line2 + u'\n' + line3, 22),
              (QStringList{line1 + u'\n' + line2 + u'\n', line3 + u'\n'}));
    // A single line longer than the limit is kept whole in its own chunk rather than cut.
    EXPECT_EQ(chunks(QString(30, u'x') + QStringLiteral("\ny"), 22), (QStringList{QString(30, u'x') + u'\n', "y\n"}));
    // Empty lines are kept, and the chunk still gains a final newline.
    EXPECT_EQ(chunks(QStringLiteral("a\n\nb"), 100), QStringList{"a\n\nb\n"});
}

TEST(MeetingSummarizer, SeparatesTitleAndNotes)
{
    struct Case {
        const char* reply;
        std::optional<QString> title;
        const char* notes;
    };
    // Titles come from a "Title:" line in any letter case or a leading "# " heading. Quotes and
    // asterisks around the title are removed, a bold "**Title:**" is not recognised, and doubled
    // or starred list markers are normalised to "- ".
    const Case cases[] = {
        {"Title: Budget review\n## Summary\n- Spend less", QStringLiteral("Budget review"), "## Summary\n- Spend less"},
        {"# Launch plan\n\n## Summary\n- Go", QStringLiteral("Launch plan"), "## Summary\n- Go"},
        {"**Title:** Hiring\n## Summary", std::nullopt, "**Title:** Hiring\n## Summary"},  // bold before the word
        {"Title: \"*Hiring*\"\n## Summary", QStringLiteral("Hiring"), "## Summary"},
        {"TITLE: **Roadmap**\nbody", QStringLiteral("Roadmap"), "body"},
        {"## Summary\n- a", std::nullopt, "## Summary\n- a"},
        {"Title:   \n# Later", std::nullopt, ""},
        {"## Next steps\n- - [ ] Ana — send deck\n  * - [x] done", std::nullopt,
         "## Next steps\n- [ ] Ana — send deck\n  - [x] done"},
        {"  \n Title: Trimmed \t\n\n  text  \n", QStringLiteral("Trimmed"), "text"},
    };
    for (const Case& c : cases) {
        const QString reply = QString::fromUtf8(c.reply);
        EXPECT_EQ(title(reply), c.title) << c.reply;
        EXPECT_EQ(stripTitle(reply), QString::fromUtf8(c.notes)) << c.reply;
    }
    // Titles are capped at 80 characters.
    EXPECT_EQ(title(QStringLiteral("Title: ") + QString(100, u'x')), QString(80, u'x'));
}

TEST(MeetingSummarizer, MarkdownDocument)
{
    // Pinned to UTC so the date in the header line does not depend on the machine's time zone.
    ScopedTimeZone zone("UTC");
    Meeting empty;
    empty.title = QStringLiteral("Empty");
    // Even a meeting without segments or a summary ends its header with "_" and has an empty
    // Transcript section.
    EXPECT_TRUE(markdown(empty).endsWith(QStringLiteral("_\n\n## Transcript\n\n\n")));

    Meeting meeting;
    meeting.title = QStringLiteral("Weekly sync");
    meeting.startedAt = 1'700'000'000;
    meeting.duration = 3729.9;
    meeting.appName = QStringLiteral("Zoom");
    meeting.summary = QStringLiteral("## Summary\n- Fine");
    meeting.setSegments({{"a", 5, "Me", "Hello."}, {"b", 65, "Others", "Hi!"}});
    const QString doc = markdown(meeting);
    EXPECT_TRUE(doc.startsWith(QStringLiteral("# Weekly sync\n\n_"))) << doc.toStdString();
    // 3729.9 seconds shows as 1:02:09: 3729 s is 1 h 2 min 9 s, and the fraction is dropped.
    EXPECT_TRUE(doc.contains(QStringLiteral(" · 1:02:09 · Zoom_\n\n## Summary\n- Fine\n\n## Transcript\n\n")));
    // Segment starts of 5 and 65 seconds render as [00:05] and [01:05].
    EXPECT_TRUE(doc.endsWith(QStringLiteral("**Me** [00:05]: Hello.\n\n**Others** [01:05]: Hi!\n")));
}

TEST(MeetingSummarizer, StoredNotesChangeOnlySummaryAndTitleOfTheMeetingAsItIsNow)
{
    ScopedTestEnv env;
    Store store(Store::Location::inMemory());
    Meeting meeting = meetingOfLength(100);
    ASSERT_TRUE(store.save(meeting));

    // Renamed and given another segment while the notes were being written.
    Meeting changed = store.meetings().first();
    changed.title = QStringLiteral("Renamed");
    changed.setSegments(changed.segments() << Meeting::Segment{"late", 9, "Me", "late words"});
    ASSERT_TRUE(store.save(changed));

    // Only the summary changes; the rename and the late segment saved meanwhile survive because
    // the reply has no title.
    EXPECT_TRUE(storeNotes(store, meeting.id, QStringLiteral("## Summary\n- x")));
    Meeting stored = store.meetings().first();
    EXPECT_EQ(stored.title, QStringLiteral("Renamed"));
    EXPECT_EQ(stored.summary, QStringLiteral("## Summary\n- x"));
    EXPECT_EQ(stored.segments().last().id, QStringLiteral("late"));

    // A reply with a title also replaces the meeting's current title.
    EXPECT_TRUE(storeNotes(store, meeting.id, QStringLiteral("Title: New name\n- y")));
    EXPECT_EQ(store.meetings().first().title, QStringLiteral("New name"));

    // Deleted meanwhile: it does not come back.
    store.remove(store.meetings().first());
    // A meeting removed meanwhile is not recreated, and storeNotes reports false.
    EXPECT_FALSE(storeNotes(store, meeting.id, QStringLiteral("Title: Ghost\n- z")));
    EXPECT_TRUE(store.meetings().isEmpty());
}

}  // namespace
