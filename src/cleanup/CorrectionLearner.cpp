#include "cleanup/CorrectionLearner.h"

#include "base/Characters.h"
#include "base/Clock.h"
#include "base/Env.h"
#include "base/SettingsStore.h"
#include "cleanup/CommonWords.h"
#include "cleanup/TermStore.h"
#include "cleanup/UnicodeText.h"
#include "platform/Platform.h"

#include <algorithm>
#include <vector>

namespace {

// The accessibility wait for the one look at the focused element.
constexpr double kQueryTimeout = 0.25;

bool hasDigit(const QString& word)
{
    return !UnicodeText::filtered(word, [](char32_t c) { return UnicodeText::isNumber(c); }).isEmpty();
}

bool keepsWordPunctuation(char32_t c)
{
    return c == u'-' || c == u'_' || c == u'.' || c == u'@' || c == u'#' || c == u'+' || c == u'\'';
}

// Two phrases that differ only in punctuation ("-help" and "--help"): learning one as a variant
// of the other would give a variant whose words match every plain "help".
bool differOnlyInPunctuation(const QString& a, const QString& b)
{
    const auto withoutPunctuation = [](const QString& s) {
        return UnicodeText::filtered(s, [](char32_t c) { return !UnicodeText::isPunctuation(c); });
    };
    return a != b && withoutPunctuation(a) == withoutPunctuation(b);
}

}  // namespace

CorrectionLearner& CorrectionLearner::shared()
{
    static CorrectionLearner learner;
    return learner;
}

bool CorrectionLearner::isEnabled()
{
    return isEnabled(SettingsStore::shared());
}

bool CorrectionLearner::isEnabled(const SettingsStore& settings)
{
    const QString key = QStringLiteral("learning.enabled");
    return settings.isBool(key) ? settings.boolean(key) : true;
}

QString CorrectionLearner::learnedNotice(const QString& newWords)
{
    return QStringLiteral("Added \u201C") + newWords + QStringLiteral("\u201D to your dictionary");
}

void CorrectionLearner::watch(const QString& inserted)
{
    stop();
    Accessibility* accessibility = Platform::current().accessibility;
    if (!isEnabled() || !accessibility || !accessibility->isTrusted())
        return;
    // Nothing typed, nothing to recognise in the field.
    if (inserted.trimmed().isEmpty())
        return;
    m_inserted = inserted;
    const std::uint64_t run = m_run.current();
    m_firstLook = Env::scheduler().after(kFirstLookDelay, [this, run] { firstLook(run); });
}

void CorrectionLearner::firstLook(std::uint64_t run)
{
    if (!m_run.isCurrent(run))
        return;
    Accessibility* accessibility = Platform::current().accessibility;
    if (!accessibility)
        return;
    ElementPtr element = accessibility->focusedElement(kQueryTimeout);
    // Password fields are never read, even from a backend that would answer.
    if (!element || element->role() == QLatin1String("AXSecureTextField"))
        return;
    const std::optional<QString> value = element->value();
    if (!value)
        return;
    if (value->size() > kLongestWatchedValue && Characters::count(*value) > kLongestWatchedValue)
        return;
    const QString beginning = Characters::prefix(m_inserted.trimmed(), kInsertedPrefixLength);
    if (!value->contains(beginning))
        return;

    m_element = std::move(element);
    m_baseline = *value;
    m_lastSeen = *value;
    m_stableTicks = 0;
    m_deadline = Env::scheduler().clock().monotonic() + kWatchLength;
    m_timer = Env::scheduler().every(kTickInterval, [this] { tick(); });
}

void CorrectionLearner::stop()
{
    m_run.invalidate();
    m_firstLook.cancel();
    m_timer.cancel();
    m_element.reset();
}

void CorrectionLearner::tick()
{
    if (!m_element || Env::scheduler().clock().monotonic() >= m_deadline) {
        stop();
        return;
    }
    const std::optional<QString> value = m_element->value();
    if (!value) {
        stop();
        return;
    }
    if (*value != m_lastSeen) {
        m_lastSeen = *value;
        m_stableTicks = 0;
        return;
    }
    ++m_stableTicks;
    if (m_stableTicks != kStableTicksBeforeExamining || *value == m_baseline)
        return;

    const QList<Correction> found = corrections(m_baseline, *value, m_inserted);
    m_baseline = *value;
    for (const Correction& correction : found) {
        if (!m_store)
            continue;
        m_store->addLearnedTerm(correction.newWords, correction.oldWords);
        if (onLearned)
            onLearned(correction.newWords);
    }
}

QStringList CorrectionLearner::tokens(const QString& text)
{
    QStringList words;
    QString current;
    const auto flush = [&] {
        QString word = UnicodeText::trimmed(
            current, [](char32_t c) { return UnicodeText::isPunctuation(c) && !keepsWordPunctuation(c); });
        word = UnicodeText::trimmed(word, [](char32_t c) { return c == u'.'; });
        if (!word.isEmpty())
            words.append(word);
        current.clear();
    };
    for (QChar c : text) {
        if (UnicodeText::isWhitespace(c.unicode()))
            flush();
        else
            current.append(c);
    }
    flush();
    return words;
}

double CorrectionLearner::similarity(const QString& a, const QString& b)
{
    const auto characters = [](const QString& s) {
        QStringList out = Characters::split(QString(s).remove(u' '));
        for (QString& ch : out)
            ch = ch.normalized(QString::NormalizationForm_C);
        return out;
    };
    const QStringList x = characters(a);
    const QStringList y = characters(b);
    if (x.isEmpty() || y.isEmpty())
        return 0;

    std::vector<int> previous(y.size() + 1);
    std::vector<int> row(y.size() + 1);
    for (qsizetype j = 0; j <= y.size(); ++j)
        previous[j] = int(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        row[0] = int(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
        }
        std::swap(previous, row);
    }
    const double distance = previous[y.size()];
    return 1.0 - distance / double(std::max(x.size(), y.size()));
}

QList<CorrectionLearner::Correction> CorrectionLearner::corrections(const QString& from, const QString& to,
                                                                   const QString& inserted)
{
    const QStringList o = tokens(from);
    const QStringList n = tokens(to);
    qsizetype head = 0;
    while (head < o.size() && head < n.size() && o[head] == n[head])
        ++head;
    qsizetype tail = 0;
    while (tail < o.size() - head && tail < n.size() - head && o[o.size() - 1 - tail] == n[n.size() - 1 - tail])
        ++tail;
    const QStringList oldWords = o.mid(head, o.size() - head - tail);
    const QStringList newWords = n.mid(head, n.size() - head - tail);
    if (oldWords.isEmpty() || oldWords.size() > 3 || newWords.isEmpty() || newWords.size() > 3)
        return {};

    const QString oldPhrase = oldWords.join(u' ');
    const QString newPhrase = newWords.join(u' ');
    if (!tokens(inserted).join(u' ').toLower().contains(oldPhrase.toLower()))
        return {};
    if (std::all_of(newWords.begin(), newWords.end(), [](const QString& w) { return CommonWords::contains(w); }))
        return {};
    if (std::any_of(oldWords.begin(), oldWords.end(), [](const QString& w) { return CommonWords::contains(w); }))
        return {};
    if (std::any_of(oldWords.begin(), oldWords.end(), hasDigit))
        return {};
    if (oldWords.size() == 1 && std::any_of(newWords.begin(), newWords.end(), hasDigit))
        return {};
    if (differOnlyInPunctuation(oldPhrase, newPhrase))
        return {};

    const double s = similarity(oldPhrase.toLower(), newPhrase.toLower());
    const bool newHasCapital = !UnicodeText::filtered(newPhrase, [](char32_t c) {
                                    return UnicodeText::isLetter(c) && UnicodeText::isUpperCase(c);
                                }).isEmpty();
    bool learn = false;
    if (oldWords.size() == 1) {
        const char32_t first = UnicodeText::firstCodePoint(oldPhrase);
        const bool oldCapitalised = UnicodeText::isLetter(first) && UnicodeText::isUpperCase(first);
        learn = s >= 0.4 || (newHasCapital && s >= 0.25 && oldCapitalised);
    } else {
        learn = s >= 0.4 || (newHasCapital && s >= 0.25);
    }
    if (!learn)
        return {};
    return {Correction{oldPhrase, newPhrase}};
}
