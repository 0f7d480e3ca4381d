#pragma once

#include <store/Database.h>

#include <core/Message.h>

#include <QByteArray>
#include <QDateTime>
#include <QSqlQuery>
#include <QString>
#include <QStringView>
#include <QVariant>

// The queue's rows as the store reads and binds them: times as UTC
// milliseconds, empty texts as NULL where a column may be empty, a message
// in the column order of GW_MESSAGE_COLUMNS. Used by the queue's files only.
namespace gw::sql {

inline QDateTime utc(const QVariant& ms)
{
    if (ms.isNull())
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms.toLongLong(), Qt::UTC);
}

inline QDateTime utc(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

inline QVariant msOrNull(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : null<qint64>();
}

inline QVariant textOrNull(const QString& s) { return s.isEmpty() ? null<QString>() : QVariant(s); }

inline Message readMessage(const QSqlQuery& q)
{
    Message m;
    m.id = q.value(0).toLongLong();
    m.to = q.value(1).toString();
    m.text = q.value(2).toString();
    m.box = q.value(3).toString();
    m.assignedBox = q.value(4).toString();
    m.state = stateFromName(q.value(5).toString()).value_or(State::Unknown);
    m.reason = q.value(6).toString();
    m.attempts = q.value(7).toInt();
    m.onUnknown = onUnknownFromName(q.value(8).toString()).value_or(OnUnknown::Fail);
    m.createdAt = utc(q.value(9));
    m.updatedAt = utc(q.value(10));
    m.expiresAt = utc(q.value(11));
    m.dueAt = utc(q.value(12));
    return m;
}

// A history row read from `first` on: at, state, detail.
inline HistoryEntry readHistoryEntry(const QSqlQuery& q, int first)
{
    return HistoryEntry{utc(q.value(first)), stateFromName(q.value(first + 1).toString()).value_or(State::Unknown),
                        q.value(first + 2).toString()};
}

inline QString hashText(const QByteArray& hash)
{
    return hash.isEmpty() ? QString() : QString::fromLatin1(hash.toHex());
}

// The detail of a message's first history row.
inline constexpr QStringView kAccepted = u"accepted";

}  // namespace gw::sql
