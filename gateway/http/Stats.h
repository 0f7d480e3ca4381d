#pragma once

#include <core/Message.h>

#include <QList>
#include <QMap>

#include <functional>

namespace gw::http {

struct Response;

// What GET /v1/stats keeps between requests: the counts of the settled
// messages (final, below the oldest one still waiting; see QueueStats), so
// that each request counts only the newer ones; and the requests waiting for
// the count under way, which all get its answer, so that many open status
// pages cost one count.
struct StatsCache {
    qint64 settledBelow = 1;
    QMap<State, qint64> settled;
    QList<std::function<void(Response)>> waiting;
};

}  // namespace gw::http
