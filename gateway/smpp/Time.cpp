/*
 * Reads SMPP's 16-character time fields into UTC moments and writes moments back in the absolute
 * form. A field is checked for length and digits before its numbers are taken, and its last
 * character then decides between a span added to `now` and a date with an offset.
 */
#include "Time.h"

#include <QTimeZone>

#include <algorithm>

namespace gw::smpp {

namespace {

// The caller has checked that these characters exist and are digits; nothing is checked here.
int number(QByteArrayView field, int at, int width)
{
    int v = 0;
    for (int i = at; i < at + width; ++i)
        v = v * 10 + (field[i] - '0');
    return v;
}

}  // namespace

SmppTime parseTime(QByteArrayView field, const QDateTime &now)
{
    SmppTime t;
    if (field.isEmpty())
        return t;
    // Set ahead of the checks, so each early return below reports Invalid and leaves utc unset.
    t.kind = SmppTime::Kind::Invalid;
    if (field.size() != 16 || !std::all_of(field.begin(), field.begin() + 15, [](char c) { return c >= '0' && c <= '9'; }))
        return t;
    const int yy = number(field, 0, 2), mo = number(field, 2, 2), dd = number(field, 4, 2);
    const int hh = number(field, 6, 2), mi = number(field, 8, 2), ss = number(field, 10, 2);
    const int tenths = number(field, 12, 1), quarters = number(field, 13, 2);
    const char p = field[15];
    if (p == 'R') {
        // A span, not a date: each field counts whole units, but an hour, a
        // minute or a second past its clock range says the client got the form wrong.
        if (hh > 23 || mi > 59 || ss > 59 || !now.isValid())
            return t;
        t.kind = SmppTime::Kind::Relative;
        t.utc = now.toUTC().addYears(yy).addMonths(mo).addDays(dd).addSecs(qint64(hh) * 3600 + mi * 60 + ss);
        return t;
    }
    if ((p != '+' && p != '-') || quarters > 48)
        return t;
    const QDate date(2000 + yy, mo, dd);
    const QTime time(hh, mi, ss, tenths * 100);
    if (!date.isValid() || !time.isValid())
        return t;
    // Local time ahead of UTC is moved back: "270105120000032+" is 32 quarters, 28800 seconds, so
    // 12:00 becomes 04:00 UTC.
    const int offset = (p == '+' ? 1 : -1) * quarters * 15 * 60;
    t.kind = SmppTime::Kind::Absolute;
    t.utc = QDateTime(date, time, QTimeZone::utc()).addSecs(-offset).toUTC();
    return t;
}

QByteArray formatTime(const QDateTime &moment)
{
    const QDateTime utc = moment.toUTC();
    return utc.toString(QStringLiteral("yyMMddHHmmss")).toLatin1()
           + QByteArray::number(utc.time().msec() / 100) + "00+";
}

}  // namespace gw::smpp
