#include "cleanup/CorrectionLearner.h"
#include "cleanup/TermStore.h"

#include "platform/fake/FakePlatform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

QString q(const char* s)
{
    return QString::fromUtf8(s);
}

std::string u8(const QString& s)
{
    return s.toStdString();
}

TEST(CorrectionLearnerTokens, TrimsSurroundingPunctuation)
{
    EXPECT_EQ(CorrectionLearner::tokens(q("  (node.js), O'Brien C++ “quoted” end. ... #tag @me -x_")),
              (QStringList{q("node.js"), q("O'Brien"), q("C++"), q("quoted"), q("end"), q("#tag"), q("@me"), q("-x_")}));
    EXPECT_EQ(CorrectionLearner::tokens(q("a\nb\tc")), (QStringList{q("a"), q("b"), q("c")}));
    EXPECT_TRUE(CorrectionLearner::tokens(q(" !? ")).isEmpty());
}

TEST(CorrectionLearnerSimilarity, OverCharactersWithoutSpaces)
{
    EXPECT_DOUBLE_EQ(CorrectionLearner::similarity(q("kubernetes"), q("kubernetes")), 1.0);
    EXPECT_NEAR(CorrectionLearner::similarity(q("cooper netties"), q("kubernetes")), 0.54, 0.01);
    EXPECT_NEAR(CorrectionLearner::similarity(q("shivon"), q("siobhan")), 0.29, 0.01);
    EXPECT_DOUBLE_EQ(CorrectionLearner::similarity(q(""), q("x")), 0.0);
    EXPECT_DOUBLE_EQ(CorrectionLearner::similarity(q("   "), q("x")), 0.0);
    // "é" precomposed and as e + combining accent are one and the same character.
    EXPECT_DOUBLE_EQ(CorrectionLearner::similarity(q("caf\u00e9"), q("cafe\u0301")), 1.0);
}

TEST(CorrectionLearnerCorrections, LearnsSpellingsNotRewrites)
{
    struct Case {
        const char* from;
        const char* to;
        const char* inserted;
        const char* oldWords;  // nullptr: nothing learned
        const char* newWords;
    };
    const Case cases[] = {
        {"we use cooper netties now", "we use Kubernetes now", "we use cooper netties now", "cooper netties", "Kubernetes"},
        {"deploy kubernetes today", "deploy Kubernetes today", "deploy kubernetes today", "kubernetes", "Kubernetes"},
        {"I met Shivon today", "I met Siobhan today", "I met Shivon today", "Shivon", "Siobhan"},
        {"I met shivon today", "I met Siobhan today", "I met shivon today", nullptr, nullptr},
        {"better then ever", "better than ever", "better then ever", nullptr, nullptr},
        {"we use it now", "we use it", "we use it now", nullptr, nullptr},
        {"we use it", "we use it now", "we use it", nullptr, nullptr},
        {"one two three four five", "uno dos tres cuatro five", "one two three four five", nullptr, nullptr},
        {"meet at 5 pm", "meet at five", "meet at 5 pm", nullptr, nullptr},
        {"call mister smithe", "call Mr Smith3", "call mister smithe", "mister smithe", "Mr Smith3"},
        {"call smithe", "call smith3", "call smithe", nullptr, nullptr},
        {"earlier grafana text. new words", "earlier Grafana text. new words", "new words", nullptr, nullptr},
        // Punctuation-only changes would learn a variant that matches every plain word.
        {"run it -help", "run it --help", "run it -help", nullptr, nullptr},
        {"type - now", "type -- now", "type - now", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const auto found = CorrectionLearner::corrections(q(c.from), q(c.to), q(c.inserted));
        if (c.oldWords) {
            ASSERT_EQ(found.size(), 1) << c.from << " → " << c.to;
            EXPECT_EQ(u8(found.first().oldWords), c.oldWords);
            EXPECT_EQ(u8(found.first().newWords), c.newWords);
        } else {
            EXPECT_TRUE(found.isEmpty()) << c.from << " → " << c.to;
        }
    }
}

class RecordingTermStore final : public TermStore {
public:
    void addLearnedTerm(const QString& term, const QString& heardAs) override { added.append({term, heardAs}); }
    QList<QPair<QString, QString>> added;
};

// The learner against a fake focused field and a manual clock.
struct Rig {
    Rig()
    {
        platform.accessibility.focused->text = q("Hi Sam, we use cooper netties now");
        learner.setTermStore(&store);
        learner.onLearned = [this](const QString& words) { notices.append(words); };
    }

    void advance(double seconds) { env.scheduler.advance(seconds); }
    void type(const char* text) { platform.accessibility.focused->text = q(text); }

    ScopedTestEnv env;
    FakePlatform platform;
    RecordingTermStore store;
    CorrectionLearner learner;
    QStringList notices;
};

class CorrectionLearnerWatch : public testing::Test {
protected:
    void advance(double seconds) { rig.advance(seconds); }
    void type(const char* text) { rig.type(text); }

    Rig rig;
    ScopedTestEnv& env = rig.env;
    RecordingTermStore& store = rig.store;
    CorrectionLearner& learner = rig.learner;
    QStringList& notices = rig.notices;
};

TEST_F(CorrectionLearnerWatch, LearnsAfterTwoStableTicks)
{
    learner.watch(q("we use cooper netties now"));
    advance(0.4);
    ASSERT_TRUE(learner.isWatching());
    type("Hi Sam, we use Kubernetes now");
    advance(1.5);  // change seen
    advance(1.5);  // stable 1
    EXPECT_TRUE(store.added.isEmpty());
    advance(1.5);  // stable 2: examined
    ASSERT_EQ(store.added.size(), 1);
    EXPECT_EQ(u8(store.added.first().first), "Kubernetes");
    EXPECT_EQ(u8(store.added.first().second), "cooper netties");
    EXPECT_EQ(notices, QStringList{q("Kubernetes")});
    EXPECT_EQ(u8(CorrectionLearner::learnedNotice(notices.first())), "Added “Kubernetes” to your dictionary");

    // Examined once; a further edit is compared with the new baseline.
    advance(1.5 * 4);
    EXPECT_EQ(store.added.size(), 1);
    type("Hi Sam, we use Kubernetes then");
    advance(1.5 * 3);
    EXPECT_EQ(store.added.size(), 1);  // now → then: common words are never learned
}

TEST_F(CorrectionLearnerWatch, StopsAfterAMinute)
{
    learner.watch(q("we use cooper netties now"));
    advance(0.4);
    advance(58.5);
    type("Hi Sam, we use Kubernetes now");
    advance(1.5 * 3);
    EXPECT_FALSE(learner.isWatching());
    EXPECT_TRUE(store.added.isEmpty());
}

TEST(CorrectionLearnerFirstLook, SkipsFieldsItCannotUse)
{
    struct Setup {
        const char* name;
        std::function<void(Rig&)> apply;
    };
    const Setup setups[] = {
        {"learning off", [](Rig& t) { t.env.settings.set(QStringLiteral("learning.enabled"), false); }},
        {"not trusted", [](Rig& t) { t.platform.accessibility.trusted = false; }},
        {"no focus", [](Rig& t) { t.platform.accessibility.focused = nullptr; }},
        {"no text", [](Rig& t) { t.platform.accessibility.focused->text.reset(); }},
        {"password field", [](Rig& t) { t.platform.accessibility.focused->roleValue = QStringLiteral("AXSecureTextField"); }},
        {"focus moved", [](Rig& t) { t.type("something else entirely"); }},
        {"too long", [](Rig& t) {
             t.platform.accessibility.focused->text = q("we use cooper netties now ") + QString(20'000, u'x');
         }},
    };
    for (const Setup& setup : setups) {
        Rig fixture;
        setup.apply(fixture);
        fixture.learner.watch(q("we use cooper netties now"));
        fixture.advance(0.4);
        EXPECT_FALSE(fixture.learner.isWatching()) << setup.name;
        EXPECT_EQ(fixture.env.scheduler.pendingCount(), 0) << setup.name;
    }
}

TEST_F(CorrectionLearnerWatch, LearningSettingIsOnUnlessABoolSaysOff)
{
    EXPECT_TRUE(CorrectionLearner::isEnabled());
    env.settings.set(QStringLiteral("learning.enabled"), QStringLiteral("no"));
    EXPECT_TRUE(CorrectionLearner::isEnabled());
    env.settings.set(QStringLiteral("learning.enabled"), false);
    EXPECT_FALSE(CorrectionLearner::isEnabled());
}

// A second dictation within 0.4 s supersedes the first watch, including its pending first look,
// so one edit is examined by one watch only.
TEST_F(CorrectionLearnerWatch, SupersededFirstLookDoesNotRun)
{
    learner.watch(q("we use cooper netties now"));
    advance(0.2);
    learner.watch(q("we use cooper netties now"));
    advance(0.2);  // the first watch's look would be due now
    EXPECT_FALSE(learner.isWatching());
    advance(0.2);
    ASSERT_TRUE(learner.isWatching());
    EXPECT_EQ(env.scheduler.pendingCount(), 1);  // only the tick timer
    type("Hi Sam, we use Kubernetes now");
    advance(1.5 * 3);
    EXPECT_EQ(store.added.size(), 1);
    EXPECT_EQ(notices.size(), 1);
}

TEST_F(CorrectionLearnerWatch, StopEndsTheWatch)
{
    learner.watch(q("we use cooper netties now"));
    advance(0.4);
    learner.stop();
    EXPECT_FALSE(learner.isWatching());
    type("Hi Sam, we use Kubernetes now");
    advance(1.5 * 3);
    EXPECT_TRUE(store.added.isEmpty());
}

}  // namespace
