#pragma once

#include <core/Message.h>
#include <store/Store.h>

#include <QList>
#include <QMap>

#include <functional>

namespace gw::http {

struct Response;

// The queue by state, every state named (0 for none), and what the count saw.
using QueueTotals = std::function<void(bool ok, const QMap<State, qint64>& states, const QueueStats& stats)>;

// What GET /v1/stats and GET /metrics keep between requests: the counts of the settled
// messages (final, below the oldest one still waiting; see QueueStats), so
// that each request counts only the newer ones; and the requests waiting for
// the count under way, which all get its answer, so that many open status
// pages and scrapers cost one count.
struct StatsCache {
    qint64 settledBelow = 1;
    StatsMark mark;
    QMap<State, qint64> settled;
    QList<QueueTotals> waiting;
};

}  // namespace gw::http
