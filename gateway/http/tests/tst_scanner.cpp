/*
 * Feeds hand-written HTTP byte streams to RequestScanner and compares what it completed, and why
 * it refused, with what is expected. The table in framing_data() drives framing(), which scans
 * each stream twice with fresh scanners: once in one piece and once a byte at a time. describe()
 * turns the completed requests into one string, so that a row can state several requests in order.
 * Two further tests cover the state that a single string can't show: the wait for a 100-continue
 * answer and the stream offsets at which requests end.
 */
#include <http/RequestScanner.h>

#include <QTest>

using gw::http::Refusal;
using gw::http::RequestScanner;

// Lets a Refusal be a column of the test table, stored by addColumn() and taken out again by
// QFETCH.
Q_DECLARE_METATYPE(gw::http::Refusal)

namespace {

// Each request the scanner completed as "METHOD length keep|close", and the refusal.
QString describe(RequestScanner& s)
{
    // Gives an empty string when no request is complete, so a row with "" expects either a refusal
    // or a request still waiting for bytes; the refusal column tells the two apart.
    QStringList parts;
    for (const auto& h : s.complete())
        parts << QStringLiteral("%1 %2 %3").arg(QString::fromLatin1(h.method)).arg(h.contentLength)
                     .arg(h.keepAlive ? QStringLiteral("keep") : QStringLiteral("close"));
    return parts.join(QLatin1Char('|'));
}

}  // namespace

class TestScanner : public QObject {
    Q_OBJECT
private slots:
    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("requests");
        QTest::addColumn<Refusal>("refusal");
        QTest::newRow("get") << QByteArray("GET /v1/boxes HTTP/1.1\r\nHost: x\r\n\r\n") << "GET 0 keep" << Refusal::None;
        QTest::newRow("lf only") << QByteArray("GET / HTTP/1.1\nHost: x\n\n") << "GET 0 keep" << Refusal::None;
        QTest::newRow("post body") << QByteArray("POST /v1/messages HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello")
                                   << "POST 5 keep" << Refusal::None;
        // Content-Length ends the body after "ab", so the CRLF that follows belongs to neither
        // request and has to be skipped before the GET.
        QTest::newRow("pipelined, blank line between")
            << QByteArray("POST / HTTP/1.1\r\ncontent-length: 2\r\n\r\nab\r\nGET / HTTP/1.1\r\nConnection: close\r\n\r\n")
            << "POST 2 keep|GET 0 close" << Refusal::None;
        // Without a Connection header the version decides: 1.0 closes where the 1.1 rows above
        // keep the connection.
        QTest::newRow("1.0 closes") << QByteArray("GET / HTTP/1.0\r\n\r\n") << "GET 0 close" << Refusal::None;
        QTest::newRow("1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
                                        << "GET 0 keep" << Refusal::None;
        QTest::newRow("same length twice") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx")
                                           << "POST 1 keep" << Refusal::None;
        // Only 3 of the 9 body bytes are there: that is no fault, but the request must not be
        // listed as complete.
        QTest::newRow("body unfinished") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc") << ""
                                         << Refusal::None;
        // Refused from the head: what a lenient parser might read otherwise.
        QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                     << "" << Refusal::BadRequest;
        QTest::newRow("signed length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n") << ""
                                       << Refusal::BadRequest;
        QTest::newRow("chunked") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n") << ""
                                 << Refusal::LengthRequired;
        // Its body would be read as the next request.
        QTest::newRow("post without length") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\n\r\n{\"to\":\"1\"}") << ""
                                             << Refusal::LengthRequired;
        QTest::newRow("post, length 0") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n") << "POST 0 keep"
                                        << Refusal::None;
        // Unlike a POST, a DELETE that gives no length is taken as one with an empty body.
        QTest::newRow("delete without length") << QByteArray("DELETE /v1/messages/1 HTTP/1.1\r\n\r\n") << "DELETE 0 keep"
                                               << Refusal::None;
        // The line that begins with a space could be read as more of X-A's value or as a length of
        // 5, so the whole head is refused.
        QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\n") << ""
                                       << Refusal::BadRequest;
        QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n") << ""
                                            << Refusal::BadRequest;
        QTest::newRow("no colon") << QByteArray("GET / HTTP/1.1\r\nnonsense\r\n\r\n") << "" << Refusal::BadRequest;
        QTest::newRow("bare CR in value") << QByteArray("GET / HTTP/1.1\r\nX-A: a\rb\r\n\r\n") << ""
                                          << Refusal::BadRequest;
        QTest::newRow("http/2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << "" << Refusal::BadRequest;
        // The size is given because the bytes hold zeros, at which a plain C string would end. The
        // last byte is a line feed, so there is a full first line to judge.
        QTest::newRow("garbage") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\n", 12) << ""
                                 << Refusal::BadRequest;
        QTest::newRow("body too large") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n") << ""
                                        << Refusal::TooLarge;
        // The number doesn't fit in 64 bits; it must count as too large, neither wrapping round to
        // a small length nor passing for a malformed one.
        QTest::newRow("huge length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n")
                                     << "" << Refusal::TooLarge;
        // Exactly 65536 is still allowed, one less than the refused row above. No body follows, so
        // nothing is complete either.
        QTest::newRow("limit body") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n") << ""
                                    << Refusal::None;
        // Neither this line nor the next row's ever ends: the refusal has to come while the line
        // is still growing, or the buffer would have no bound.
        QTest::newRow("long header line") << QByteArray("GET / HTTP/1.1\r\nX-A: " + QByteArray(5000, 'a')) << ""
                                          << Refusal::HeadTooLarge;
        QTest::newRow("huge head, no line end") << QByteArray("GET /" + QByteArray(20000, 'a')) << ""
                                                << Refusal::HeadTooLarge;
        // 101 lines of 8 bytes are only 808 bytes, so it is the number of lines that is refused
        // here, not the size of the head.
        QByteArray many("GET / HTTP/1.1\r\n");
        for (int i = 0; i < 101; ++i)
            many += "X-A: 1\r\n";
        QTest::newRow("too many lines") << many << "" << Refusal::HeadTooLarge;
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, requests);
        QFETCH(Refusal, refusal);
        // Whole, and byte by byte: TCP may cut the stream anywhere.
        RequestScanner whole;
        whole.feed(stream);
        QCOMPARE(whole.refusal(), refusal);
        QCOMPARE(describe(whole), requests);
        RequestScanner bytes;
        for (char c : stream)
            bytes.feed(QByteArrayView(&c, 1));
        // The loop goes on feeding after a refusal, as with the body bytes in "post without
        // length", so this also checks that a refusal stays as it was.
        QCOMPARE(bytes.refusal(), refusal);
        QCOMPARE(describe(bytes), requests);
    }
    void expectContinue()
    {
        RequestScanner s;
        // The header's value is matched without regard to case: "100-Continue" here,
        // "100-continue" below.
        s.feed("POST / HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 2\r\n\r\n");
        QVERIFY(s.wantsContinue());
        s.markContinued();
        QVERIFY(!s.wantsContinue());
        s.feed("ab");
        QCOMPARE(s.complete().size(), 1);
        // No body, or no question: nothing to answer.
        s.feed("GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\nPOST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
        // The GET's Expect must not carry over to the POST behind it, which does wait for 2 bytes
        // but never asked.
        QVERIFY(!s.wantsContinue());
    }
    void endsAreStreamOffsets()
    {
        const QByteArray a("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
        const QByteArray b("GET / HTTP/1.1\r\n\r\n");
        RequestScanner s;
        // The first request is 41 bytes long and the second 18, so they end at 41 and at 41 + 2 +
        // 18 = 61: the skipped CRLF counts. The trailing "GET" leaves a third request begun.
        s.feed(a + "\r\n" + b + "GET");
        QCOMPARE(s.complete().size(), 2);
        QCOMPARE(s.complete()[0].end, a.size());
        QCOMPARE(s.complete()[1].end, a.size() + 2 + b.size());
        QVERIFY(s.inRequest());
    }
};

QTEST_GUILESS_MAIN(TestScanner)
#include "tst_scanner.moc"
