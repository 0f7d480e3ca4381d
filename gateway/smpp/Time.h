#pragma once

#include <QByteArrayView>
#include <QDateTime>

// schedule_delivery_time and validity_period. SMPP writes a time as
// "YYMMDDhhmmsstnnp": absolute with p '+' or '-' and nn the quarter hours
// that the local time is ahead of or behind UTC, or relative to the moment
// the SMSC received it with p 'R'.
namespace gw::smpp {

struct SmppTime {
    enum class Kind { None, Absolute, Relative, Invalid };
    Kind kind = Kind::None;  // None: the field was empty ("deliver now", "the default validity")
    QDateTime utc;           // Absolute, Relative: the moment, in UTC

    bool valid() const { return kind != Kind::Invalid; }
};

// `now` is the moment a relative time counts from; the result is in UTC.
SmppTime parseTime(QByteArrayView field, const QDateTime &now);
// A moment as an absolute SMPP time in UTC ("...000+"), e.g. query_sm_resp's final_date.
QByteArray formatTime(const QDateTime &moment);

}  // namespace gw::smpp
