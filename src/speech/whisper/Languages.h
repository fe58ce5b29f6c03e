#pragma once

#include <string>
#include <vector>

namespace whisper {

struct Language {
    const char* code;
    const char* name;  // lower-case English name
};

// The languages in language-token order: the token of languages()[i] is startOfTranscript + 1 + i.
// Models with the large-v3 vocabulary know all 100; the older multilingual ones the first 99.
const std::vector<Language>& languages();
// Index of `code` in languages(), or -1.
int languageIndex(const std::string& code);

}  // namespace whisper
