#include "dictation/LiveTranscript.h"

#include <algorithm>
#include <vector>

namespace {

// A word as the alignment compares it: lower case, letters and digits only (a pass that ends
// inside a sentence puts a full stop where the next pass puts a comma, and one that starts there
// a capital); a word of nothing but punctuation compares as it is.
QString comparable(const QString& word)
{
    QString letters;
    for (const QChar c : word)
        if (c.isLetterOrNumber())
            letters += c.toLower();
    return letters.isEmpty() ? word : letters;
}

constexpr int kAgree = 2;
constexpr int kDiffer = -1;
constexpr int kSkip = -1;

struct Seam {
    qsizetype previous = -1;  // the seam word's place in the previous pass's words; -1: none agree
    qsizetype newest = -1;    // and in the newest pass's
    qsizetype run = 0;        // agreeing words from the seam on, the seam included
};

// The best alignment of the previous pass's words (those before the newest window free) with the
// newest pass's (those after the previous pass's last word free), and its first agreeing word.
Seam findSeam(const QStringList& previous, const QStringList& newest)
{
    const qsizetype n = previous.size();
    const qsizetype m = newest.size();
    QStringList a, b;
    for (const QString& word : previous)
        a << comparable(word);
    for (const QString& word : newest)
        b << comparable(word);
    std::vector<int> scores(std::size_t((n + 1) * (m + 1)));
    const auto score = [&](qsizetype i, qsizetype j) -> int& { return scores[std::size_t(i * (m + 1) + j)]; };
    for (qsizetype j = 0; j <= m; ++j)
        score(0, j) = int(j) * kSkip;
    for (qsizetype i = 1; i <= n; ++i)
        for (qsizetype j = 1; j <= m; ++j)
            score(i, j) = std::max({score(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? kAgree : kDiffer),
                                    score(i - 1, j) + kSkip, score(i, j - 1) + kSkip});
    qsizetype j = 0;
    for (qsizetype k = 1; k <= m; ++k)
        if (score(n, k) > score(n, j))
            j = k;

    // Back from the end: each step pairs two words (agreeing or not) or skips one of either pass.
    struct Step {
        qsizetype i;
        qsizetype j;
        bool agree;
    };
    std::vector<Step> steps;
    qsizetype i = n;
    while (i > 0 && j > 0) {
        const bool agree = a[i - 1] == b[j - 1];
        if (score(i, j) == score(i - 1, j - 1) + (agree ? kAgree : kDiffer)) {
            steps.push_back({i - 1, j - 1, agree});
            --i;
            --j;
        } else if (score(i, j) == score(i - 1, j) + kSkip) {
            steps.push_back({i - 1, -1, false});
            --i;
        } else {
            steps.push_back({-1, j - 1, false});
            --j;
        }
    }
    std::reverse(steps.begin(), steps.end());
    const auto first = std::find_if(steps.begin(), steps.end(), [](const Step& step) { return step.agree; });
    if (first == steps.end())
        return {};
    const auto end = std::find_if(first, steps.end(), [](const Step& step) { return !step.agree; });
    return {first->i, first->j, qsizetype(end - first)};
}

}  // namespace

LiveText LiveTranscript::add(const QString& text, bool windowMoved)
{
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    if (!windowMoved) {
        qsizetype agreed = 0;
        while (agreed < m_newest.size() && agreed < words.size() && m_newest[agreed] == words[agreed])
            ++agreed;
        m_newest = words;
        m_line = {(m_kept + words.mid(0, agreed)).join(u' '), words.mid(agreed).join(u' ')};
        return m_line;
    }
    if (words.isEmpty())
        return m_line;
    const Seam seam = findSeam(m_newest, words);
    qsizetype settled = 0;  // of m_newest
    if (seam.previous < 0) {
        m_kept += m_newest;
        m_newest = words;
    } else {
        m_kept += m_newest.mid(0, seam.previous);
        // The seam word as the previous pass wrote it: the newest pass saw less before it.
        m_newest = QStringList{m_newest[seam.previous]} + words.mid(seam.newest + 1);
        settled = seam.run;
    }
    m_line = {(m_kept + m_newest.mid(0, settled)).join(u' '), m_newest.mid(settled).join(u' ')};
    return m_line;
}

void LiveTranscript::clear()
{
    m_kept.clear();
    m_newest.clear();
    m_line = {};
}
