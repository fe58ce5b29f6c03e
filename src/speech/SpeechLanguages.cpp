#include "speech/SpeechLanguages.h"

#include "base/Characters.h"

#include <QHash>

#include <algorithm>

namespace {

// The recogniser's language table: every code with its name, in the order of its language
// tokens, followed by the alias names.
const char* const kTable[][2] = {
    {"english", "en"}, {"chinese", "zh"}, {"german", "de"}, {"spanish", "es"}, {"russian", "ru"},
    {"korean", "ko"}, {"french", "fr"}, {"japanese", "ja"}, {"portuguese", "pt"}, {"turkish", "tr"},
    {"polish", "pl"}, {"catalan", "ca"}, {"dutch", "nl"}, {"arabic", "ar"}, {"swedish", "sv"},
    {"italian", "it"}, {"indonesian", "id"}, {"hindi", "hi"}, {"finnish", "fi"}, {"vietnamese", "vi"},
    {"hebrew", "he"}, {"ukrainian", "uk"}, {"greek", "el"}, {"malay", "ms"}, {"czech", "cs"},
    {"romanian", "ro"}, {"danish", "da"}, {"hungarian", "hu"}, {"tamil", "ta"}, {"norwegian", "no"},
    {"thai", "th"}, {"urdu", "ur"}, {"croatian", "hr"}, {"bulgarian", "bg"}, {"lithuanian", "lt"},
    {"latin", "la"}, {"maori", "mi"}, {"malayalam", "ml"}, {"welsh", "cy"}, {"slovak", "sk"},
    {"telugu", "te"}, {"persian", "fa"}, {"latvian", "lv"}, {"bengali", "bn"}, {"serbian", "sr"},
    {"azerbaijani", "az"}, {"slovenian", "sl"}, {"kannada", "kn"}, {"estonian", "et"}, {"macedonian", "mk"},
    {"breton", "br"}, {"basque", "eu"}, {"icelandic", "is"}, {"armenian", "hy"}, {"nepali", "ne"},
    {"mongolian", "mn"}, {"bosnian", "bs"}, {"kazakh", "kk"}, {"albanian", "sq"}, {"swahili", "sw"},
    {"galician", "gl"}, {"marathi", "mr"}, {"punjabi", "pa"}, {"sinhala", "si"}, {"khmer", "km"},
    {"shona", "sn"}, {"yoruba", "yo"}, {"somali", "so"}, {"afrikaans", "af"}, {"occitan", "oc"},
    {"georgian", "ka"}, {"belarusian", "be"}, {"tajik", "tg"}, {"sindhi", "sd"}, {"gujarati", "gu"},
    {"amharic", "am"}, {"yiddish", "yi"}, {"lao", "lo"}, {"uzbek", "uz"}, {"faroese", "fo"},
    {"haitian creole", "ht"}, {"pashto", "ps"}, {"turkmen", "tk"}, {"nynorsk", "nn"}, {"maltese", "mt"},
    {"sanskrit", "sa"}, {"luxembourgish", "lb"}, {"myanmar", "my"}, {"tibetan", "bo"}, {"tagalog", "tl"},
    {"malagasy", "mg"}, {"assamese", "as"}, {"tatar", "tt"}, {"hawaiian", "haw"}, {"lingala", "ln"},
    {"hausa", "ha"}, {"bashkir", "ba"}, {"javanese", "jw"}, {"sundanese", "su"}, {"cantonese", "yue"},
    // Aliases.
    {"burmese", "my"}, {"valencian", "ca"}, {"flemish", "nl"}, {"haitian", "ht"}, {"letzeburgesch", "lb"},
    {"pushto", "ps"}, {"panjabi", "pa"}, {"moldavian", "ro"}, {"moldovan", "ro"}, {"sinhalese", "si"},
    {"castilian", "es"}, {"mandarin", "zh"},
};

QString capitalised(const QString& name)
{
    QString out = name.toLower();
    bool atWordStart = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            atWordStart = true;
        } else if (atWordStart) {
            c = c.toUpper();
            atWordStart = false;
        }
    }
    return out;
}

}  // namespace

const QList<QPair<QString, QString>>& SpeechLanguages::engineTable()
{
    static const QList<QPair<QString, QString>> table = [] {
        QList<QPair<QString, QString>> out;
        for (const auto& entry : kTable)
            out.append({QString::fromLatin1(entry[0]), QString::fromLatin1(entry[1])});
        return out;
    }();
    return table;
}

const QList<SpeechLanguages::Language>& SpeechLanguages::all()
{
    static const QList<Language> languages = [] {
        QList<Language> out;
        QHash<QString, qsizetype> indexByCode;
        for (const auto& [rawName, code] : engineTable()) {
            const QString name = capitalised(rawName);
            const auto found = indexByCode.constFind(code);
            if (found == indexByCode.constEnd()) {
                indexByCode.insert(code, out.size());
                out.append({code, name});
            } else if (Characters::count(name) < Characters::count(out[*found].name)) {
                // An alias replaces the kept name only when strictly shorter.
                out[*found].name = name;
            }
        }
        std::sort(out.begin(), out.end(), [](const Language& a, const Language& b) { return a.name < b.name; });
        return out;
    }();
    return languages;
}

QString SpeechLanguages::name(const QString& code)
{
    if (code == QLatin1String("auto"))
        return QStringLiteral("Auto-detect");
    for (const Language& language : all()) {
        if (language.code == code)
            return language.name;
    }
    return code;
}
