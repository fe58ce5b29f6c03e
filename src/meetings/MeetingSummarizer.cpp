#include "meetings/MeetingSummarizer.h"

#include "base/Characters.h"
#include "base/Regex.h"
#include "cleanup/CleanupEngine.h"
#include "cleanup/CleanupSettings.h"
#include "llm/AppleOnDeviceProvider.h"
#include "llm/LLMError.h"
#include "meetings/MeetingDates.h"
#include "storage/Store.h"

#include <exception>

namespace MeetingSummarizer {

const QString kMeetingPrompt = QStringLiteral(
    "You write meeting notes from a transcript. Speakers are labelled \"Me\" (the person taking notes) and \"Others\".\n"
    "Write in Markdown with exactly these sections:\n"
    "Title: <a short descriptive title, max 8 words>\n"
    "## Summary\n"
    "A few short bullet points grouped by topic (use **Topic:** prefixes when there are several topics).\n"
    "## Decisions\n"
    "Bullet points, or \"None recorded\".\n"
    "## Next steps\n"
    "Checklist items \"- [ ] owner — task (due date if mentioned)\", or \"None recorded\".\n"
    "Only use information in the transcript. Be concise.");

const QString kRecordingPrompt = QStringLiteral(
    "You write notes from the transcript of a recording played on a computer, such as a video, talk, lecture, "
    "podcast or interview.\n"
    "Every line is labelled \"Video\"; the transcript can't tell individual speakers apart, so don't guess names "
    "unless they're said.\n"
    "Write in Markdown with exactly these sections:\n"
    "Title: <a short descriptive title, max 8 words>\n"
    "## Summary\n"
    "A few short bullet points grouped by topic (use **Topic:** prefixes when there are several topics).\n"
    "## Key points\n"
    "The facts, figures, recommendations and memorable quotes worth keeping, as bullet points.\n"
    "Only use information in the transcript. Be concise.");

const QString kMeetingCondensingPrompt = QStringLiteral(
    "You condense part of a meeting transcript into factual bullet-point notes: topics discussed, decisions, and "
    "any tasks with owners and dates.\n"
    "Keep names and numbers exact. Output only the bullet points.");

const QString kRecordingCondensingPrompt = QStringLiteral(
    "You condense part of a recording's transcript (a video, talk or podcast) into factual bullet-point notes: "
    "topics, key facts, figures and recommendations.\n"
    "Keep names and numbers exact. Output only the bullet points.");

bool isOnDevice(const LLMProvider& provider)
{
    return dynamic_cast<const AppleOnDeviceProvider*>(&provider) != nullptr
        || provider.displayName() == AppleOnDeviceProvider().displayName();
}

QList<ProviderPtr> summaryProviders(QList<ProviderPtr> list, CleanupMode mode, const ProviderPtr& cloud,
                                    bool onDeviceAvailable)
{
    if (cloud && mode != CleanupMode::cloud) {
        const QString cloudName = cloud->displayName();
        list.removeIf([&](const ProviderPtr& p) { return p->displayName() == cloudName; });
    }
    const bool hasOnDevice = std::any_of(list.begin(), list.end(), [](const ProviderPtr& p) { return isOnDevice(*p); });
    if (!hasOnDevice && onDeviceAvailable)
        list.append(std::make_shared<AppleOnDeviceProvider>());
    if (cloud && mode == CleanupMode::cloud) {
        const QString cloudName = cloud->displayName();
        if (std::none_of(list.begin(), list.end(), [&](const ProviderPtr& p) { return p->displayName() == cloudName; }))
            list.append(cloud);
    }
    return list;
}

Task<QList<ProviderPtr>> summaryProviders()
{
    Task<QList<ProviderPtr>> listing = CleanupEngine::shared().providers();
    QList<ProviderPtr> order = co_await std::move(listing);
    const CleanupSettings& settings = CleanupSettings::shared();
    co_return summaryProviders(std::move(order), settings.mode(), settings.cloudProviderInstance(),
                               AppleOnDeviceProvider::isAvailable());
}

QStringList chunks(const QString& text, int size)
{
    QStringList pieces;
    QString piece;
    int length = 0;
    for (const QString& line : text.split(u'\n')) {
        const int lineLength = Characters::count(line);
        if (!piece.isEmpty() && length + lineLength + 1 > size) {
            pieces << piece;
            piece.clear();
            length = 0;
        }
        piece += line + u'\n';
        length += lineLength + 1;
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}

Task<QString> summarise(Meeting meeting)
{
    Task<QList<ProviderPtr>> listing = summaryProviders();
    QList<ProviderPtr> providers = co_await std::move(listing);
    Task<QString> writing = summarise(std::move(meeting), std::move(providers));
    co_return co_await std::move(writing);
}

Task<QString> summarise(Meeting meeting, QList<ProviderPtr> providers)
{
    const QString transcript = meeting.transcriptText();
    const bool recording = meeting.isComputerAudioOnly();
    const QString& finalPrompt = recording ? kRecordingPrompt : kMeetingPrompt;
    const QString& condensingPrompt = recording ? kRecordingCondensingPrompt : kMeetingCondensingPrompt;
    if (providers.isEmpty())
        throw LLMError::unavailable(QStringLiteral("No AI model available for summaries."));

    const int transcriptLength = Characters::count(transcript);
    std::exception_ptr lastFailure;
    for (const ProviderPtr& provider : providers) {
        try {
            const int limit = isOnDevice(*provider) ? kOnDeviceLimit : kProviderLimit;
            QString input = transcript;
            if (transcriptLength > limit) {
                QStringList replies;
                for (const QString& piece : chunks(transcript, limit)) {
                    Task<QString> condensing = provider->complete(condensingPrompt, piece, kCondensingTimeout);
                    replies << co_await std::move(condensing);
                }
                input = QStringLiteral("Condensed notes from the ") + (recording ? QStringLiteral("recording") : QStringLiteral("meeting"))
                    + QStringLiteral(", in order:\n") + replies.join(u'\n');
                if (Characters::count(input) > limit)
                    input = Characters::prefix(input, limit);
            }
            Task<QString> writing = provider->complete(finalPrompt, input, kSummaryTimeout);
            const QString reply = co_await std::move(writing);
            co_return reply.trimmed();
        } catch (...) {
            lastFailure = std::current_exception();
        }
    }
    std::rethrow_exception(lastFailure);
}

QString stripTitle(const QString& summary)
{
    static const Regex doubledBullet(QStringLiteral(R"(^(\s*)[-*]\s+(- \[[ xX]\]))"));
    QStringList kept;
    for (const QString& line : summary.split(u'\n')) {
        QString trimmed = line;
        while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t'))
            trimmed.remove(0, 1);
        if (trimmed.startsWith(QLatin1String("title:"), Qt::CaseInsensitive) || trimmed.startsWith(QLatin1String("# ")))
            continue;
        kept << doubledBullet.replaceAllTemplate(line, QStringLiteral("$1$2"));
    }
    return kept.join(u'\n').trimmed();
}

namespace {

QString trimmedOf(QString text, const QString& characters)
{
    while (!text.isEmpty() && characters.contains(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && characters.contains(text.back()))
        text.chop(1);
    return text;
}

}  // namespace

std::optional<QString> title(const QString& summary)
{
    const QString spaceAndTab = QStringLiteral(" \t");
    for (const QString& raw : summary.split(u'\n', Qt::SkipEmptyParts)) {
        const QString line = trimmedOf(raw, spaceAndTab);
        QString found;
        if (line.startsWith(QLatin1String("# ")) && !line.startsWith(QLatin1String("## ")))
            found = trimmedOf(line.mid(2), spaceAndTab);
        else if (line.startsWith(QLatin1String("title:"), Qt::CaseInsensitive))
            found = trimmedOf(line.mid(6), QStringLiteral(" *#\""));
        else
            continue;
        if (found.isEmpty())
            return std::nullopt;
        return Characters::prefix(found, kTitleLimit);
    }
    return std::nullopt;
}

QString markdown(const Meeting& meeting)
{
    QString text = QStringLiteral("# ") + meeting.title + QStringLiteral("\n\n_");
    text += MeetingDates::complete(meeting.startedAt) + QStringLiteral(" · ") + Meeting::timestamp(meeting.duration);
    if (meeting.appName)
        text += QStringLiteral(" · ") + *meeting.appName;
    text += QStringLiteral("_\n\n");
    if (meeting.summary)
        text += *meeting.summary + QStringLiteral("\n\n");
    text += QStringLiteral("## Transcript\n\n");
    QStringList entries;
    for (const Meeting::Segment& s : meeting.segments())
        entries << QStringLiteral("**") + s.speaker + QStringLiteral("** [") + Meeting::timestamp(s.start)
                + QStringLiteral("]: ") + s.text;
    text += entries.join(QStringLiteral("\n\n"));
    text += u'\n';
    return text;
}

bool storeNotes(Store& store, const QString& id, const std::optional<QString>& reply)
{
    store.reloadMeetings();
    for (Meeting meeting : store.meetings()) {
        if (meeting.id != id)
            continue;
        if (reply) {
            meeting.summary = stripTitle(*reply);
            if (const std::optional<QString> named = title(*reply))
                meeting.title = *named;
        }
        return store.save(meeting);
    }
    return false;
}

}  // namespace MeetingSummarizer
