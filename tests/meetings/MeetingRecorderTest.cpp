/*
 * Runs MeetingRecorder end to end on a manual scheduler. Audio comes from TrackSource fakes,
 * recognition is scripted by ScriptedSpeech, meetings go to an in-memory Store, and waiting audio
 * is kept as files in a temporary folder. Rig bundles these fakes, builds the Services the
 * recorder takes, and offers run, runUntil, settle and transcribeKept to push clock time and
 * thread-pool work forward. A typical test starts the recorder, runs whole seconds, stops it and
 * settles until idle. It then reloads the stored meeting and compares its segments with what the
 * synthetic meeting says was spoken. Restart tests build a second MeetingRecorder over the same
 * store and folder, so audio kept by the first is recognised by the second.
 */
#include "MeetingRecorderTestSupport.h"
#include "SyntheticMeeting.h"
#include "TestSupport.h"

#include "audio/AudioDSP.h"
#include "audio/AudioFileLoader.h"
#include "base/Uuid.h"
#include "meetings/KeptMeetingAudio.h"
#include "meetings/MeetingRecorder.h"
#include "storage/Store.h"

#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace {

using State = MeetingRecorder::State;
using Source = MeetingRecorder::Source;

// The tests expect the "Title:" line to become the meeting title and the remaining lines its
// summary.
const QString kNotes = QStringLiteral("Title: Weekly sync\n## Summary\n- Budget agreed");
const QString kNoSound = QStringLiteral("No sound heard from the computer yet.");

// Takes 40 s of scheduler time, which is part of why the clock after the ten-minute meeting passes
// 640 s while its duration stays 600.
Task<QString> writeNotesSlowly(Meeting)
{
    co_await sleepFor(40);
    co_return kNotes;
}

// Throws before any suspension. The recorder is expected to report "Summary failed: " followed by
// this message and to leave the summary unset.
Task<QString> failNotes(Meeting)
{
    throw std::runtime_error("No AI model available for summaries.");
    co_return QString();
}

struct Rig {
    // others feeds the computer-audio source and me the microphone. The temporary folder must have
    // been created, because kept audio is written into it.
    explicit Rig(std::vector<float> others = {}, std::vector<float> me = {}) : othersSource(std::move(others)), meSource(std::move(me))
    {
        EXPECT_TRUE(kept.isValid());
    }

    MeetingRecorder::Services services()
    {
        // Holds raw pointers to Rig's members, so the Rig must outlive any recorder built from
        // these services. The language "en" is checked on the first recognition call, and
        // summarise can be swapped by a test.
        MeetingRecorder::Services s;
        s.microphone = &meSource;
        s.computerAudio = &othersSource;
        s.speech = &speech;
        s.store = &store;
        s.playSounds = [] { return false; };
        s.language = [] { return std::optional<QString>(QStringLiteral("en")); };
        s.cancelDictation = [this] { ++dictationCancels; };
        s.summarise = writeNotesSlowly;
        s.keptAudioFolder = kept.path();
        s.noSoundWarning = kNoSound;
        return s;
    }

    std::optional<Meeting> stored(const QString& id)
    {
        // Reloads before searching so the result reflects what has been saved; nullopt when no
        // meeting has the id.
        store.reloadMeetings();
        for (const Meeting& m : store.meetings())
            if (m.id == id)
                return m;
        return std::nullopt;
    }

    // Advances the clock second by second (the recorder's tick), `seconds` of them.
    void run(ManualScheduler& scheduler, double seconds)
    {
        // The int conversion drops any fraction, so run(2.7) advances two seconds.
        for (int i = 0; i < int(seconds); ++i)
            scheduler.advance(1.0);
    }

    // Delivers thread-pool results and advances the clock by half a second between looks until
    // `done`, at most `timeoutMs` of real time; false if it never is.
    bool runUntil(ManualScheduler& scheduler, const std::function<bool()>& done, int timeoutMs = 60000)
    {
        bool first = true;
        return waitUntil([&] {
            // std::exchange returns the old flag and clears it. The first look therefore costs no
            // simulated time, and every later look advances half a second.
            if (!std::exchange(first, false))
                scheduler.advance(0.5);
            return done();
        }, timeoutMs);
    }

    // Lets the recorder finish: timers and thread-pool work, until it is idle and no file is loading.
    void settle(ManualScheduler& scheduler, MeetingRecorder& recorder, int timeoutMs = 60000)
    {
        int rounds = 0;
        runUntil(scheduler, [&] {
            // rounds++ > 21 first holds on the 23rd look, after 22 advances of 0.5 s. Settling
            // thus always spends at least 11 simulated seconds, even if the recorder is already
            // idle, so timers armed late in stopping still fire.
            return rounds++ > 21 && recorder.state() == State::idle && scheduler.pendingCount() == 0;
        }, timeoutMs);
    }

    // Transcribes what an earlier run left on disk, as the application does after a restart,
    // until nothing is left, and lets the recorder finish with it.
    void transcribeKept(ManualScheduler& scheduler, MeetingRecorder& restarted)
    {
        // Waits until the folder is empty and then settles, so the work that follows the last kept
        // chunk, such as the notes, also finishes.
        restarted.transcribeKeptAudio();
        runUntil(scheduler, [&] { return KeptMeetingAudio::list(kept.path()).isEmpty(); });
        settle(scheduler, restarted);
    }

    TrackSource othersSource;
    TrackSource meSource;
    ScriptedSpeech speech;
    Store store{Store::Location::inMemory()};
    QTemporaryDir kept;
    int dictationCancels = 0;
};

QString joined(const QList<Meeting::Segment>& segments, const QString& speaker)
{
    QStringList texts;
    for (const Meeting::Segment& s : segments)
        if (s.speaker == speaker)
            texts << s.text;
    return texts.join(u' ');
}

TEST(MeetingRecorder, TenMinuteMeetingIsTranscribedInQuietCutChunksAndSavedAfterEach)
{
    TAVLO_REQUIRE_TESTDATA("audio/synth/transcripts.tsv");
    ScopedTestEnv env;
    // Three minutes of the other side presenting (the microphone hears only their echo), then a
    // conversation in turns of 8 s.
    QList<SyntheticMeeting::Turn> turns{{0, 180}};
    // Alternating 8 s turns starting with track 1, the microphone: 52 of them fill 416 s after the
    // 180 s presentation, 596 of the 600 s.
    for (int i = 0; i < 52; ++i)
        turns.append({i % 2 ? 0 : 1, 8});
    const SyntheticMeeting synthetic(loadSyntheticClips(), 600, turns);
    Rig rig(synthetic.tracks[0], synthetic.tracks[1]);
    QList<HeardChunk> heard;
    rig.speech.delay = 3;  // recognition takes a while: ticks keep collecting meanwhile
    // Each chunk sent for recognition is located in the synthetic tracks and logged with its
    // track, offset and length. Its text is the answer given back.
    rig.speech.answer = [&](const std::vector<float>& chunk) {
        heard.append(synthetic.hear(chunk));
        return heard.last().text;
    };
    MeetingRecorder recorder(rig.services());

    // Every save while recording holds one more segment than the one before.
    QList<int> savedCounts;
    // Counts only saves made in the recording state, so the saves after stop are left out of the
    // 1, 2, 3… check.
    QObject::connect(&rig.store, &Store::meetingsChanged, [&] {
        if (recorder.state() == State::recording && !rig.store.meetings().isEmpty())
            savedCounts << int(rig.store.meetings().first().segments().size());
    });

    const double startedAt = env.scheduler.clock().now();
    // With no app name the title starts "Meeting ", and starting cancels dictation once.
    recorder.start(std::nullopt, Source::meeting);
    ASSERT_EQ(recorder.state(), State::recording);
    EXPECT_TRUE(recorder.blocksDictation());
    EXPECT_EQ(rig.dictationCancels, 1);
    const QString id = recorder.meeting()->id;
    EXPECT_TRUE(recorder.meeting()->title.startsWith(QStringLiteral("Meeting ")));

    rig.run(env.scheduler, 300);
    EXPECT_DOUBLE_EQ(recorder.elapsed(), 300);
    ASSERT_FALSE(rig.store.meetings().isEmpty());
    const std::optional<Meeting> halfway = rig.store.meetings().first();
    int answered = 0;
    for (const HeardChunk& h : heard)
        answered += h.text.isEmpty() ? 0 : 1;
    // At 300 s the saved meeting must hold one segment per chunk that got non-empty text, so empty
    // answers add nothing and no answered chunk is still unsaved.
    EXPECT_EQ(halfway->segments().size(), answered);
    EXPECT_GT(answered, 10);

    rig.run(env.scheduler, 300);
    recorder.stop();
    EXPECT_EQ(recorder.state(), State::finishing);
    EXPECT_FALSE(recorder.blocksDictation());
    rig.settle(env.scheduler, recorder);
    ASSERT_EQ(recorder.state(), State::idle);
    EXPECT_EQ(recorder.lastError(), std::nullopt);
    EXPECT_EQ(rig.speech.calls.first().language, QStringLiteral("en"));

    QList<int> expectedCounts;
    for (int i = 1; i <= savedCounts.size(); ++i)
        expectedCounts << i;
    EXPECT_EQ(savedCounts, expectedCounts);

    // Chunks: 19.15–24.85 s each (the last, final one shorter), cut back to back in each stream;
    // whatever lies between two chunks of a stream was silence and never reached the recogniser.
    for (int track : {0, 1}) {
        QList<HeardChunk> chunks;
        for (const HeardChunk& h : heard)
            if (h.track == track)
                chunks << h;
        ASSERT_GE(chunks.size(), 8) << track;
        std::size_t end = 0;
        for (int i = 0; i < chunks.size(); ++i) {
            const HeardChunk& c = chunks[i];
            if (i + 1 < chunks.size()) {
                // 19.15 s and 24.85 s at 16000 samples per second are 306400 and 397600 samples;
                // only the last chunk may be shorter.
                EXPECT_GE(c.length, std::size_t(19.15 * 16000)) << track << " chunk " << i;
                EXPECT_LE(c.length, std::size_t(24.85 * 16000)) << track << " chunk " << i;
            }
            // end is where the previous chunk of this track stopped. Chunks must not overlap, and
            // the audio skipped between them must be silent.
            ASSERT_GE(c.offset, end) << track << " chunk " << i;
            const std::vector<float> gap(synthetic.tracks[track].begin() + std::ptrdiff_t(end),
                                         synthetic.tracks[track].begin() + std::ptrdiff_t(c.offset));
            EXPECT_TRUE(AudioDSP::isSilent(gap)) << track << " before chunk " << i;
            end = c.offset + c.length;
        }
        const std::vector<float> tail(synthetic.tracks[track].begin() + std::ptrdiff_t(end), synthetic.tracks[track].end());
        EXPECT_TRUE(AudioDSP::isSilent(tail)) << track;
    }
    EXPECT_EQ(heard.size(), rig.speech.calls.size()) << "every chunk was found in its track";

    const std::optional<Meeting> meeting = rig.stored(id);
    ASSERT_TRUE(meeting);
    const QList<Meeting::Segment> segments = meeting->segments();
    // Nothing lost, nothing twice, and the microphone's echo of the other side is gone.
    EXPECT_EQ(joined(segments, QStringLiteral("Others")).toStdString(), synthetic.said(0).toStdString());
    EXPECT_EQ(joined(segments, QStringLiteral("Me")).toStdString(), synthetic.said(1).toStdString());
    bool heardEcho = false;
    // Track 0's speech leaking into the microphone must have been recognised at least once, even
    // though the Me comparison above found none of it stored.
    for (const HeardChunk& h : heard)
        heardEcho = heardEcho || (h.track == 1 && !h.text.isEmpty() && synthetic.said(0).contains(h.text));
    EXPECT_TRUE(heardEcho) << "the leak was recognised as the microphone's own speech at first";
    // Segments from both speakers are kept ordered by start time.
    for (int i = 1; i < segments.size(); ++i)
        EXPECT_LE(segments[i - 1].start, segments[i].start);

    // The duration is the recording's, not the recording plus the final pass and the notes.
    EXPECT_DOUBLE_EQ(meeting->duration, 600);
    // Past 640 s of clock: 600 s of recording, the 40 s notes delay and the final recognition on
    // top.
    EXPECT_GT(env.scheduler.clock().now() - startedAt, 640);
    EXPECT_EQ(meeting->title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(meeting->summary, QStringLiteral("## Summary\n- Budget agreed"));
}

TEST(MeetingRecorder, ModelNotReadyForThreeMinutesLosesNothing)
{
    TAVLO_REQUIRE_TESTDATA("audio/synth/transcripts.tsv");
    ScopedTestEnv env;
    const SyntheticMeeting synthetic(loadSyntheticClips(), 240, {{0, 240}});
    Rig rig(synthetic.tracks[0]);
    rig.speech.answer = [&](const std::vector<float>& chunk) { return synthetic.hear(chunk).text; };
    // While speech is preparing, start asks it to prepare once, no recognition call is made, and
    // lastError reports kWaitingForModel.
    rig.speech.setReadiness(MeetingSpeech::Readiness::preparing);
    MeetingRecorder recorder(rig.services());

    recorder.start(QStringLiteral("Zoom"), Source::meeting);
    const QString id = recorder.meeting()->id;
    EXPECT_TRUE(recorder.meeting()->title.startsWith(QStringLiteral("Zoom meeting · ")));
    EXPECT_EQ(rig.speech.prepares, 1);
    rig.run(env.scheduler, 180);
    EXPECT_TRUE(rig.speech.calls.isEmpty());
    EXPECT_EQ(recorder.lastError(), MeetingRecorder::kWaitingForModel);

    rig.speech.setReadiness(MeetingSpeech::Readiness::ready);
    rig.run(env.scheduler, 30);
    EXPECT_EQ(recorder.lastError(), std::nullopt);
    // What waited on disk is recognised into the meeting while the recording goes on.
    ASSERT_TRUE(rig.runUntil(env.scheduler, [&] { return KeptMeetingAudio::list(rig.kept.path()).isEmpty(); }));
    ASSERT_FALSE(recorder.meeting()->segments().isEmpty());
    EXPECT_EQ(recorder.meeting()->segments().first().start, 0);
    EXPECT_EQ(recorder.state(), State::recording);
    // Runs whole seconds up to one second past the 240 s track.
    rig.run(env.scheduler, 241 - recorder.elapsed());  // to the end of the track
    recorder.stop();
    rig.settle(env.scheduler, recorder);

    const std::optional<Meeting> meeting = rig.stored(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(joined(meeting->segments(), QStringLiteral("Others")).toStdString(), synthetic.said(0).toStdString());
    ASSERT_FALSE(meeting->segments().isEmpty());
    EXPECT_EQ(meeting->segments().first().start, 0);
    // Every kept file must be deleted once its audio is in the meeting.
    EXPECT_TRUE(QDir(rig.kept.path()).isEmpty());
}

TEST(MeetingRecorder, AudioWaitingForTheModelIsKeptAcrossARestart)
{
    TAVLO_REQUIRE_TESTDATA("audio/synth/transcripts.tsv");
    ScopedTestEnv env;
    const SyntheticMeeting synthetic(loadSyntheticClips(), 150, {{0, 150}});
    Rig rig(synthetic.tracks[0]);
    rig.speech.setReadiness(MeetingSpeech::Readiness::preparing);
    QString id;
    {
        MeetingRecorder recorder(rig.services());
        // Computer audio only: the microphone source is never started, and the kept file's speaker
        // is "Video".
        recorder.start(std::nullopt, Source::computerAudio);
        id = recorder.meeting()->id;
        EXPECT_FALSE(rig.meSource.running) << "the microphone stays off";
        rig.run(env.scheduler, 120);
        EXPECT_EQ(recorder.lastError(), MeetingRecorder::kWaitingForModel);
        recorder.saveOnQuit();  // the application ends while the model is still downloading
    }
    const std::optional<Meeting> quit = rig.stored(id);
    ASSERT_TRUE(quit);
    EXPECT_TRUE(quit->segments().isEmpty());
    EXPECT_EQ(quit->summary, MeetingRecorder::kClosedDuringMeeting);
    EXPECT_DOUBLE_EQ(quit->duration, 120);
    const QList<KeptMeetingAudio::File> files = KeptMeetingAudio::list(rig.kept.path());
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().meetingID, id);
    EXPECT_EQ(files.first().speaker, QStringLiteral("Video"));
    EXPECT_EQ(files.first().start, 0);

    // The next run, with the model ready.
    ScriptedSpeech ready;
    ready.answer = [&](const std::vector<float>& chunk) { return synthetic.hear(chunk).text; };
    MeetingRecorder::Services services = rig.services();
    services.speech = &ready;
    MeetingRecorder restarted(services);
    rig.transcribeKept(env.scheduler, restarted);

    EXPECT_TRUE(KeptMeetingAudio::list(rig.kept.path()).isEmpty());
    const std::optional<Meeting> meeting = rig.stored(id);
    ASSERT_TRUE(meeting);
    // Only what the tap had delivered before the quit (2 of 2.5 minutes) was recorded.
    QString recorded;
    // 120 s is sample 1920000, so the expected text is every clip whose centre falls before that,
    // joined by spaces.
    for (const PlacedClip& p : synthetic.placed)
        if (p.centre < 120 * 16000)
            recorded += (recorded.isEmpty() ? QString() : QStringLiteral(" ")) + p.text;
    EXPECT_EQ(joined(meeting->segments(), QStringLiteral("Video")), recorded);
    EXPECT_EQ(meeting->title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(meeting->summary, QStringLiteral("## Summary\n- Budget agreed"));
}

// Half a second of a 0.2 buzz, half a second of silence, for `seconds`.
std::vector<float> buzzTrack(int seconds)
{
    // (i / 8000) % 2 is 0 for the first 8000 samples of each second, which stay zero. The next
    // 8000 carry a square wave flipping between 0.2 and -0.2 every 8 samples.
    std::vector<float> track(std::size_t(seconds) * 16000);
    for (std::size_t i = 0; i < track.size(); ++i)
        track[i] = (i / 8000) % 2 ? 0.2f * float((i % 16) < 8 ? 1 : -1) : 0.0f;
    return track;
}

std::size_t keptSamples(const QString& folder)
{
    std::size_t total = 0;
    // Loads every kept file back and adds up its samples to measure how much audio is on disk.
    for (const KeptMeetingAudio::File& file : KeptMeetingAudio::list(folder))
        total += AudioFileLoader::load(file.path).size();
    return total;
}

// While the model is missing, each chunk goes to disk when it is cut: memory holds at most one,
// and a crash loses at most the one not yet cut.
TEST(MeetingRecorder, AudioWaitingForTheModelIsOnDiskAsItComes)
{
    ScopedTestEnv env;
    Rig rig(buzzTrack(150));
    rig.speech.setReadiness(MeetingSpeech::Readiness::preparing);
    QString id;
    {
        MeetingRecorder recorder(rig.services());
        recorder.start(std::nullopt, Source::computerAudio);
        id = recorder.meeting()->id;
        // After 24 s no chunk has been cut. By 26 s the first one, over 19 s of samples, is on
        // disk under the meeting's id, and the meeting is saved.
        rig.run(env.scheduler, 24);
        EXPECT_TRUE(KeptMeetingAudio::list(rig.kept.path()).isEmpty());  // no chunk is due yet
        rig.run(env.scheduler, 2);
        QList<KeptMeetingAudio::File> files = KeptMeetingAudio::list(rig.kept.path());
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(files.first().meetingID, id);
        EXPECT_EQ(files.first().speaker, QStringLiteral("Video"));
        EXPECT_EQ(files.first().start, 0);
        EXPECT_GT(keptSamples(rig.kept.path()), std::size_t(19 * 16000));
        EXPECT_TRUE(rig.stored(id)) << "saved with its first waiting chunk, so the audio finds it after a crash";

        // 94 more seconds make 120. Later chunks are appended to the same file, which must then
        // hold at least the 94 s recorded since the first check.
        rig.run(env.scheduler, 94);  // 2 minutes
        EXPECT_EQ(KeptMeetingAudio::list(rig.kept.path()).size(), 1) << "one file, added to";
        EXPECT_GE(keptSamples(rig.kept.path()), std::size_t((120 - 26) * 16000));
        EXPECT_TRUE(rig.speech.calls.isEmpty());
        EXPECT_EQ(recorder.lastError(), MeetingRecorder::kWaitingForModel);
    }  // the application crashes: no saveOnQuit, no stop

    ScriptedSpeech ready;
    int spoken = 0;
    // Numbered answers, since the buzz has no words to recognise.
    ready.answer = [&](const std::vector<float>&) { return QStringLiteral("part %1").arg(++spoken); };
    MeetingRecorder::Services services = rig.services();
    services.speech = &ready;
    MeetingRecorder restarted(services);
    rig.transcribeKept(env.scheduler, restarted);
    EXPECT_TRUE(KeptMeetingAudio::list(rig.kept.path()).isEmpty());
    const std::optional<Meeting> meeting = rig.stored(id);
    ASSERT_TRUE(meeting);
    ASSERT_GE(meeting->segments().size(), 4);
    EXPECT_EQ(meeting->segments().first().start, 0);
    EXPECT_GT(meeting->segments().last().start, 60);
    EXPECT_EQ(meeting->summary, QStringLiteral("## Summary\n- Budget agreed"));
}

// A kept chunk that the ready model fails to recognise is not thrown away with its file.
TEST(MeetingRecorder, AKeptChunkWhoseRecognitionFailedStaysOnDisk)
{
    ScopedTestEnv env;
    Rig rig;
    Meeting meeting;
    // A meeting saved by hand plus 60 s of buzz kept for it at 30 s stand for what an earlier run
    // left behind.
    meeting.id = Uuid::make();
    meeting.title = QStringLiteral("Meeting");
    meeting.startedAt = env.scheduler.clock().now();
    ASSERT_TRUE(rig.store.save(meeting));
    KeptMeetingAudio::keep(rig.kept.path(), meeting.id, QStringLiteral("Others"), 30, buzzTrack(60));
    int calls = 0;
    // Only the second call throws; the first and third answer "part 1" and "part 3".
    rig.speech.answer = [&](const std::vector<float>&) -> QString {
        if (++calls == 2)
            throw std::runtime_error("The decoder ran out of memory.");
        return QStringLiteral("part %1").arg(calls);
    };
    MeetingRecorder recorder(rig.services());
    recorder.transcribeKeptAudio();
    ASSERT_TRUE(rig.runUntil(env.scheduler, [&] { return rig.stored(meeting.id)->segments().size() == 2; }));
    const QList<KeptMeetingAudio::File> left = KeptMeetingAudio::list(rig.kept.path());
    ASSERT_EQ(left.size(), 1);
    // Only the failed chunk's audio stays on disk: a file starting past 49 s and holding under 25
    // s of samples.
    EXPECT_GT(left.first().start, 30 + 19);  // the second chunk, and only it
    EXPECT_LT(AudioFileLoader::load(left.first().path).size(), std::size_t(25 * 16000));
    EXPECT_EQ(calls, 3);

    // The retry is call 4. The stored order part 1, part 4, part 3 follows the chunks' start
    // times, so the retried chunk lands between the other two.
    recorder.transcribeKeptAudio();
    ASSERT_TRUE(rig.runUntil(env.scheduler, [&] { return rig.stored(meeting.id)->segments().size() == 3; }));
    EXPECT_TRUE(KeptMeetingAudio::list(rig.kept.path()).isEmpty());
    QStringList texts;
    for (const Meeting::Segment& segment : rig.stored(meeting.id)->segments())
        texts << segment.text;
    EXPECT_EQ(texts, (QStringList{"part 1", "part 4", "part 3"}));
}

TEST(MeetingRecorder, StartFailuresAndTheComputerAudioWarning)
{
    ScopedTestEnv env;
    struct Case {
        const char* name;
        std::optional<QString> micFailure;
        std::optional<QString> tapFailure;
        Source source;
        State state;
        std::optional<QString> error;
        bool systemAudioWorking;
    };
    // Each row gives which fake fails at start, the source, and the state, error and
    // systemAudioWorking expected. A failing microphone stops a meeting but not a computer-audio
    // recording, and a failing tap stops only a computer-audio recording, with its message
    // prefixed.
    const Case cases[] = {
        {"microphone fails", QStringLiteral("No microphone input is available."), std::nullopt, Source::meeting,
         State::idle, QStringLiteral("No microphone input is available."), true},
        {"tap fails in a meeting", std::nullopt, QStringLiteral("Tap broke."), Source::meeting, State::recording,
         QStringLiteral("Tap broke."), false},
        {"tap fails, computer audio only", std::nullopt, QStringLiteral("Tap broke."), Source::computerAudio,
         State::idle, QStringLiteral("Couldn't record the computer's audio: Tap broke."), false},
        {"microphone not needed for computer audio", QStringLiteral("mic gone"), std::nullopt, Source::computerAudio,
         State::recording, std::nullopt, true},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.meSource.failure = c.micFailure;
        rig.othersSource.failure = c.tapFailure;
        MeetingRecorder recorder(rig.services());
        recorder.start(std::nullopt, c.source);
        EXPECT_EQ(recorder.state(), c.state) << c.name;
        EXPECT_EQ(recorder.lastError(), c.error) << c.name;
        EXPECT_EQ(recorder.systemAudioWorking(), c.systemAudioWorking) << c.name;
        // A meeting exists exactly when the recorder ends up recording.
        EXPECT_EQ(recorder.meeting().has_value(), c.state == State::recording) << c.name;
    }

    // Computer audio only, muted for 20 s, then playing: the warning comes at 15 s and goes.
    std::vector<float> track(30 * 16000, 0.0f);
    // Twenty silent seconds and then a ±0.3 square wave. The warning is absent at 14 s, present at
    // 15 s, and gone by 21 s once sound has arrived.
    for (std::size_t i = 20 * 16000; i < track.size(); ++i)
        track[i] = (i % 16 < 8) ? 0.3f : -0.3f;
    Rig rig(track);
    MeetingRecorder recorder(rig.services());
    recorder.start(std::nullopt, Source::computerAudio);
    EXPECT_TRUE(recorder.meeting()->title.startsWith(QStringLiteral("Recording · ")));
    // Computer audio alone does not block dictation.
    EXPECT_FALSE(recorder.blocksDictation());
    rig.run(env.scheduler, 14);
    EXPECT_EQ(recorder.lastError(), std::nullopt);
    rig.run(env.scheduler, 1);
    EXPECT_EQ(recorder.lastError(), kNoSound);
    rig.run(env.scheduler, 6);
    EXPECT_EQ(recorder.lastError(), std::nullopt);
}

TEST(MeetingRecorder, FailedSummaryAndStoppingMidChunk)
{
    ScopedTestEnv env;
    Rig rig(buzzTrack(60));
    // Recognition takes 10 s, so at 27 s the first chunk is still in flight when stop is called.
    // Its answer becomes segment 0 at start 0, the remaining audio becomes part 2 after 19 s, and
    // the duration stays at the 27 s recorded.
    rig.speech.delay = 10;
    int spoken = 0;
    rig.speech.answer = [&](const std::vector<float>&) { return QStringLiteral("part %1").arg(++spoken); };
    MeetingRecorder::Services services = rig.services();
    services.summarise = failNotes;
    MeetingRecorder recorder(services);
    recorder.start(std::nullopt, Source::computerAudio);
    rig.run(env.scheduler, 27);  // the first chunk is being recognised
    ASSERT_EQ(rig.speech.calls.size(), 1);
    recorder.stop();
    rig.settle(env.scheduler, recorder);
    EXPECT_EQ(recorder.state(), State::idle);
    EXPECT_EQ(recorder.lastError(), QStringLiteral("Summary failed: No AI model available for summaries."));
    const Meeting meeting = rig.store.meetings().first();
    ASSERT_EQ(meeting.segments().size(), 2);
    EXPECT_EQ(meeting.segments()[0].text, QStringLiteral("part 1"));  // the chunk running at stop
    EXPECT_EQ(meeting.segments()[0].start, 0);
    EXPECT_EQ(meeting.segments()[1].text, QStringLiteral("part 2"));  // then the rest, after it
    EXPECT_GT(meeting.segments()[1].start, 19);
    EXPECT_EQ(meeting.summary, std::nullopt);
    EXPECT_DOUBLE_EQ(meeting.duration, 27);
}

}  // namespace
