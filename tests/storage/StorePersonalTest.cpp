#include "StoreTestSupport.h"

namespace {

QStringList terms(const QList<DictionaryEntry>& list)
{
    QStringList result;
    for (const DictionaryEntry& e : list)
        result << e.term;
    return result;
}

TEST_F(StoreTest, AddTermMergesIntoAnExistingEntry)
{
    const auto first = store->addTerm(QStringLiteral("Kubernetes"), QStringLiteral("cube and eighties"),
                                      QStringLiteral("manual"));
    ASSERT_TRUE(first);
    env.scheduler.advance(60);
    const auto merged = store->addTerm(QStringLiteral("  kubernetes \n"), QStringLiteral(" cooper netties "),
                                       QStringLiteral("learned"));
    ASSERT_TRUE(merged);
    ASSERT_EQ(store->dictionary().size(), 1);
    const DictionaryEntry stored = store->dictionary()[0];
    EXPECT_EQ(stored, *merged);
    EXPECT_EQ(stored.id, first->id);
    EXPECT_EQ(stored.term, QStringLiteral("kubernetes"));
    EXPECT_EQ(stored.heardAs, QStringLiteral("cube and eighties, cooper netties"));
    EXPECT_EQ(stored.source, QStringLiteral("manual"));
    EXPECT_EQ(stored.createdAt, kNow);
    EXPECT_EQ(stored.updatedAt, kNow + 60);

    // The new variant is compared with the whole stored value, so it is appended again.
    store->addTerm(QStringLiteral("kubernetes"), QStringLiteral("COOPER NETTIES"), QStringLiteral("manual"));
    EXPECT_EQ(store->dictionary()[0].heardAs, QStringLiteral("cube and eighties, cooper netties, COOPER NETTIES"));
    // Equal to the whole value, case ignored: unchanged.
    store->addTerm(QStringLiteral("kubernetes"), QStringLiteral("CUBE AND EIGHTIES, COOPER NETTIES, cooper netties"),
                   QStringLiteral("manual"));
    EXPECT_EQ(store->dictionary()[0].heardAs, QStringLiteral("cube and eighties, cooper netties, COOPER NETTIES"));
    EXPECT_EQ(hooks.localChanges, 4);
}

TEST_F(StoreTest, AddTermEdgeCases)
{
    EXPECT_FALSE(store->addTerm(QStringLiteral(" \n\t"), std::nullopt, QStringLiteral("manual")));
    const auto entry = store->addTerm(QStringLiteral("Tavlo"), QStringLiteral("   "), QStringLiteral("manual"));
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->heardAs);
    EXPECT_EQ(entry->useCount, 0);
    EXPECT_FALSE(entry->deleted);

    ASSERT_TRUE(store->remove(*entry));
    EXPECT_TRUE(store->dictionary().isEmpty());
    const auto again = store->addTerm(QStringLiteral("tavlo"), std::nullopt, QStringLiteral("learned"));
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, entry->id);  // a deleted entry is not revived
    EXPECT_EQ(store->allForSync().dictionary.size(), 2);
}

TEST_F(StoreTest, AddTermReportsAFailedWrite)
{
    store->database().execute(QStringLiteral("PRAGMA query_only = ON"));
    EXPECT_FALSE(store->addTerm(QStringLiteral("Tavlo"), std::nullopt, QStringLiteral("learned")));
    EXPECT_TRUE(store->dictionary().isEmpty());
    EXPECT_EQ(hooks.localChanges, 0);
}

TEST_F(StoreTest, DictionaryAndSnippetsAreInLocaleOrderIgnoringCase)
{
    for (const char* term : {"Zebra", "apple", "Éclair", "Banana", "banana split"})
        ASSERT_TRUE(store->addTerm(QString::fromUtf8(term), std::nullopt, QStringLiteral("manual")));
    EXPECT_EQ(terms(store->dictionary()),
              (QStringList{"apple", "Banana", "banana split", QString::fromUtf8("Éclair"), "Zebra"}));

    for (const char* trigger : {"zip", "Alpha", "beta"}) {
        Snippet s{Uuid::make(), QString::fromLatin1(trigger), QStringLiteral("x"), kNow, kNow, false};
        ASSERT_TRUE(store->save(s));
    }
    QStringList triggers;
    for (const Snippet& s : store->snippets())
        triggers << s.trigger;
    EXPECT_EQ(triggers, (QStringList{"Alpha", "beta", "zip"}));
}

TEST_F(StoreTest, SnippetLimitsAreAppliedWhenSaving)
{
    Snippet blank{Uuid::make(), QStringLiteral("   \n "), QStringLiteral("text"), kNow, kNow, false};
    EXPECT_FALSE(store->save(blank));
    EXPECT_TRUE(store->snippets().isEmpty());
    EXPECT_EQ(hooks.localChanges, 0);

    Snippet longOne{Uuid::make(), QStringLiteral("  ") + QString(70, u't'), QString(4001, u'e') + QStringLiteral("  "),
                    kNow, kNow, false};
    ASSERT_TRUE(store->save(longOne));
    ASSERT_EQ(store->snippets().size(), 1);
    EXPECT_EQ(store->snippets()[0].trigger, QString(60, u't'));
    EXPECT_EQ(store->snippets()[0].expansion, QString(4000, u'e'));
    EXPECT_EQ(hooks.localChanges, 1);
}

TEST_F(StoreTest, NotesNewestChangeFirstAndSoftDeleted)
{
    Note a{Uuid::make(), QStringLiteral("a"), kNow, kNow, false};
    Note b{Uuid::make(), QStringLiteral("b"), kNow, kNow, false};
    ASSERT_TRUE(store->save(a));
    env.scheduler.advance(1);
    ASSERT_TRUE(store->save(b));
    env.scheduler.advance(1);
    ASSERT_TRUE(store->save(a));
    ASSERT_EQ(store->notes().size(), 2);
    EXPECT_EQ(store->notes()[0].id, a.id);
    EXPECT_EQ(store->notes()[0].updatedAt, kNow + 2);

    ASSERT_TRUE(store->remove(store->notes()[0]));
    ASSERT_EQ(store->notes().size(), 1);
    EXPECT_EQ(store->notes()[0].id, b.id);
    const QList<Note> all = store->allForSync().notes;
    ASSERT_EQ(all.size(), 2);
    EXPECT_TRUE(all[0].id == a.id ? all[0].deleted : all[1].deleted);
    EXPECT_EQ(hooks.localChanges, 4);
}

TEST_F(StoreTest, MeetingsNewestFirstAndHardDeleted)
{
    Meeting early;
    early.id = Uuid::make();
    early.title = QStringLiteral("Early");
    early.startedAt = kNow - 3600;
    Meeting late = early;
    late.id = Uuid::make();
    late.title = QStringLiteral("Late");
    late.startedAt = kNow;
    late.summary = QStringLiteral("## Notes");
    ASSERT_TRUE(store->save(early));
    ASSERT_TRUE(store->save(late));
    ASSERT_EQ(store->meetings().size(), 2);
    EXPECT_EQ(store->meetings()[0].title, QStringLiteral("Late"));
    EXPECT_EQ(store->meetings()[0].summary, QStringLiteral("## Notes"));
    EXPECT_EQ(store->meetings()[0].updatedAt, kNow);
    EXPECT_TRUE(store->remove(late));
    ASSERT_EQ(store->meetings().size(), 1);
    EXPECT_EQ(store->meetings()[0].title, QStringLiteral("Early"));
    EXPECT_EQ(hooks.localChanges, 0);  // meetings are not synced
}

}  // namespace
