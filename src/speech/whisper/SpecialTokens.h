#pragma once

#include <string>

namespace whisper {

// The ids of the special tokens, which follow the BPE tokens. They depend only on the vocabulary
// size: 51864 is English-only, 51865 multilingual with 99 languages, 51866 (large-v3) adds one
// more language token and shifts every id after the languages by one.
struct SpecialTokens {
    int vocabularySize = 0;
    bool multilingual = false;
    int languageCount = 0;  // language tokens the model knows (0 for English-only models)
    int endOfText = 0;      // also the first special id
    int startOfTranscript = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrevious = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;

    static SpecialTokens forVocabularySize(int vocabularySize);

    // The token of language `code`, or -1 when the model does not know it.
    int languageToken(const std::string& code) const;
    // The code of language token `token`, or an empty string.
    std::string languageCode(int token) const;
    bool isLanguageToken(int token) const
    {
        return token > startOfTranscript && token <= startOfTranscript + languageCount;
    }
};

}  // namespace whisper
