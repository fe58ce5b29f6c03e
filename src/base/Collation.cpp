#include "base/Collation.h"

#include <QByteArray>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <mutex>

namespace {

// ICU collators are not thread-safe for concurrent use; each thread keeps its own clone.
const icu::Collator* threadCollator()
{
    static std::once_flag once;
    static std::unique_ptr<icu::Collator> prototype;
    std::call_once(once, [] {
        UErrorCode status = U_ZERO_ERROR;
        // The C locale maps to en_US_POSIX, whose tailoring orders all capitals before small
        // letters; the root order is the sensible one there.
        icu::Locale locale = icu::Locale::getDefault();
        if (QByteArray(locale.getName()).startsWith("en_US_POSIX"))
            locale = icu::Locale::getRoot();
        prototype.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status))
            prototype.reset();
        else
            prototype->setStrength(icu::Collator::SECONDARY);
    });
    thread_local std::unique_ptr<icu::Collator> local(prototype ? prototype->clone() : nullptr);
    return local.get();
}

}  // namespace

int Collation::compareCaseInsensitive(const char16_t* a, int aLength, const char16_t* b, int bLength)
{
    const icu::Collator* collator = threadCollator();
    if (!collator) {
        return QStringView(a, aLength).compare(QStringView(b, bLength), Qt::CaseInsensitive);
    }
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compare(a, aLength, b, bLength, status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int Collation::compareCaseInsensitive(const QString& a, const QString& b)
{
    return compareCaseInsensitive(reinterpret_cast<const char16_t*>(a.utf16()), int(a.size()),
                                  reinterpret_cast<const char16_t*>(b.utf16()), int(b.size()));
}
