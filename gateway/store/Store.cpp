// The Store as its callers see it: its threads started and stopped, the
// database opened, and the answers taken at once by a caller with nothing
// else to do. Its requests are in the files of their concerns.
#include <store/Store.h>

#include <store/Listener.h>
#include <store/Writer.h>

#include <QCoreApplication>

#include <chrono>

namespace gw {

Store::Store(QObject* parent) : QObject(parent), m_worker(std::make_unique<StoreWorker>(this)) {}

Store::~Store()
{
    stopReader();
}

void Store::stopReader()
{
    if (!m_reads)
        return;
    // A webhook claim passes from the writer to the reader and may come
    // back: both are quiet before the reader stops.
    for (;;) {
        const quint64 before = m_worker->submitted() + m_reads->submitted();
        m_worker->call([] { return 0; });
        m_reads->call([] { return 0; });
        if (m_worker->submitted() + m_reads->submitted() == before + 2)
            break;
    }
    m_reads.reset();
}

std::optional<QString> Store::open(const StoreOptions& options)
{
    m_listener.reset();
    stopReader();
    m_claims.reset();
    sql::OpenOptions opened;
    const std::optional<QString> error = m_worker->call([&] {
        auto e = m_worker->open(options);
        opened = m_worker->openOptions();
        return e;
    });
    if (error)
        return error;
    m_shared = sql::dialectText(opened.target.dialect).shared;
    m_worker->shared()->counters.setSeveralWriters(m_shared);
    if (m_shared) {
        // Each box's next frame waits for its claim: the claims commit on a
        // connection of their own, each a short transaction that waits for
        // no outcome, intake or webhook work of the other writer's. Both
        // are safe beside each other as two daemons' are: a claim passes
        // over the rows that another transaction holds.
        auto claims = std::make_unique<StoreWorker>(this, m_worker->shared(), QStringLiteral("ncsmsd claims"));
        if (auto laneError = claims->call([&] { return claims->openBeside(*m_worker); }))
            return laneError;
        m_claims = std::move(claims);
        auto listener = std::make_unique<sql::Listener>(opened);
        connect(listener.get(), &sql::Listener::notified, this, &Store::messagesQueued);
        listener->start();
        m_listener = std::move(listener);
    } else if (opened.target.isSqliteFile()) {
        // WAL lets a reader read beside the writer: the API's reads and the
        // webhooks' messages take nothing from the time that commits the
        // boxes' outcomes and the intake.
        auto reads = std::make_unique<StoreWorker>(this, m_worker->shared(), QStringLiteral("ncsmsd reads"),
                                                   StoreWorker::Role::Reader);
        if (auto readerError = reads->call([&] { return reads->openReader(*m_worker); }))
            return readerError;
        m_reads = std::move(reads);
    }
    return std::nullopt;
}

quint64 Store::answersPosted() const
{
    return m_worker->posted();
}

std::optional<QString> Store::setWebhooks(const QList<WebhookSubscription>& webhooks)
{
    StoreWorker* w = m_worker.get();
    if (auto error = w->call([w, &webhooks] { return w->setWebhooks(webhooks); }))
        return error;
    // The outcomes that the claims' writer commits raise events as well.
    if (StoreWorker* claims = m_claims.get())
        claims->call([claims, w] {
            claims->takeWebhooks(*w);
            return 0;
        });
    return std::nullopt;
}

void Store::answerSoon(quint64 mark, std::chrono::microseconds limit)
{
    if (!m_worker->mayStayAwake())
        return;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (m_worker->posted() == mark) {
        for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until)
            return;  // the event loop delivers it when it comes
    }
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void Store::writable(std::function<void(bool)> done)
{
    StoreWorker* w = m_worker.get();
    Job job;
    job.run = [](sql::Queue& q) { return q.probe(); };
    job.finish = [done = std::move(done), w](bool ok) {
        w->post([done, ok] {
            if (done)
                done(ok);
        });
    };
    m_worker->submit(std::move(job));
}

}  // namespace gw
