#include <core/Parts.h>

namespace gw {

namespace {

qsizetype digits(int n)
{
    qsizetype d = 1;
    for (; n >= 10; n /= 10)
        ++d;
    return d;
}

// " (" i "/" n ")"
qsizetype numberLength(int i, int n) { return 4 + digits(i) + digits(n); }

bool isBreak(QChar c)
{
    // U+3000 is the space of a Chinese input method; a no-break space is not
    // a place to cut.
    return c == u' ' || c == u'\n' || c == u'\r' || c == QChar(0x3000);
}

struct Piece {
    qsizetype begin = 0;
    qsizetype end = 0;   // the part is [begin, end)
    qsizetype next = 0;  // where the next part starts: past a dropped break
};

// One part from `begin`, with `room` code units for its text; the text from
// `begin` is longer than `room`.
Piece cutOne(QStringView text, qsizetype begin, qsizetype room)
{
    // A break in the last fifth keeps words whole without leaving a part
    // visibly short; a break just past the limit costs nothing, as it is
    // dropped.
    const qsizetype shortest = room - room / 5;
    for (qsizetype q = begin + room; q >= begin + shortest; --q) {
        if (!isBreak(text[q]))
            continue;
        qsizetype from = q;
        qsizetype to = q + 1;
        if (text[q] == u'\n' && q > begin && text[q - 1] == u'\r')
            from = q - 1;
        else if (text[q] == u'\r' && q + 1 < text.size() && text[q + 1] == u'\n')
            to = q + 2;
        if (from - begin < shortest)
            break;
        // The break is dropped: a handset shows each part on its own, where a
        // space or an empty line at its end or start only looks like a fault,
        // and the number reads better right after the last word.
        return {begin, from, to};
    }
    qsizetype end = begin + room;
    if (text[end - 1].isHighSurrogate() && text[end].isLowSurrogate())
        --end;
    else if (text[end - 1] == u'\r' && text[end] == u'\n')
        --end;
    return {begin, end, end};
}

// The cut when parts are numbered as n parts; empty when a part's room is
// below minPartRoom.
std::optional<QList<Piece>> cutAs(QStringView text, int maxText, bool numbered, int n)
{
    QList<Piece> pieces;
    qsizetype begin = 0;
    while (begin < text.size()) {
        const int i = static_cast<int>(pieces.size()) + 1;
        const qsizetype room = maxText - (numbered ? numberLength(i, std::max(n, i)) : 0);
        if (room < minPartRoom)
            return std::nullopt;
        if (text.size() - begin <= room) {
            pieces.append({begin, text.size(), text.size()});
            break;
        }
        const Piece piece = cutOne(text, begin, room);
        pieces.append(piece);
        begin = piece.next;
    }
    return pieces;
}

}  // namespace

QString partNumber(int i, int n)
{
    return QStringLiteral(" (%1/%2)").arg(i).arg(n);
}

std::optional<QStringList> cutText(QStringView text, const PartLimits& limits)
{
    if (limits.maxText < 1)
        return std::nullopt;
    if (text.size() <= limits.maxText)
        return QStringList{text.toString()};

    // The numbers' length depends on the count of parts (" (1/9)" is shorter
    // than " (1/10)"), which depends on the room the numbers leave. Assume a
    // count, cut, and assume the larger count again until the cut needs no
    // more parts than assumed; fewer is fine, as a smaller count's numbers are
    // never longer. The count only grows, so this ends.
    int n = 2;
    std::optional<QList<Piece>> pieces;
    for (;;) {
        pieces = cutAs(text, limits.maxText, limits.numberParts, n);
        if (!pieces)
            return std::nullopt;
        const int count = static_cast<int>(pieces->size());
        if (!limits.numberParts || count <= n)
            break;
        n = count;
    }

    const int count = static_cast<int>(pieces->size());
    QStringList parts;
    parts.reserve(count);
    for (int i = 0; i < count; ++i) {
        const Piece& p = (*pieces)[i];
        QString part = text.sliced(p.begin, p.end - p.begin).toString();
        if (limits.numberParts && count > 1)
            part += partNumber(i + 1, count);
        parts.append(part);
    }
    return parts;
}

}  // namespace gw
