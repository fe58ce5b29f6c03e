#include "speech/whisper/SpecialTokens.h"

#include "speech/whisper/Languages.h"

namespace whisper {

SpecialTokens SpecialTokens::forVocabularySize(int vocabularySize)
{
    SpecialTokens t;
    t.vocabularySize = vocabularySize;
    t.multilingual = vocabularySize >= 51865;
    t.endOfText = 50256;
    t.startOfTranscript = 50257;
    t.translate = 50357;
    t.transcribe = 50358;
    t.startOfLm = 50359;
    t.startOfPrevious = 50360;
    t.noSpeech = 50361;
    t.noTimestamps = 50362;
    t.timestampBegin = 50363;
    if (t.multilingual) {
        t.languageCount = vocabularySize - 51765 - 1;
        t.endOfText += 1;
        t.startOfTranscript += 1;
        const int shift = t.languageCount - 98;
        t.translate += shift;
        t.transcribe += shift;
        t.startOfLm += shift;
        t.startOfPrevious += shift;
        t.noSpeech += shift;
        t.noTimestamps += shift;
        t.timestampBegin += shift;
    }
    return t;
}

int SpecialTokens::languageToken(const std::string& code) const
{
    const int index = languageIndex(code);
    if (index < 0 || index >= languageCount)
        return -1;
    return startOfTranscript + 1 + index;
}

std::string SpecialTokens::languageCode(int token) const
{
    if (!isLanguageToken(token))
        return {};
    return languages()[std::size_t(token - startOfTranscript - 1)].code;
}

}  // namespace whisper
