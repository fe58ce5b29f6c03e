#include "SyncTestSupport.h"
#include "base/TimeText.h"
#include "sync/SyncSnapshot.h"
#include "sync/SyncedSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

SyncSnapshot sample()
{
    SyncSnapshot s;
    s.device = {QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), QStringLiteral("Desk"), QStringLiteral("1.2.3"),
                kStart};
    s.notes = {Note{QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), QStringLiteral("hi"), kStart, kStart + 0.75, false}};
    Transcript t;
    t.id = QStringLiteral("11111111-2222-4333-8444-555555555555");
    t.createdAt = kStart + 0.75;
    t.text = t.rawText = QStringLiteral("hello");
    t.category = QStringLiteral("other");
    t.engine = QStringLiteral("Rules");
    t.audioFile = QStringLiteral("11111111-2222-4333-8444-555555555555.wav");
    s.transcripts = {t};
    s.deletedTranscriptIDs = {QStringLiteral("AAAAAAAA-2222-4333-8444-555555555555")};
    s.settings = SyncSettingsBundle{kStart, {{QStringLiteral("general.playSounds"), QStringLiteral("0")}}};
    return s;
}

TEST(SyncFormat, WritesCompactSortedJsonInWholeSecondsWithoutRecordings)
{
    const QByteArray bytes = sample().encode();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_FALSE(bytes.contains("audioFile"));
    EXPECT_TRUE(bytes.startsWith("{\"deletedTranscriptIDs\":[\"AAAAAAAA"));  // keys in order
    EXPECT_TRUE(bytes.contains("\"createdAt\":\"2025-03-09T14:05:07Z\""));   // .750 dropped
    EXPECT_TRUE(bytes.contains("\"settings\":{\"updatedAt\":\"2025-03-09T14:05:07Z\",\"values\":{\"general.playSounds\":\"0\"}}"));
    EXPECT_TRUE(bytes.contains("\"format\":1"));

    const std::optional<SyncSnapshot> back = SyncSnapshot::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->device, sample().device);
    ASSERT_EQ(back->transcripts.size(), 1);
    EXPECT_EQ(back->transcripts[0].createdAt, kStart);
    EXPECT_FALSE(back->transcripts[0].audioFile);
    EXPECT_EQ(back->notes[0].updatedAt, kStart);
    EXPECT_EQ(back->settings, sample().settings);
}

TEST(SyncFormat, ReadsWhatItCanAndSkipsWhatItCannot)
{
    const QJsonObject whole = QJsonDocument::fromJson(sample().encode()).object();
    const auto without = [&](const char* key) {
        QJsonObject o = whole;
        o.remove(QString::fromLatin1(key));
        return QJsonDocument(o).toJson();
    };
    const auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject o = whole;
        o.insert(QString::fromLatin1(key), value);
        return QJsonDocument(o).toJson();
    };
    QJsonObject device = whole.value(u"device").toObject();
    device.insert(u"writtenAt", QStringLiteral("2025-03-09T14:05:07.5Z"));
    QJsonObject offset = whole.value(u"device").toObject();
    offset.insert(u"writtenAt", QStringLiteral("2025-03-09T14:05:07+01:00"));
    QJsonArray notes = whole.value(u"notes").toArray();
    notes.append(QJsonObject{{QStringLiteral("id"), 42}});  // one unreadable note among good ones

    const struct {
        const char* name;
        QByteArray bytes;
        bool read;
    } cases[] = {
        {"no settings", without("settings"), true},
        {"no deletedTranscriptIDs", without("deletedTranscriptIDs"), false},
        {"no device", without("device"), false},
        {"no format", without("format"), false},
        {"notes not an array", with("notes", QStringLiteral("x")), false},
        {"fractional seconds", with("device", device), false},
        {"numeric offset", with("device", offset), false},
        {"truncated", sample().encode().left(60), false},
        {"not an object", QByteArray("[1,2]"), false},
        {"a bad record among good ones", with("notes", notes), true},
    };
    for (const auto& c : cases) {
        const std::optional<SyncSnapshot> s = SyncSnapshot::decode(c.bytes);
        EXPECT_EQ(s.has_value(), c.read) << c.name;
        if (s) {
            EXPECT_EQ(s->notes.size(), 1) << c.name;
        }
    }
}

TEST(SyncFormat, SettingsTravelAsText)
{
    ScopedTestEnv env(kStart);
    SettingsStore& from = env.settings;
    from.set(QStringLiteral("general.playSounds"), false);
    from.set(QStringLiteral("styles.tone.work"), QStringLiteral("formal"));
    from.set(QStringLiteral("dictation.myLanguages"), QStringList{QStringLiteral("en"), QStringLiteral("de")});
    from.set(QStringLiteral("styles.appOverrides"), QVariantMap{{QStringLiteral("code"), QStringLiteral("work")}});
    from.set(QStringLiteral("dictation.duckAudio"), true);
    from.set(QStringLiteral("sync.folder"), QStringLiteral("/never/travels"));
    const QMap<QString, QString> values = SyncedSettings::current(from);
    const QMap<QString, QString> expected{
        {QStringLiteral("general.playSounds"), QStringLiteral("0")},
        {QStringLiteral("styles.tone.work"), QStringLiteral("formal")},
        {QStringLiteral("dictation.myLanguages"), QStringLiteral("en\u001Fde")},
        {QStringLiteral("styles.appOverrides"), QStringLiteral("{\"code\":\"work\"}")},
        {QStringLiteral("dictation.duckAudio"), QStringLiteral("1")},
    };
    EXPECT_EQ(values, expected);
    EXPECT_EQ(SyncedSettings::keys().size(), 21);

    // A per-application map holding something other than texts stays home.
    from.set(QStringLiteral("styles.appOverrides"), QVariantMap{{QStringLiteral("code"), 3}});
    EXPECT_FALSE(SyncedSettings::current(from).contains(QStringLiteral("styles.appOverrides")));

    SettingsStore to;
    SyncedSettings::apply({{QStringLiteral("general.playSounds"), QStringLiteral("0")},
                           {QStringLiteral("learning.enabled"), QStringLiteral("true")},
                           {QStringLiteral("dictation.myLanguages"), QString()},
                           {QStringLiteral("styles.appOverrides"), QStringLiteral("{\"slack\":\"personal\"}")},
                           {QStringLiteral("styles.tone.email"), QString(4000, u'e')},
                           {QStringLiteral("styles.tone.code"), QString(4001, u'c')},
                           {QStringLiteral("sync.enabled"), QStringLiteral("0")},
                           {QStringLiteral("sync.folder"), QStringLiteral("/tmp/evil")}},
                          to);
    EXPECT_TRUE(to.isBool(QStringLiteral("general.playSounds")));
    EXPECT_FALSE(to.boolean(QStringLiteral("general.playSounds"), true));
    EXPECT_TRUE(to.boolean(QStringLiteral("learning.enabled")));
    EXPECT_TRUE(to.contains(QStringLiteral("dictation.myLanguages")));
    EXPECT_TRUE(to.stringList(QStringLiteral("dictation.myLanguages")).isEmpty());
    EXPECT_EQ(to.dictionary(QStringLiteral("styles.appOverrides")),
              (QVariantMap{{QStringLiteral("slack"), QStringLiteral("personal")}}));
    EXPECT_EQ(to.string(QStringLiteral("styles.tone.email")).size(), 4000);
    EXPECT_FALSE(to.contains(QStringLiteral("styles.tone.code")));
    EXPECT_FALSE(to.contains(QStringLiteral("sync.enabled")));
    EXPECT_FALSE(to.contains(QStringLiteral("sync.folder")));
}

}  // namespace
