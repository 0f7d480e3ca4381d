#pragma once

#include <core/Message.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringView>

#include <chrono>
#include <memory>
#include <optional>

// The gateway's own counters and the Prometheus text of GET /metrics.
//
// Counters are kept where the events happen: the dispatcher counts the end of
// each send, the time from a frame to its report, the incoming messages and
// the frames it drops; the API counts its requests. What is a level rather
// than an event (the queue by state, the boxes' state) is read at each scrape
// and handed to exposition(), so that it is never stale and a box or a state
// that is gone leaves no series behind.
//
// Everything runs on the daemon's main thread; the registry's own locking is
// not relied on for order.
namespace gw {

// Why a frame from a box was dropped.
enum class DroppedFrame {
    StrayReport,   // a report with nothing in flight on that box
    BadLength,     // an incoming-message frame with a bad length field
    UnknownType,   // a frame of no known type
    FromStranger,  // a datagram from an address that is no configured box
};

// A box as a scrape sees it.
struct BoxGauge {
    QString name;
    bool up = false;       // the link is up
    bool parked = false;   // parked after modem failures in a row
    bool inFlight = false; // a frame is out, its report awaited
};

// The levels read at a scrape.
struct ScrapeLevels {
    // The queue by state, every state named; empty when the store could not
    // be read, and then the store's series are left out.
    QMap<State, qint64> states;
    bool storeRead = false;
    // Seconds since the oldest queued message was accepted; none when the
    // queue is empty.
    std::optional<double> oldestQueuedAge;
    QList<BoxGauge> boxes;
};

class Metrics {
public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    // A send ended. `report`: "1" (sent), "2" (a failure report), "none" (no
    // report within sendTimeout) or "linkLost"; `code`: the failure's sub-code
    // ("" for none); `outcome`: the state the message went to (queued when it
    // waits for another attempt).
    void sendEnded(const QString& box, QStringView report, QStringView code, State outcome);
    // A report arrived this long after its frame left.
    void reportAfter(std::chrono::microseconds sinceFrame);
    // An incoming message was stored, or dropped as a repeat within the dedupe window.
    void incoming(const QString& box, bool repeat);
    void droppedFrame(DroppedFrame why);
    // A TCP read held what may be two frames joined, stored as one.
    void framesMayBeJoined();
    // An HTTP request was answered. `route` is the route's template, never
    // the path as sent, so that ids do not make a series each.
    void httpRequest(QStringView route, QByteArrayView method, int status);
    // A webhook's receiver, as logs show its URL: its series are there from
    // the start, at 0.
    void webhookConfigured(const QString& webhook);
    // One try of a delivery ended: "delivered" (a 2xx answer), "refused"
    // (another status), "unreachable" (no connection, or it broke) or
    // "timeout".
    void webhookTry(const QString& webhook, QStringView result);
    // An event ran out of tries and is failed.
    void webhookFailed(const QString& webhook);

    // The text of GET /metrics (Prometheus' text format 0.0.4).
    QByteArray exposition(const ScrapeLevels& levels) const;
    static QByteArray contentType();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace gw
