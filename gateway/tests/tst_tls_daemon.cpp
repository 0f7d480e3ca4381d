// ncsmsd's API over TLS, inside the test's network namespace: the
// certificate and key it is given (checked by --check-config and the start),
// what real TLS clients (curl, sslscan) are offered and refused, and that the
// connection limits and the first request's time hold over TLS.
#include "DaemonProcess.h"

#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;
using gwtest::DaemonProcess;

namespace {

const QByteArray kBox = "[[box]]\nname = \"a\"\naddress = \"127.0.0.2\"\nport = 1234\ntransport = \"udp\"\n";

struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Run run(const QString& program, const QStringList& arguments, const QProcessEnvironment& env = {}, int timeoutMs = 60000)
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(program, arguments);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(bytes);
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

}  // namespace

class TestTlsDaemon : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void checkFiles_data();
    void checkFiles();
    void curlByVersion_data();
    void curlByVersion();
    void plainHttpOnTlsPort();
    void scannerOverTls_data();
    void scannerOverTls();
    void sslscanSeesNothingWeak();
    void limitsHoldOverTls();
    void turnedAwayAfterTheHandshake();

private:
    QTemporaryDir m_dir;
    QString m_cert;
    QString m_key;
    DaemonProcess m_daemon;
    quint16 m_port = 8593;

    QStringList curlArgs(const QStringList& extra) const
    {
        return QStringList{u"-s"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code}"_s, u"--noproxy"_s, u"*"_s,
                           u"--max-time"_s, u"20"_s, u"--cacert"_s, m_cert, u"-H"_s,
                           u"Authorization: Bearer "_s + QString::fromLatin1(gwtest::kToken)}
               + extra + QStringList{u"https://127.0.0.1:%1/v1/boxes"_s.arg(m_port)};
    }
};

void TestTlsDaemon::initTestCase()
{
    if (DaemonProcess::program().isEmpty())
        QSKIP("NCSMSD names the program under test");
    if (qEnvironmentVariable("NC_NETNS_HOST").isEmpty())
        QSKIP("runs the daemon only inside a network namespace of its own (scripts/netns-run)");
    QVERIFY(m_dir.isValid());
    m_cert = m_dir.filePath(u"cert.pem"_s);
    m_key = m_dir.filePath(u"key.pem"_s);
    const Run made = run(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                        u"ec_paramgen_curve:P-256"_s, u"-nodes"_s, u"-days"_s, u"1"_s, u"-subj"_s,
                                        u"/CN=127.0.0.1"_s, u"-addext"_s, u"subjectAltName=IP:127.0.0.1"_s, u"-keyout"_s,
                                        m_key, u"-out"_s, m_cert});
    QVERIFY2(made.code == 0, made.err.constData());
    QCOMPARE(::chmod(QFile::encodeName(m_key).constData(), 0600), 0);
    // The system's OpenSSL settings may keep curl from offering TLS 1.1, and
    // the daemon from taking it. These let both, for the daemon and every
    // client here, so that a refusal is the daemon's own.
    const QString anyTls = m_dir.filePath(u"openssl-any.cnf"_s);
    QVERIFY(writeFile(anyTls,
                      "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = any\n"
                      "[any]\nMinProtocol = TLSv1\nCipherString = DEFAULT@SECLEVEL=0\n",
                      0644));
    qputenv("OPENSSL_CONF", QFile::encodeName(anyTls));

    const QSslCertificate cert = QSslCertificate::fromPath(m_cert).value(0);
    QVERIFY(!cert.isNull());
    m_daemon.useTls({cert});
    m_daemon.configure(kBox, m_port,
                       "tlsCertFile = \"" + m_cert.toUtf8() + "\"\ntlsKeyFile = \"" + m_key.toUtf8()
                           + "\"\nmaxConnectionsPerClient = 4\n");
    QVERIFY2(m_daemon.start(), qPrintable(m_daemon.log()));
}

// The files as --check-config and the start read them: each row's reason
// begins with what it names (the configuration's line where it has one).
void TestTlsDaemon::checkFiles_data()
{
    QTest::addColumn<QByteArray>("certKeys");  // %C: the good certificate, %K: the good key, %D: the scratch folder
    QTest::addColumn<QString>("reason");       // after "FILE"; empty: accepted
    QTest::newRow("good") << "tlsCertFile = \"%C\"\ntlsKeyFile = \"%K\"\n"_ba << QString();
    QTest::newRow("key readable by every user")
        << "tlsCertFile = \"%C\"\ntlsKeyFile = \"%D/open-key.pem\"\n"_ba << u": line 4: tlsKeyFile "_s;
    QTest::newRow("no certificate file") << "tlsCertFile = \"%D/none.pem\"\ntlsKeyFile = \"%K\"\n"_ba
                                         << u": line 3: tlsCertFile %D/none.pem: "_s;
    QTest::newRow("a key as certificate") << "tlsCertFile = \"%K\"\ntlsKeyFile = \"%K\"\n"_ba
                                          << u": line 3: tlsCertFile %K holds no PEM certificate"_s;
    QTest::newRow("a folder as certificate") << "tlsCertFile = \"%D\"\ntlsKeyFile = \"%K\"\n"_ba
                                             << u": line 3: tlsCertFile %D is a folder"_s;
    QTest::newRow("a certificate as key") << "tlsCertFile = \"%C\"\ntlsKeyFile = \"%D/cert-as-key.pem\"\n"_ba
                                          << u": line 4: tlsKeyFile %D/cert-as-key.pem holds no"_s;
    QTest::newRow("no key file") << "tlsCertFile = \"%C\"\ntlsKeyFile = \"%D/none.pem\"\n"_ba
                                 << u": line 4: tlsKeyFile %D/none.pem: "_s;
    QTest::newRow("certificate without key") << "tlsCertFile = \"%C\"\n"_ba << u":3: tlsCertFile needs"_s;
    QTest::newRow("key without certificate") << "tlsKeyFile = \"%K\"\n"_ba << u":3: tlsKeyFile needs"_s;
    QTest::newRow("empty name") << "tlsCertFile = \"\"\ntlsKeyFile = \"%K\"\n"_ba << u":3: "_s;
}

void TestTlsDaemon::checkFiles()
{
    QFETCH(QByteArray, certKeys);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString config = dir.filePath(u"ncsmsd.toml"_s);
    QFile key(m_key);
    QVERIFY(key.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(dir.filePath(u"open-key.pem"_s), key.readAll(), 0644));
    QFile cert(m_cert);
    QVERIFY(cert.open(QIODevice::ReadOnly));
    QVERIFY(writeFile(dir.filePath(u"cert-as-key.pem"_s), cert.readAll(), 0600));
    QVERIFY(writeFile(dir.filePath(u"tokens"_s), gwtest::kToken + '\n', 0600));
    const auto fill = [&](QString text) {
        return text.replace(u"%C"_s, m_cert).replace(u"%K"_s, m_key).replace(u"%D"_s, dir.path());
    };
    const QByteArray toml = "[http]\ntokenFile = \"" + dir.filePath(u"tokens"_s).toUtf8() + "\"\n"
                            + fill(QString::fromUtf8(certKeys)).toUtf8() + "listen = \"127.0.0.1:8594\"\n"
                            + "[store]\ndatabase = \"sqlite:" + dir.filePath(u"ncsmsd.db"_s).toUtf8() + "\"\n" + kBox;
    QVERIFY(writeFile(config, toml, 0600));

    const Run check = run(DaemonProcess::program(), {u"--check-config"_s, config});
    const QString checkErr = QString::fromUtf8(check.err);
    QCOMPARE(check.code, reason.isEmpty() ? 0 : 2);
    if (!reason.isEmpty())
        QVERIFY2(checkErr.startsWith(config + fill(reason)), qPrintable(checkErr));
    QVERIFY2(!check.err.contains("BEGIN"), check.err.constData());  // nothing of a key is shown
    if (reason.isEmpty())
        return;
    // The start refuses what the check refuses, for the same reason.
    const Run start = run(DaemonProcess::program(), {u"--config"_s, config}, {}, 20000);
    QCOMPARE(start.code, 2);
    QVERIFY2(QString::fromUtf8(start.err).contains(fill(reason).mid(2)), start.err.constData());
}

void TestTlsDaemon::curlByVersion_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("served");
    QTest::newRow("TLS 1.2") << QStringList{u"--tlsv1.2"_s, u"--tls-max"_s, u"1.2"_s} << true;
    QTest::newRow("TLS 1.3") << QStringList{u"--tlsv1.3"_s} << true;
    QTest::newRow("TLS 1.1") << QStringList{u"--tlsv1.1"_s, u"--tls-max"_s, u"1.1"_s} << false;
    QTest::newRow("TLS 1.0") << QStringList{u"--tlsv1.0"_s, u"--tls-max"_s, u"1.0"_s} << false;
    QTest::newRow("TLS 1.2 with CBC only")
        << QStringList{u"--tlsv1.2"_s, u"--tls-max"_s, u"1.2"_s, u"--ciphers"_s, u"ECDHE-ECDSA-AES128-SHA256"_s} << false;
}

void TestTlsDaemon::curlByVersion()
{
    QFETCH(QStringList, options);
    QFETCH(bool, served);
    const Run r = run(u"curl"_s, curlArgs(options));
    if (served) {
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, "200"_ba);
    } else {
        // The handshake fails: curl's code for it, and no HTTP status.
        QVERIFY2(r.code == 35, qPrintable(u"curl exit %1: %2"_s.arg(r.code).arg(QString::fromUtf8(r.err))));
        QCOMPARE(r.out, "000"_ba);
    }
}

// A client that speaks plain HTTP to the TLS port is answered nothing of HTTP
// and closed, and the daemon goes on serving.
void TestTlsDaemon::plainHttpOnTlsPort()
{
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(plain.waitForConnected(10000));
    plain.write("GET /v1/boxes HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + gwtest::kToken + "\r\n\r\n");
    QByteArray heard;
    QObject::connect(&plain, &QIODevice::readyRead, &plain, [&] { heard += plain.readAll(); });
    QSignalSpy closed(&plain, &QAbstractSocket::disconnected);
    QVERIFY(closed.wait(20000));
    heard += plain.readAll();
    QVERIFY2(!heard.contains("HTTP/"), heard.constData());
    QCOMPARE(run(u"curl"_s, curlArgs({})).out, "200"_ba);
}

void TestTlsDaemon::scannerOverTls_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("statuses");  // the answers, in order
    QTest::addColumn<bool>("closes");
    const QByteArray auth = "Authorization: Bearer " + gwtest::kToken + "\r\n";
    const QByteArray get = "GET /v1/boxes HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n";
    QTest::newRow("pipelined") << get + get + get << QList<int>{200, 200, 200} << false;
    QTest::newRow("body over the limit")
        << "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
               + "Content-Type: application/json\r\nContent-Length: 10000000\r\n\r\n{"
        << QList<int>{413} << true;
    QTest::newRow("good, then chunked")
        << get + "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth
               + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"
        << QList<int>{200, 411} << true;
}

// The request scanner reads the decrypted bytes as it reads plain ones.
void TestTlsDaemon::scannerOverTls()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, statuses);
    QFETCH(bool, closes);
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_cert));
    socket.setSslConfiguration(tls);
    socket.connectToHostEncrypted(u"127.0.0.1"_s, m_port);
    QVERIFY2(socket.waitForEncrypted(10000), qPrintable(socket.errorString()));
    socket.write(bytes);
    QByteArray heard;
    QSignalSpy closed(&socket, &QAbstractSocket::disconnected);
    const auto answers = [&] {
        heard += socket.readAll();
        QList<int> seen;
        for (qsizetype at = heard.indexOf("HTTP/1.1 "); at >= 0; at = heard.indexOf("HTTP/1.1 ", at + 1))
            seen.append(heard.mid(at + 9, 3).toInt());
        return seen;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answers(), statuses, 20000);
    if (closes)
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 20000);
    else
        QCOMPARE(socket.state(), QAbstractSocket::ConnectedState);
}

// sslscan offers each protocol, cipher and key exchange group it knows: the
// daemon takes no protocol below TLS 1.2, no cipher without forward secrecy
// and an AEAD cipher, and no group under 128 bits of strength.
void TestTlsDaemon::sslscanSeesNothingWeak()
{
    if (QStandardPaths::findExecutable(u"sslscan"_s).isEmpty())
        QSKIP("needs Debian's sslscan (scripts/setup-deps)");
    const QString xml = m_dir.filePath(u"sslscan.xml"_s);
    const Run r = run(u"sslscan"_s, {u"--no-colour"_s, u"--xml="_s + xml, u"127.0.0.1:%1"_s.arg(m_port)}, {}, 240000);
    QVERIFY2(r.code == 0, r.err.constData());
    QFile file(xml);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&file);
    QStringList enabled;
    QStringList accepted;
    QStringList weak;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto a = reader.attributes();
        if (reader.name() == u"protocol" && a.value(u"enabled"_s) == u"1") {
            enabled.append(a.value(u"type"_s).toString() + u" "_s + a.value(u"version"_s).toString());
        } else if (reader.name() == u"cipher" && a.value(u"status"_s) != u"rejected") {
            const QString name = a.value(u"cipher"_s).toString();
            accepted.append(name);
            const bool aead = name.contains(u"GCM") || name.contains(u"CHACHA20");
            const bool forward = name.startsWith(u"TLS_") || name.startsWith(u"ECDHE-");
            // sslscan's own rating: null, anonymous, weak, medium,
            // acceptable (its word for TLS 1.3's suites) or strong.
            const QStringView strength = a.value(u"strength"_s);
            if (!aead || !forward || a.value(u"bits"_s).toInt() < 128
                || (strength != u"strong" && strength != u"acceptable"))
                weak.append(name);
        } else if (reader.name() == u"group" && a.value(u"bits"_s).toInt() < 128) {
            weak.append(a.value(u"name"_s).toString());
        } else if (reader.name() == u"heartbleed" && a.value(u"vulnerable"_s) != u"0") {
            weak.append(u"heartbleed"_s);
        }
    }
    QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
    enabled.sort();
    QCOMPARE(enabled, (QStringList{u"tls 1.2"_s, u"tls 1.3"_s}));
    QVERIFY2(!accepted.isEmpty(), r.out.constData());
    QVERIFY2(weak.isEmpty(), qPrintable(weak.join(u", "_s)));
}

// A connection that stalls in the handshake, or is done with it and asks
// nothing, has the first request's time and no more; and silent ones past
// the per-client limit make room for a client that asks something.
void TestTlsDaemon::limitsHoldOverTls()
{
    QTcpSocket stalled;  // never says hello
    stalled.connectToHost(QHostAddress::LocalHost, m_port);
    QVERIFY(stalled.waitForConnected(10000));
    QSslSocket quiet;  // says hello, then nothing
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_cert));
    quiet.setSslConfiguration(tls);
    quiet.connectToHostEncrypted(u"127.0.0.1"_s, m_port);
    QVERIFY2(quiet.waitForEncrypted(10000), qPrintable(quiet.errorString()));
    QSignalSpy stalledClosed(&stalled, &QAbstractSocket::disconnected);
    QSignalSpy quietClosed(&quiet, &QAbstractSocket::disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(stalledClosed.count() == 1 && quietClosed.count() == 1, 30000);

    // Four silent connections hold this address's share; each new request
    // still gets through, the one idle longest making room.
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < 4; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(crowd.back()->waitForConnected(10000));
    }
    for (int i = 0; i < 3; ++i)
        QCOMPARE(run(u"curl"_s, curlArgs({})).out, "200"_ba);
}

// When each of an address's connections awaits an answer (the store held
// by another writer), its next newcomer hears 503 tooManyConnections, over
// TLS once the handshake is done.
void TestTlsDaemon::turnedAwayAfterTheHandshake()
{
    QProcess lock;
    lock.start(u"python3"_s, {u"-c"_s, u"import sqlite3, sys\n"
                                         "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                         "c.execute('BEGIN EXCLUSIVE')\n"
                                         "print('locked', flush=True)\n"
                                         "sys.stdin.read()\n"_s,
                                m_daemon.databasePath()});
    QVERIFY(lock.waitForReadyRead(10000));
    QCOMPARE(lock.readAllStandardOutput().trimmed(), "locked"_ba);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(m_cert));
    const auto connectFrom = [&](const QHostAddress& from) {
        auto socket = std::make_unique<QSslSocket>();
        socket->setSslConfiguration(tls);
        socket->bind(from);
        socket->connectToHostEncrypted(u"127.0.0.1"_s, m_port);
        return socket->waitForEncrypted(10000) ? std::move(socket) : nullptr;
    };
    const QByteArray body = R"({"to":"13900000000","text":"x"})";
    const QByteArray post = "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + gwtest::kToken
                            + "\r\nContent-Type: application/json\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    std::vector<std::unique_ptr<QSslSocket>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(connectFrom(QHostAddress(u"127.0.0.1"_s)));
        QVERIFY(waiting.back());
        waiting.back()->write(post);
        QVERIFY(waiting.back()->waitForBytesWritten(10000));
    }
    // Another address is served meanwhile; by its answer the daemon has read
    // the requests sent before it.
    auto other = connectFrom(QHostAddress(u"127.0.0.2"_s));
    QVERIFY(other);
    other->write("GET /health/live HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray otherHeard;
    QTRY_VERIFY_WITH_TIMEOUT((otherHeard += other->readAll()).startsWith("HTTP/1.1 200"), 10000);

    auto newcomer = connectFrom(QHostAddress(u"127.0.0.1"_s));
    QVERIFY(newcomer);
    QByteArray heard;
    QTRY_VERIFY_WITH_TIMEOUT((heard += newcomer->readAll()).contains("tooManyConnections"), 10000);
    QVERIFY2(heard.startsWith("HTTP/1.1 503"), heard.constData());

    // Once the store is free, each waiting request is answered.
    lock.closeWriteChannel();
    QVERIFY(lock.waitForFinished(10000));
    for (const auto& socket : waiting) {
        QByteArray answer;
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket->readAll()).contains("\r\n\r\n"), 20000);
        QVERIFY2(answer.startsWith("HTTP/1.1 202"), answer.constData());
    }
}

QTEST_GUILESS_MAIN(TestTlsDaemon)
#include "tst_tls_daemon.moc"
