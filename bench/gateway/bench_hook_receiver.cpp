// A webhook receiver for bench_gateway: listens on 127.0.0.1:PORT and
// answers every request 204 at once, keep-alive, so that what is measured is
// the daemon's side of a delivery, not the receiver's.
#include <QCoreApplication>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    bool ok = false;
    // With no argument, value(1) is an empty string and the conversion fails just as it does for
    // text or a number above 65535, so ok covers all these cases.
    const quint16 port = args.value(1).toUShort(&ok);
    if (!ok) {
        std::fprintf(stderr, "usage: bench_hook_receiver PORT\n");
        return 2;
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, port)) {
        std::fprintf(stderr, "bench_hook_receiver: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            // A request may arrive in several pieces, so the bytes wait here between readyRead
            // signals; the slot's captured copy keeps the buffer alive as long as the connection.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QTcpSocket::readyRead, s, [s, buffer] {
                *buffer += s->readAll();
                // One read may bring several requests, so it goes on until no whole one is left.
                for (;;) {
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    qsizetype length = 0;
                    for (const QByteArray& line : buffer->left(end).split('\n')) {
                        // The header name with its colon is 15 characters; trimmed() also drops
                        // the carriage return that split() leaves.
                        if (line.toLower().startsWith("content-length:"))
                            length = line.mid(15).trimmed().toLongLong();
                    }
                    // A head of 100 bytes with a body of 50 needs 154 bytes, the blank line's 4
                    // included.
                    if (buffer->size() < end + 4 + length)
                        return;
                    buffer->remove(0, end + 4 + length);
                    s->write("HTTP/1.1 204 No Content\r\n\r\n");
                }
            });
        }
    });
    return app.exec();
}
