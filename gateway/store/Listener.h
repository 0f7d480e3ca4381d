#pragma once

#include <store/Database.h>

#include <QThread>

// PostgreSQL: a connection of its own that listens for the word of the
// daemons sharing the queue that messages were queued (stmt::QueuedChannel),
// on a thread of its own. Qt's driver reads a notification through a socket
// notifier in the thread that owns the connection, so that thread runs an
// event loop; the store thread waits for requests, not for a socket, and its
// writer stays out of it.
//
// A notification is not kept for a listener that is not connected: a lost
// link is noticed by a look every few seconds and opened again, and once it
// is back `notified` is emitted for whatever was queued meanwhile.
namespace gw::sql {

class Listener : public QThread {
    Q_OBJECT
public:
    explicit Listener(OpenOptions options, QObject* parent = nullptr);
    ~Listener() override;  // stops the thread, which closes its connection

signals:
    // Emitted on the listener's thread; an automatic connection hands it to
    // the receiver's.
    void notified();

protected:
    void run() override;

private:
    OpenOptions m_options;
};

}  // namespace gw::sql
