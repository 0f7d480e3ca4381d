#include <store/Listener.h>

#include <store/Statements.h>

#include <QTimer>

#include <chrono>

namespace gw::sql {

namespace {

// How often the link is looked at, and opened again when it was lost.
constexpr std::chrono::milliseconds kLookEvery{5'000};

}  // namespace

Listener::Listener(OpenOptions options, QObject* parent) : QThread(parent), m_options(std::move(options))
{
    setObjectName(QStringLiteral("ncsmsd listener"));
}

Listener::~Listener()
{
    // Before exec() has begun too: exec() then returns at once.
    quit();
    wait();
}

void Listener::run()
{
    // Made, used and closed on this thread, as Qt SQL asks of a connection.
    Database db;
    const auto listen = [&]() -> bool {
        if (const auto error = db.open(m_options, false)) {
            db.warn(QStringLiteral("store: cannot listen for the messages other daemons queue: %1").arg(*error));
            return false;
        }
        QSqlDriver* driver = db.driver();
        if (!driver || !driver->subscribeToNotification(stmt::QueuedChannel.toString())) {
            db.warn(QStringLiteral("store: cannot listen for the messages other daemons queue: %1")
                        .arg(driver ? driver->lastError().text() : QStringLiteral("no driver")));
            db.close();
            return false;
        }
        connect(driver, &QSqlDriver::notification, driver, [this] { emit notified(); });
        return true;
    };
    listen();
    QTimer look;
    look.setInterval(kLookEvery);
    connect(&look, &QTimer::timeout, &look, [&] {
        if (db.isOpen() && db.execOnce(QStringLiteral("SELECT 1")))
            return;
        db.close();
        if (listen())
            emit notified();
    });
    look.start();
    exec();
    look.stop();
    db.close();
}

}  // namespace gw::sql
