#include "Receipt.h"

#include <algorithm>
#include <iterator>

namespace gw::smpp {

namespace {

struct StateRow {
    ReceiptState state;
    const char *stat;
    quint8 messageState;  // SMPP's message_state values
};

constexpr StateRow kStates[] = {
    {ReceiptState::Sent, "DELIVRD", 2},       // DELIVERED
    {ReceiptState::Failed, "UNDELIV", 5},     // UNDELIVERABLE
    {ReceiptState::Expired, "EXPIRED", 3},    // EXPIRED
    {ReceiptState::Cancelled, "DELETED", 4},  // DELETED
    {ReceiptState::Unknown, "UNKNOWN", 7},    // UNKNOWN
};

const StateRow &row(ReceiptState state)
{
    const auto it = std::find_if(std::begin(kStates), std::end(kStates),
                                 [state](const StateRow &r) { return r.state == state; });
    return it == std::end(kStates) ? kStates[std::size(kStates) - 1] : *it;
}

QString receiptDate(const QDateTime &moment)
{
    return moment.isValid() ? moment.toUTC().toString(QStringLiteral("yyMMddHHmm")) : QStringLiteral("0000000000");
}

// The first `count` characters, a character outside the BMP counted once and never cut in half.
QString firstCharacters(const QString &text, int count)
{
    qsizetype end = 0;
    for (int n = 0; n < count && end < text.size(); ++n)
        end += text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
    return text.left(end);
}

}  // namespace

const char *receiptStat(ReceiptState state)
{
    return row(state).stat;
}

quint8 receiptMessageState(ReceiptState state)
{
    return row(state).messageState;
}

QString receiptText(const Receipt &r)
{
    // dlvrd counts the parts that reached the handset's side: the box's "sent".
    const bool delivered = r.state == ReceiptState::Sent;
    return QStringLiteral("id:%1 sub:001 dlvrd:%2 submit date:%3 done date:%4 stat:%5 err:%6 text:%7")
        .arg(QString::fromLatin1(r.messageId), delivered ? QStringLiteral("001") : QStringLiteral("000"),
             receiptDate(r.submitted), receiptDate(r.done), QString::fromLatin1(receiptStat(r.state)),
             QStringLiteral("%1").arg(std::clamp(r.error, 0, 999), 3, 10, QLatin1Char('0')), firstCharacters(r.text, 20));
}

}  // namespace gw::smpp
