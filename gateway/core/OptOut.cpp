/*
 * Brings an incoming text and the listed words to one comparable form and looks for an equal pair,
 * so "stop please" does not match "stop".
 */
#include <core/OptOut.h>

namespace gw {

namespace {

QString comparable(QStringView text)
{
    return text.trimmed().toString().normalized(QString::NormalizationForm_KC).toCaseFolded();
}

// `text` must already have been through comparable(); only the words are converted here.
bool listed(const QString& text, const QStringList& words)
{
    for (const QString& w : words) {
        const QString word = comparable(w);
        if (!word.isEmpty() && word == text)
            return true;
    }
    return false;
}

}  // namespace

OptOutWord optOutWordOf(QStringView text, const OptOutWords& words)
{
    const QString t = comparable(text);
    if (t.isEmpty())
        return OptOutWord::None;
    if (listed(t, words.stop))
        return OptOutWord::Stop;
    if (listed(t, words.start))
        return OptOutWord::Start;
    return OptOutWord::None;
}

}  // namespace gw
