#include "StoreTestSupport.h"
#include "storage/RecordJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

TEST_F(StoreTest, TimesReadBackToTheMillisecond)
{
    Transcript t = transcript(QStringLiteral("hello"), kNow + 0.7509);
    ASSERT_TRUE(store->add(t));
    ASSERT_EQ(store->recent().size(), 1);
    EXPECT_DOUBLE_EQ(store->recent()[0].createdAt, kNow + 0.750);
    t.createdAt = kNow + 0.750;
    EXPECT_EQ(store->recent()[0], t);
    EXPECT_EQ(qHash(store->recent()[0]), qHash(t));
}

TEST(NoteTitle, FirstNonEmptyLineUntrimmedAndCut)
{
    const QString seventyFive = QString(75, u'a');
    const struct {
        QString text;
        QString title;
    } cases[] = {
        {QStringLiteral("\n\n  Shopping list\nmilk"), QStringLiteral("  Shopping list")},
        {QString(), QStringLiteral("New note")},
        {QStringLiteral("\n\n\n"), QStringLiteral("New note")},
        {seventyFive + QStringLiteral("\nmore"), QString(60, u'a')},
        {QStringLiteral("👍🏽") + QString(70, u'b'), QStringLiteral("👍🏽") + QString(59, u'b')},
    };
    for (const auto& c : cases) {
        Note note;
        note.text = c.text;
        EXPECT_EQ(note.title(), c.title) << c.text.toStdString();
    }
}

Meeting meetingWith(const QList<Meeting::Segment>& segments)
{
    Meeting m;
    m.setSegments(segments);
    return m;
}

TEST(MeetingRecord, TranscriptTextTimestamps)
{
    const Meeting m = meetingWith({{Uuid::make(), 59.9, QStringLiteral("You"), QStringLiteral("hello")},
                                   {Uuid::make(), 425, QStringLiteral("Video"), QStringLiteral("hi")},
                                   {Uuid::make(), 3600, QStringLiteral("You"), QStringLiteral("an hour")},
                                   {Uuid::make(), 3729, QStringLiteral("You"), QStringLiteral("%1 stays")}});
    EXPECT_EQ(m.transcriptText(), QStringLiteral("[00:59] You: hello\n[07:05] Video: hi\n[1:00:00] You: an hour\n"
                                                 "[1:02:09] You: %1 stays"));
    EXPECT_EQ(Meeting().transcriptText(), QString());
    EXPECT_EQ(Meeting().segmentsJSON, QStringLiteral("[]"));
}

TEST(MeetingRecord, ComputerAudioOnly)
{
    EXPECT_FALSE(Meeting().isComputerAudioOnly());
    EXPECT_TRUE(meetingWith({{Uuid::make(), 0, QStringLiteral("Video"), QStringLiteral("a")}}).isComputerAudioOnly());
    EXPECT_FALSE(meetingWith({{Uuid::make(), 0, QStringLiteral("Video"), QStringLiteral("a")},
                              {Uuid::make(), 1, QStringLiteral("You"), QStringLiteral("b")}})
                     .isComputerAudioOnly());
}

TEST(MeetingRecord, SegmentsRoundTripAndCorruptJsonReadsAsNone)
{
    const QList<Meeting::Segment> segments = {{Uuid::make(), 1.5, QStringLiteral("You"), QStringLiteral("\"quoted\"")}};
    EXPECT_EQ(meetingWith(segments).segments(), segments);
    for (const char* corrupt : {"not json", "{}", "[1]", R"([{"id":"x","start":"1","speaker":"a","text":"b"}])",
                                R"([{"id":"x","start":1,"speaker":"a"}])"}) {
        Meeting m;
        m.segmentsJSON = QString::fromLatin1(corrupt);
        EXPECT_TRUE(m.segments().isEmpty()) << corrupt;
    }
}

TEST_F(StoreTest, CorruptSegmentsKeepTheMeetingAndItsText)
{
    Meeting m;
    m.id = Uuid::make();
    m.title = QStringLiteral("Standup");
    m.startedAt = kNow;
    m.segmentsJSON = QStringLiteral("[{broken");
    ASSERT_TRUE(store->save(m));
    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_EQ(store->meetings()[0].segmentsJSON, QStringLiteral("[{broken"));
    EXPECT_TRUE(store->meetings()[0].segments().isEmpty());
}

TEST(RecordJson, RoundTripLeavesOutAbsentOptionals)
{
    Transcript t;
    t.id = Uuid::make();
    t.createdAt = kNow;
    t.text = QStringLiteral("hi");
    t.category = QStringLiteral("work");
    t.duration = 1.25;
    t.wordCount = 1;
    t.engine = QStringLiteral("Local");
    const QJsonObject o = RecordJson::encode(t);
    EXPECT_FALSE(o.contains(QStringLiteral("language")));
    EXPECT_FALSE(o.contains(QStringLiteral("audioFile")));
    EXPECT_EQ(o.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-09T14:05:07Z"));
    EXPECT_EQ(RecordJson::decodeTranscript(o), t);

    DictionaryEntry e{Uuid::make(), QStringLiteral("Kubernetes"), QStringLiteral("cube and eighties"),
                      QStringLiteral("learned"), kNow, kNow + 1, true, 3};
    EXPECT_EQ(RecordJson::decodeDictionaryEntry(RecordJson::encode(e)), e);
    Snippet s{Uuid::make(), QStringLiteral("my address"), QStringLiteral("1 Main St"), kNow, kNow, false};
    EXPECT_EQ(RecordJson::decodeSnippet(RecordJson::encode(s)), s);
    Note n{Uuid::make(), QStringLiteral("text"), kNow, kNow, false};
    EXPECT_EQ(RecordJson::decodeNote(RecordJson::encode(n)), n);
}

TEST(RecordJson, MissingOrMistypedRequiredFieldsAreRejected)
{
    const Note n{Uuid::make(), QStringLiteral("text"), kNow, kNow, false};
    const QJsonObject good = RecordJson::encode(n);
    const struct {
        const char* key;
        QJsonValue value;
    } breaks[] = {
        {"text", QJsonValue()},                               // missing (null for a required field)
        {"deleted", 0},                                       // number for a truth value
        {"updatedAt", QStringLiteral("2025-03-09T14:05:07.5Z")},  // fractional seconds
        {"createdAt", QStringLiteral("2025-03-09 14:05:07")},
    };
    for (const auto& b : breaks) {
        QJsonObject o = good;
        o.insert(QString::fromLatin1(b.key), b.value);
        EXPECT_FALSE(RecordJson::decodeNote(o)) << b.key;
    }
    QJsonObject withoutID = good;
    withoutID.remove(QStringLiteral("id"));
    EXPECT_FALSE(RecordJson::decodeNote(withoutID));

    DictionaryEntry e{Uuid::make(), QStringLiteral("x"), std::nullopt, QStringLiteral("manual"), kNow, kNow, false, 0};
    QJsonObject fractional = RecordJson::encode(e);
    fractional.insert(QStringLiteral("useCount"), 1.5);
    EXPECT_FALSE(RecordJson::decodeDictionaryEntry(fractional));
    QJsonObject nullVariant = RecordJson::encode(e);
    nullVariant.insert(QStringLiteral("heardAs"), QJsonValue());
    EXPECT_EQ(RecordJson::decodeDictionaryEntry(nullVariant), e);
}

}  // namespace
