#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// The delivery receipt that ncsmsd sends back in a deliver_sm (esm_class
// 0x04) for a message that asked for one, in the text form that SMPP
// clients read. "Delivered" is what the box reported as sent: the gateway
// never learns more than that, and DELIVRD stands for it.
namespace gw::smpp {

enum class ReceiptState { Sent, Failed, Expired, Cancelled, Unknown };

struct Receipt {
    QByteArray messageId;
    QDateTime submitted;
    QDateTime done;
    ReceiptState state = ReceiptState::Unknown;
    int error = 0;  // err: three digits
    QString text;   // the message's text; its first 20 characters go in
};

const char *receiptStat(ReceiptState state);    // DELIVRD, UNDELIV, ...
quint8 receiptMessageState(ReceiptState state); // for the message_state TLV and query_sm_resp
QString receiptText(const Receipt &receipt);

}  // namespace gw::smpp
