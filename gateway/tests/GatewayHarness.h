#pragma once

#include <boxes/Dispatcher.h>
#include <store/Store.h>
#include <testing/NcSimProcess.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

// The dispatcher with a real store in a scratch folder, for tests against
// simulated boxes.
namespace gwtest {

// Runs the event loop until `call` has handed its result to the callback.
template <typename T>
std::optional<T> await(const std::function<void(std::function<void(T)>)>& call, int timeoutMs = 10000)
{
    std::optional<T> result;
    call([&result](T value) { result = std::move(value); });
    const QDeadlineTimer deadline(timeoutMs);
    while (!result && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return result;
}

inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

inline gw::BoxConfig box(const QString& name, const QString& address, quint16 port, bool udp, quint16 localPort,
                         gw::Edition edition = gw::Edition::V2)
{
    gw::BoxConfig b;
    b.name = name;
    b.address = address;
    b.port = port;
    b.udp = udp;
    b.localPort = localPort;
    b.edition = edition;
    return b;
}

class Gateway {
public:
    // Empty when it started; the reason otherwise. `database`: a PostgreSQL
    // database's keywords; none: a SQLite file of its own.
    std::optional<QString> start(gw::DispatchOptions options, const QString& database = {})
    {
        if (!m_dir.isValid())
            return QStringLiteral("no scratch folder");
        m_store = std::make_unique<gw::Store>();
        gw::StoreOptions so;
        so.database = !database.isEmpty() ? database
                                          : QStringLiteral("sqlite:") + m_dir.filePath(QStringLiteral("gateway.db"));
        so.name = QStringLiteral("dispatch-test");
        if (auto error = m_store->open(so))
            return error;
        m_store->recoverAfterRestart();
        if (!options.metrics)
            options.metrics = &m_metrics;
        m_dispatcher = std::make_unique<gw::Dispatcher>(std::move(options), *m_store);
        m_dispatcher->start();
        return std::nullopt;
    }

    gw::Store& store() { return *m_store; }
    gw::Dispatcher& dispatcher() { return *m_dispatcher; }
    // The counters' text as a scrape would show them (no levels).
    QByteArray metricsText() const { return m_metrics.exposition({}); }

    bool allUp(int timeoutMs = 10000)
    {
        return waitUntil([this] {
            for (const gw::BoxStatus& s : m_dispatcher->boxes()) {
                if (s.state != QLatin1StringView("up"))
                    return false;
            }
            return true;
        }, timeoutMs);
    }

    // Queued as the API queues it: the store first, then the dispatcher told.
    std::optional<gw::Message> post(const QString& to, const QString& text, const QString& pinned = {},
                                    gw::OnUnknown onUnknown = gw::OnUnknown::Fail, QString assigned = {})
    {
        gw::NewMessage m;
        m.to = to;
        m.text = text;
        m.box = pinned;
        if (pinned.isEmpty() && assigned.isEmpty())
            assigned = m_dispatcher->chooseBox();
        m.assignedBox = pinned.isEmpty() ? assigned : QString();
        m.onUnknown = onUnknown;
        const auto result = await<gw::EnqueueResult>(
            [&](std::function<void(gw::EnqueueResult)> done) { m_store->enqueue(m, std::move(done)); });
        if (!result || result->kind != gw::EnqueueResult::Kind::Created)
            return std::nullopt;
        const QString holder = pinned.isEmpty() ? assigned : pinned;
        if (!holder.isEmpty())
            m_dispatcher->queuedFor(holder);
        m_dispatcher->wake();
        return result->message;
    }

    std::optional<gw::Message> message(qint64 id)
    {
        const auto m = await<std::optional<gw::Message>>(
            [&](std::function<void(std::optional<gw::Message>)> done) { m_store->message(id, std::move(done)); });
        return m ? *m : std::nullopt;
    }

    // The message once it is final (or as it stands when the time is up).
    std::optional<gw::Message> final(qint64 id, int timeoutMs = 20000)
    {
        std::optional<gw::Message> m;
        waitUntil([&] {
            m = message(id);
            return m && gw::isFinal(m->state);
        }, timeoutMs);
        return m;
    }

    QList<gw::Incoming> inbox()
    {
        QList<gw::Incoming> all;
        qint64 after = 0;
        for (;;) {
            const auto page = await<gw::InboxPage>(
                [&](std::function<void(gw::InboxPage)> done) { m_store->inbox(after, 1000, std::move(done)); });
            if (!page)
                break;
            all += page->messages;
            if (!page->next)
                break;
            after = *page->next;
        }
        return all;
    }

    void stop()
    {
        if (!m_dispatcher)
            return;
        bool stopped = false;
        m_dispatcher->stop([&stopped] { stopped = true; });
        waitUntil([&] { return stopped; }, 15000);
        m_dispatcher.reset();
        m_store.reset();
    }

    ~Gateway() { stop(); }

private:
    QTemporaryDir m_dir;
    gw::Metrics m_metrics;  // outlives the dispatcher, which counts into it
    std::unique_ptr<gw::Store> m_store;
    std::unique_ptr<gw::Dispatcher> m_dispatcher;
};

// Answers each send frame that a simulated box logs with the next console
// command of a script (the last one again once the script is used up).
class Responder : public QObject {
public:
    Responder(NcSimProcess& sim, QStringList answers) : m_sim(sim), m_answers(std::move(answers))
    {
        connect(&sim, &NcSimProcess::lineLogged, this, [this](const QString& line) {
            static const QRegularExpression kRx(QStringLiteral("^sms-rx (\\S+) (udp|tcp) number=(\\S*) text=(.*)$"));
            const auto m = kRx.match(line);
            if (!m.hasMatch())
                return;
            m_texts.append(m.captured(4));
            const QString command = answerFor(m.captured(4));
            if (!command.isEmpty())
                m_sim.send(command);
        });
    }
    // Overrides the script: the command for a send of this text.
    std::function<QString(const QString& text)> byText;
    int sends() const { return static_cast<int>(m_texts.size()); }
    QStringList texts() const { return m_texts; }

private:
    QString answerFor(const QString& text)
    {
        if (byText)
            return byText(text);
        if (m_answers.isEmpty())
            return {};
        const qsizetype i = std::min<qsizetype>(m_texts.size() - 1, m_answers.size() - 1);
        return m_answers.at(i);
    }

    NcSimProcess& m_sim;
    QStringList m_answers;
    QStringList m_texts;
};

}  // namespace gwtest
