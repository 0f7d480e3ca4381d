/*
 * Counts gateway events in a Prometheus registry and renders them, with the levels of a scrape, as
 * one text. Each event method finds its series by labels in a family held by Impl, or makes it on
 * first use, and adds to it; the counts last as long as the Metrics object. exposition() puts the
 * levels it is handed into a second registry that lives for one call, collects both and serializes
 * them together. A scrape changes none of the counts.
 */
#include <metrics/Metrics.h>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <QHash>

#include <array>
#include <string>
#include <vector>

namespace gw {

namespace {

std::string utf8(QStringView text)
{
    return text.toString().toStdString();
}

// The methods the API knows; anything else a client sends is one series,
// not one per invented method.
std::string methodLabel(QByteArrayView method)
{
    // The match is exact and case-sensitive, as HTTP methods are: "GET" keeps its name, "get" is
    // counted under "other".
    static constexpr std::array kKnown{"GET", "POST", "DELETE", "PUT", "PATCH", "HEAD", "OPTIONS"};
    for (const char* known : kKnown) {
        if (method == QByteArrayView(known))
            return known;
    }
    return "other";
}

// There is no default case, so a compiler's switch warning can point out an enumerator missing
// here; its drops would be counted as "other".
std::string droppedLabel(DroppedFrame why)
{
    switch (why) {
    case DroppedFrame::StrayReport: return "strayReport";
    case DroppedFrame::BadLength: return "badLength";
    case DroppedFrame::UnknownType: return "unknownType";
    case DroppedFrame::FromStranger: return "fromStranger";
    }
    return "other";
}

// webhookTry() does not check its result against this list: another spelling makes a new series
// beside these, which then stay at 0.
constexpr std::array kWebhookResults{"delivered", "refused", "unreachable", "timeout"};

// Kept by hand, since an enum cannot be iterated: a reason missing here has no series until its
// first drop.
constexpr std::array kDropped{DroppedFrame::StrayReport, DroppedFrame::BadLength, DroppedFrame::UnknownType,
                              DroppedFrame::FromStranger};

}  // namespace

// The registry has to stay the first member. Members are initialised in the order declared, and
// each family reference below is bound by registering in it; the registry owns the families, so
// the references hold as long as it does.
struct Metrics::Impl {
    prometheus::Registry registry;
    prometheus::Family<prometheus::Counter>& outcomes =
        prometheus::BuildCounter()
            .Name("ncsmsd_send_outcomes_total")
            .Help("Sends that ended, by box, the report (1, 2, none, linkLost), its sub-code and the state the "
                  "message went to")
            .Register(registry);
    // The pointers are borrowed: the family owns its counters and keeps them in place until they
    // are removed, which nothing here does.
    QHash<QString, prometheus::Counter*> outcomeCounters;  // by box, report, code and state
    // Bounds are in seconds, in rising order. Buckets are cumulative in the text: a report after 3
    // s counts in le="5" and each larger bucket, one after 300 s in +Inf alone.
    prometheus::Family<prometheus::Histogram>& reportTimes =
        prometheus::BuildHistogram()
            .Name("ncsmsd_report_seconds")
            .Help("Time from a send frame leaving to the box's report on it")
            .Register(registry);
    // A box's modem reports within seconds when it is well, within its
    // sendTimeout (30 s by default) at worst.
    prometheus::Histogram& reportTime = reportTimes.Add(
        {}, prometheus::Histogram::BucketBoundaries{0.01, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30, 60});
    prometheus::Family<prometheus::Counter>& incomingFamily =
        prometheus::BuildCounter()
            .Name("ncsmsd_incoming_messages_total")
            .Help("Incoming messages from the boxes, by box and result: stored, or dropped as a repeat within the "
                  "dedupe window")
            .Register(registry);
    prometheus::Family<prometheus::Counter>& dropped =
        prometheus::BuildCounter()
            .Name("ncsmsd_dropped_frames_total")
            .Help("Frames dropped: a report with nothing in flight, a bad length field, a frame of no known type, "
                  "a datagram from no configured box")
            .Register(registry);
    // Add({}) makes the one series without labels at once, so it reads 0 before the first such
    // read.
    prometheus::Counter& mayBeJoined =
        prometheus::BuildCounter()
            .Name("ncsmsd_frames_may_be_joined_total")
            .Help("TCP reads from a box that held what may be two frames joined beyond telling apart, stored as one "
                  "message")
            .Register(registry)
            .Add({});
    prometheus::Family<prometheus::Counter>& requests =
        prometheus::BuildCounter()
            .Name("ncsmsd_http_requests_total")
            .Help("HTTP requests answered, by route, method and status")
            .Register(registry);
    prometheus::Family<prometheus::Counter>& webhookTries =
        prometheus::BuildCounter()
            .Name("ncsmsd_webhook_deliveries_total")
            .Help("Tries to deliver a webhook's event, by receiver and result: delivered (2xx), refused (another "
                  "status), unreachable, timeout")
            .Register(registry);
    prometheus::Family<prometheus::Counter>& webhookFailures =
        prometheus::BuildCounter()
            .Name("ncsmsd_webhook_failures_total")
            .Help("Webhook events that ran out of tries and were failed, by receiver")
            .Register(registry);

    Impl()
    {
        // Every reason is there from the start, at 0, so that a rate over it
        // is defined before the first drop.
        for (DroppedFrame why : kDropped)
            dropped.Add({{"why", droppedLabel(why)}});
    }
};

Metrics::Metrics() : d(std::make_unique<Impl>()) {}

// Defined here, where Impl is complete: unique_ptr cannot delete a type that is only declared, as
// it is in the header.
Metrics::~Metrics() = default;

void Metrics::sendEnded(const QString& box, QStringView report, QStringView code, State outcome)
{
    // Each send ends here: the family's look-up of four labels (a map made
    // and hashed each time) is done once for each combination.
    QString key;
    // The 4 is three separators and one character for the state: "hall", "2", "1" take 4 + 1 + 1 +
    // 4 = 10.
    key.reserve(box.size() + report.size() + code.size() + 4);
    // Without the null characters different sends could share a key: "hall", "2", "1" and "hall2",
    // "1", "" would both begin "hall21".
    key.append(box).append(QChar(0)).append(report).append(QChar(0)).append(code).append(QChar(0))
        .append(QChar(int(outcome)));
    // For a new key operator[] inserts a null pointer. Being a reference, counter then fills that
    // same slot, so the next equal send skips the family's look-up.
    prometheus::Counter*& counter = d->outcomeCounters[key];
    if (!counter)
        counter = &d->outcomes.Add(
            {{"box", utf8(box)}, {"report", utf8(report)}, {"code", utf8(code)}, {"outcome", utf8(stateName(outcome))}});
    counter->Increment();
}

void Metrics::reportAfter(std::chrono::microseconds sinceFrame)
{
    // Dividing by a double keeps the fraction: 30 ms arrive as 30000 and are observed as 0.03.
    d->reportTime.Observe(static_cast<double>(sinceFrame.count()) / 1e6);
}

void Metrics::incoming(const QString& box, bool repeat)
{
    // Add() returns the existing series when the labels are already there, so the same call serves
    // the first message and all later ones.
    d->incomingFamily.Add({{"box", utf8(box)}, {"result", repeat ? "repeat" : "stored"}}).Increment();
}

void Metrics::framesMayBeJoined()
{
    d->mayBeJoined.Increment();
}

void Metrics::droppedFrame(DroppedFrame why)
{
    d->dropped.Add({{"why", droppedLabel(why)}}).Increment();
}

void Metrics::httpRequest(QStringView route, QByteArrayView method, int status)
{
    // Each new combination of labels is a series kept until the Metrics object goes. methodLabel()
    // bounds the methods; the route is taken as given, so the caller has to pass the template.
    d->requests.Add({{"route", utf8(route)}, {"method", methodLabel(method)}, {"status", std::to_string(status)}})
        .Increment();
}

void Metrics::webhookConfigured(const QString& webhook)
{
    // Adding without incrementing leaves a new series at 0. A repeated call for the same receiver
    // finds its series again and does not reset them.
    for (const char* result : kWebhookResults)
        d->webhookTries.Add({{"webhook", utf8(webhook)}, {"result", result}});
    d->webhookFailures.Add({{"webhook", utf8(webhook)}});
}

void Metrics::webhookTry(const QString& webhook, QStringView result)
{
    d->webhookTries.Add({{"webhook", utf8(webhook)}, {"result", utf8(result)}}).Increment();
}

void Metrics::webhookFailed(const QString& webhook)
{
    d->webhookFailures.Add({{"webhook", utf8(webhook)}}).Increment();
}

QByteArray Metrics::contentType()
{
    // The version has to match the format that TextSerializer writes in exposition().
    return QByteArrayLiteral("text/plain; version=0.0.4; charset=utf-8");
}

QByteArray Metrics::exposition(const ScrapeLevels& levels) const
{
    // The levels go into a registry of this scrape's own: what is not there
    // now is not shown, rather than shown at its last value.
    prometheus::Registry now;
    auto& storeUp = prometheus::BuildGauge()
                        .Name("ncsmsd_store_up")
                        .Help("1 when the store could be read for this scrape")
                        .Register(now);
    storeUp.Add({}).Set(levels.storeRead ? 1 : 0);
    // Decided by the flag alone, not by whether states is empty, so a failed read cannot pass for
    // an empty queue.
    if (levels.storeRead) {
        auto& messages = prometheus::BuildGauge()
                             .Name("ncsmsd_messages")
                             .Help("Messages in the store by state")
                             .Register(now);
        // A state gets a series only if it is a key in the map; one with no messages has to be
        // there with 0 to be shown.
        for (auto it = levels.states.cbegin(); it != levels.states.cend(); ++it)
            messages.Add({{"state", utf8(stateName(it.key()))}}).Set(static_cast<double>(it.value()));
        auto& oldest = prometheus::BuildGauge()
                           .Name("ncsmsd_oldest_queued_age_seconds")
                           .Help("Seconds since the oldest queued message was accepted; 0 when none is queued")
                           .Register(now);
        oldest.Add({}).Set(levels.oldestQueuedAge.value_or(0));
    }
    auto& up = prometheus::BuildGauge().Name("ncsmsd_box_up").Help("1 when the box's link is up").Register(now);
    auto& parked = prometheus::BuildGauge()
                       .Name("ncsmsd_box_parked")
                       .Help("1 while the box is parked after modem failures in a row")
                       .Register(now);
    auto& inFlight = prometheus::BuildGauge()
                         .Name("ncsmsd_box_in_flight")
                         .Help("1 while a frame is out to the box and its report awaited")
                         .Register(now);
    // Names are expected to differ: two boxes with the same name would share a series, and the
    // later one's values would stand.
    for (const BoxGauge& box : levels.boxes) {
        const prometheus::Labels labels{{"box", utf8(box.name)}};
        up.Add(labels).Set(box.up ? 1 : 0);
        parked.Add(labels).Set(box.parked ? 1 : 0);
        inFlight.Add(labels).Set(box.inFlight ? 1 : 0);
    }

    // Collect() returns copies of the values, so the two lists can be joined. Families are not
    // merged by name, so a gauge here must not take the name of a counter in Impl.
    std::vector<prometheus::MetricFamily> families = now.Collect();
    std::vector<prometheus::MetricFamily> counted = d->registry.Collect();
    families.insert(families.end(), std::make_move_iterator(counted.begin()), std::make_move_iterator(counted.end()));
    const std::string text = prometheus::TextSerializer().Serialize(families);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace gw
