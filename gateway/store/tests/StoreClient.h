#pragma once

#include <store/Store.h>

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <optional>
#include <tuple>

// The store's callbacks waited for, so that a test reads as a sequence of
// calls. Each wait runs the event loop: the answers come on this thread.
namespace gw::test {

template <typename... Args, typename Start>
std::tuple<std::decay_t<Args>...> await(Start start)
{
    // An event loop of its own that ends with the answer: QTest::qWaitFor
    // sleeps 10 ms between its looks, which thousands of calls feel.
    std::optional<std::tuple<std::decay_t<Args>...>> got;
    QEventLoop loop;
    start([&](Args... args) {
        got.emplace(args...);
        loop.quit();
    });
    if (!got) {
        QTimer::singleShot(20'000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!got)
        qFatal("the store did not answer");
    return *got;
}

class StoreClient {
public:
    explicit StoreClient(Store& store) : s(store) {}

    EnqueueResult enqueue(NewMessage m)
    {
        return std::get<0>(await<EnqueueResult>([&](auto done) { s.enqueue(std::move(m), done); }));
    }
    EnqueueResult enqueue(const QString& text, const QString& box = {}, const QString& assigned = {})
    {
        NewMessage m;
        m.to = QStringLiteral("13900000000");
        m.text = text;
        m.box = box;
        m.assignedBox = assigned;
        return enqueue(std::move(m));
    }
    std::pair<QList<Claim>, QDateTime> claim(const QStringList& boxes)
    {
        auto [claims, next] = await<QList<Claim>, QDateTime>([&](auto done) { s.claim(boxes, done); });
        return {claims, next};
    }
    bool record(const QList<OutcomeRecord>& outcomes)
    {
        return std::get<0>(await<bool>([&](auto done) { s.record(outcomes, done); }));
    }
    bool record(qint64 id, const QString& box, State state, bool counted = true, QDateTime dueAt = {},
                const QString& reason = {})
    {
        OutcomeRecord o;
        o.id = id;
        o.box = box;
        o.state = state;
        o.counted = counted;
        o.dueAt = dueAt;
        o.reason = reason;
        return record({o});
    }
    qint64 releaseBox(const QString& box)
    {
        return std::get<0>(await<qint64>([&](auto done) { s.releaseBox(box, done); }));
    }
    std::pair<Store::CancelResult, Message> cancel(qint64 id)
    {
        auto [r, m] = await<Store::CancelResult, Message>([&](auto done) { s.cancel(id, done); });
        return {r, m};
    }
    std::tuple<bool, bool, qint64> storeIncoming(const Incoming& in, qint64 windowMs)
    {
        return await<bool, bool, qint64>([&](auto done) { s.storeIncoming(in, windowMs, done); });
    }
    std::optional<Message> message(qint64 id)
    {
        return std::get<0>(await<std::optional<Message>>([&](auto done) { s.message(id, done); }));
    }
    Page messages(std::optional<State> state, qint64 after, int limit)
    {
        return std::get<0>(await<Page>([&](auto done) { s.messages(state, after, limit, done); }));
    }
    InboxPage inbox(qint64 after, int limit)
    {
        return std::get<0>(await<InboxPage>([&](auto done) { s.inbox(after, limit, done); }));
    }
    QList<BoxCounts> boxCounts()
    {
        return std::get<0>(await<QList<BoxCounts>>([&](auto done) { s.boxCounts(done); }));
    }
    bool writable()
    {
        return std::get<0>(await<bool>([&](auto done) { s.writable(done); }));
    }

private:
    Store& s;
};

}  // namespace gw::test
