#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// What the HTTP API needs to know of the boxes, without their links.
namespace gw {

struct BoxStatus {
    QString name;
    QString address;
    quint16 port = 0;
    QString transport;   // "udp" | "tcp"
    int edition = 2;
    QString state;       // "up" | "down" | "parked"
    int inFlight = 0;    // 0 or 1
    // `state` says "down" for a box whose link is down even while it is
    // parked; these two say each on its own.
    bool up = false;     // the link is up
    bool parked = false;
};

class BoxDirectory {
public:
    virtual ~BoxDirectory() = default;
    virtual bool hasBox(const QString& name) const = 0;
    virtual QList<BoxStatus> boxes() const = 0;
    // The box for a message that names none: the one with the fewest messages
    // waiting among those that are up; empty when none is up.
    virtual QString chooseBox() const = 0;
    // A message was queued or cancelled: look for work now.
    virtual void wake() = 0;
    // The message was queued for `box` (assignment bookkeeping for chooseBox).
    virtual void queuedFor(const QString& box) = 0;
};

}  // namespace gw
