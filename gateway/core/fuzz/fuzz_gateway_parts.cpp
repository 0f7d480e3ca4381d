// The cut of any text for any box: every part fits the box, the parts in
// order give the text back but for the one space or line break dropped at a
// cut, no cut falls inside a surrogate pair or a CR LF, and a box is refused
// only when it cannot hold a part's number and a character.

#include <core/Parts.h>
#include <support/FuzzCheck.h>

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

bool isDroppable(QStringView s)
{
    return s == u" " || s == u"\n" || s == u"\r" || s == u"\r\n" || s == u"\u3000";
}

// A position between two code units that belong together.
bool inside(QStringView text, qsizetype at)
{
    if (at <= 0 || at >= text.size())
        return false;
    return (text[at - 1].isHighSurrogate() && text[at].isLowSurrogate())
        || (text[at - 1] == u'\r' && text[at] == u'\n');
}

qsizetype digits(qsizetype n)
{
    qsizetype d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3)
        return 0;
    // Two bytes of maxText (signed: a nonsense limit must be refused, not
    // crash), one of options, then UTF-16LE code units of any value.
    const int maxText = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    const bool numbered = data[2] & 1;
    QString text;
    for (std::size_t i = 3; i + 1 < size; i += 2)
        text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));

    const std::optional<QStringList> cut = gw::cutText(text, {maxText, numbered});
    if (!cut) {
        // The longest number a part can get is " (n/n)" with n parts at most
        // as many as the text's code units.
        const qsizetype longest = numbered ? 4 + 2 * digits(text.size()) : 0;
        NC_FUZZ_CHECK(maxText < 1 || (text.size() > maxText && maxText < gw::minPartRoom + longest));
        return 0;
    }
    const QStringList& parts = *cut;
    NC_FUZZ_CHECK(!parts.isEmpty());
    if (text.size() <= maxText) {
        NC_FUZZ_CHECK(parts.size() == 1 && parts[0] == text);
        return 0;
    }

    // Where the text may stand after each part: a cut drops nothing or one
    // break, so a part starts 0, 1 or 2 code units after the one before;
    // more than one place stays open only when a part itself starts with
    // breaks.
    const int count = static_cast<int>(parts.size());
    QList<qsizetype> ends{0};
    for (int i = 0; i < count; ++i) {
        QStringView part = parts[i];
        NC_FUZZ_CHECK(part.size() <= maxText);
        if (numbered && count > 1) {
            const QString number = gw::partNumber(i + 1, count);
            NC_FUZZ_CHECK(part.endsWith(number));
            part.chop(number.size());
        }
        NC_FUZZ_CHECK(!part.isEmpty());
        QList<qsizetype> next;
        for (const qsizetype end : ends)
            for (qsizetype skip = 0; skip <= (i == 0 ? 0 : 2); ++skip) {
                const qsizetype begin = end + skip;
                if (begin + part.size() > text.size())
                    continue;
                if (skip > 0 && !isDroppable(QStringView(text).sliced(end, skip)))
                    continue;
                if (inside(text, begin) || inside(text, begin + part.size()))
                    continue;
                if (QStringView(text).sliced(begin, part.size()) == part && !next.contains(begin + part.size()))
                    next.append(begin + part.size());
            }
        NC_FUZZ_CHECK(!next.isEmpty());
        ends = next;
    }
    bool whole = false;
    for (const qsizetype end : ends)
        whole = whole || end == text.size() || isDroppable(QStringView(text).sliced(end));
    NC_FUZZ_CHECK(whole);
    return 0;
}
