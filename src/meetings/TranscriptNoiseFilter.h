#pragma once

#include <QString>

// Removes what the recogniser hears in noise: sound tags ("[MUSIC]", "(applause)", "*sighs*")
// become spaces, whitespace runs become one space, the ends are trimmed, and a text that is only
// one of the phrases the recogniser invents for silence ("Thank you.", "you", "Bye." …) becomes
// empty. Used on every recognised text, by dictation and meeting notes alike.
//
// Stateless; any thread.
namespace TranscriptNoiseFilter {

QString apply(const QString& recognised);

// Whether `text` (already trimmed) is one of the silence phrases, in any letter case.
bool isSilencePhrase(const QString& text);

}  // namespace TranscriptNoiseFilter
