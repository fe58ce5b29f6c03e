#include "meetings/MeetingSpeech.h"

#include "speech/EngineError.h"

#include <exception>

QString describeSpeechError(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EngineError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Transcription failed.");
    }
}
