#include "cleanup/CommonWords.h"


namespace {

// Kept as one literal so the list reads like the word list it is; duplicates are harmless.
constexpr char16_t kWords[] =
    u"a about after again all also am an and any are as at be because been before being but by "
    u"can could did do does doing done for from get go going got had has have having he her here "
    u"hey hi him his how if in into is it its just let lets like make maybe me more most my no not "
    u"now of off ok okay on once one only or our out over please really right says see she should "
    u"so some sorry sounds still sure than thank thanks that thats the their them then there these "
    u"they think this those through to too um up us very was we well were what when where which "
    u"while who why will with would yeah yes yet you your yours also sure\n"
    u"actually anyway awesome cool great good hello nice oh perfect quick quickly totally tomorrow "
    u"today tonight yesterday next last first second third finally";

QSet<QString> build()
{
    QSet<QString> words;
    const QString all = QString::fromUtf16(kWords);
    QString current;
    for (QChar c : all) {
        if (c == u' ' || c == u'\n') {
            if (!current.isEmpty())
                words.insert(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        words.insert(current);
    return words;
}

}  // namespace

const QSet<QString>& CommonWords::set()
{
    static const QSet<QString> words = build();
    return words;
}

bool CommonWords::contains(const QString& word)
{
    return set().contains(word.toLower());
}
