/*
 * Holds the rows and the exchange sequences that test a running server over HTTP, given nothing
 * but its port. The add...Rows functions fill Qt Test data tables, and checkContractReply,
 * refusedBehindCase and headCase take the values of one such row; the other cases need no data.
 * Simple cases send through ask, those about one connection's behaviour hold an HttpClient
 * themselves. The checks are Qt Test macros, which on failure return from the function they stand
 * in and no further, so a caller with more steps after a case must look for the failure itself.
 */
#pragma once

#include "HttpClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <optional>

// The API's contract as a table: one request's bytes, the status, the error
// code and the field the error names. The in-process test and the daemon's
// test both walk it; the boxes "lobby" and "hall" exist in both.
namespace gwtest {

using namespace Qt::StringLiterals;

// Each of these header constants is one whole line with its CRLF, so that they can be joined in
// any number and order. The server under test must be set up to accept both bearer values.
inline const QByteArray kAuth = "Authorization: Bearer token-one\r\n";
inline const QByteArray kAuth2 = "Authorization: Bearer second-token\r\n";
inline const QByteArray kJson = "Content-Type: application/json\r\n";

// `extra` is put behind the authorization and type lines and so must consist of whole header
// lines, each ending in CRLF; empty adds nothing.
inline QByteArray post(const QByteArray& body, const QByteArray& extra = {})
{
    return request("POST", "/v1/messages", kAuth + kJson + extra, body);
}

// Each row gives its four values in the order of the columns. An empty error stands for success
// and an empty field for an error that names none; both are compared, so an answer that carries
// either unasked fails its row.
inline void addContractRows()
{

    // Qt Test checks the type of each value against its column, and turns a bare string literal
    // into a QString. The bytes must therefore be a QByteArray, which is why rows with a
    // handwritten request wrap the literal in one.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("field");
    const QByteArray ok = R"({"to":"13900000000","text":"你好"})";
    QTest::newRow("post") << post(ok) << 202 << "" << "";
    QTest::newRow("post, second token") << request("POST", "/v1/messages", kAuth2 + kJson, ok) << 202 << "" << "";
    // The scheme's name is matched without regard to case; the token after it is not varied here.
    QTest::newRow("post, scheme in lower case")
        << request("POST", "/v1/messages", "Authorization: bearer token-one\r\n" + kJson, ok) << 202 << "" << "";
    QTest::newRow("post, all fields")
        << post(R"({"to":"1","text":"x","box":"hall","onUnknown":"retry","expiresAt":"2027-01-01T08:00:00+08:00"})")
        << 202 << "" << "";
    QTest::newRow("post, charset") << request("POST", "/v1/messages", kAuth + "Content-Type: application/json; charset=UTF-8\r\n", ok)
                                   << 202 << "" << "";
    // Twenty digits are the longest number taken. The rows with 21, 99 and 100 digits are refused
    // with badNumber, so the bound is tested right at its edge and well beyond it.
    QTest::newRow("to of 20") << post(R"({"to":")" + QByteArray(20, '1') + R"(","text":"x"})") << 202 << "" << "";
    QTest::newRow("to of 99") << post(R"({"to":")" + QByteArray(99, '1') + R"(","text":"x"})") << 400 << "badNumber" << "to";
    QTest::newRow("no token") << request("POST", "/v1/messages", kJson, ok) << 401 << "unauthorized" << "";
    // Differs from an accepted token in its last character alone. The next two rows stop short of
    // the token and go on past it, so a comparison that covers just a common beginning would fail
    // one of the three.
    QTest::newRow("wrong token") << request("POST", "/v1/messages", "Authorization: Bearer token-onf\r\n" + kJson, ok)
                                 << 401 << "unauthorized" << "";
    QTest::newRow("token's prefix") << request("POST", "/v1/messages", "Authorization: Bearer token\r\n" + kJson, ok)
                                    << 401 << "unauthorized" << "";
    QTest::newRow("token, a space and more") << request("POST", "/v1/messages", "Authorization: Bearer token-one x\r\n" + kJson, ok)
                                             << 401 << "unauthorized" << "";
    QTest::newRow("basic scheme") << request("POST", "/v1/messages", "Authorization: Basic dG9rZW4tb25l\r\n" + kJson, ok)
                                  << 401 << "unauthorized" << "";
    QTest::newRow("list without token") << request("GET", "/v1/messages") << 401 << "unauthorized" << "";
    QTest::newRow("metrics without token") << request("GET", "/metrics") << 401 << "unauthorized" << "";
    QTest::newRow("metrics, wrong token") << request("GET", "/metrics", "Authorization: Bearer token-onf\r\n") << 401
                                          << "unauthorized" << "";
    QTest::newRow("metrics posted") << request("POST", "/metrics", kAuth + kJson, "{}") << 405 << "methodNotAllowed" << "";
    // The body is valid JSON in this row and the next two: the declared type decides, whether it
    // is another type, missing, or JSON in a charset other than UTF-8.
    QTest::newRow("text/plain") << request("POST", "/v1/messages", kAuth + "Content-Type: text/plain\r\n", ok)
                                << 415 << "unsupportedMediaType" << "";
    QTest::newRow("no type") << request("POST", "/v1/messages", kAuth, ok) << 415 << "unsupportedMediaType" << "";
    QTest::newRow("latin-1") << request("POST", "/v1/messages", kAuth + "Content-Type: application/json; charset=latin1\r\n", ok)
                             << 415 << "unsupportedMediaType" << "";
    QTest::newRow("not json") << post("{to:") << 400 << "badJson" << "";
    QTest::newRow("empty body") << post("") << 400 << "badJson" << "";
    // An array is well-formed JSON, yet the answer is badJson as for a syntax error: the body has
    // to be an object.
    QTest::newRow("array") << post("[1]") << 400 << "badJson" << "";
    // The bytes 0xFF and 0xFE occur in no UTF-8 text, so the body is refused as a whole and no
    // field is named.
    QTest::newRow("bad utf-8") << post("{\"to\":\"1\",\"text\":\"\xff\xfe\"}") << 400 << "badJson" << "";
    // A `to` that is missing or not a string is a badField; one that is a string but no usable
    // number, such as the empty one below, is a badNumber. Clients can tell the two apart.
    QTest::newRow("no to") << post(R"({"text":"x"})") << 400 << "badField" << "to";
    QTest::newRow("to a number") << post(R"({"to":139,"text":"x"})") << 400 << "badField" << "to";
    QTest::newRow("empty to") << post(R"({"to":"","text":"x"})") << 400 << "badNumber" << "to";
    QTest::newRow("to of 21") << post(R"({"to":")" + QByteArray(21, '1') + R"(","text":"x"})") << 400 << "badNumber" << "to";
    QTest::newRow("to of 100") << post(R"({"to":")" + QByteArray(100, '1') + R"(","text":"x"})") << 400 << "badNumber" << "to";
    // In a raw literal \n stays a backslash and an n, which is a valid JSON escape. The parser
    // turns it into a real line feed, so it is the decoded number that must be refused, not the
    // JSON.
    QTest::newRow("to with LF") << post(R"({"to":"139\n1","text":"x"})") << 400 << "badNumber" << "to";
    QTest::newRow("to with CR") << post(R"({"to":"139\r","text":"x"})") << 400 << "badNumber" << "to";
    QTest::newRow("no text") << post(R"({"to":"1"})") << 400 << "badField" << "text";
    QTest::newRow("empty text") << post(R"({"to":"1","text":""})") << 400 << "badField" << "text";
    QTest::newRow("text an object") << post(R"({"to":"1","text":{}})") << 400 << "badField" << "text";
    QTest::newRow("unknown box") << post(R"({"to":"1","text":"x","box":"attic"})") << 400 << "badField" << "box";
    QTest::newRow("box a number") << post(R"({"to":"1","text":"x","box":1})") << 400 << "badField" << "box";
    QTest::newRow("onUnknown") << post(R"({"to":"1","text":"x","onUnknown":"maybe"})") << 400 << "badField" << "onUnknown";
    // A time without an offset names no single instant, so it is refused rather than read in some
    // assumed zone; the "all fields" row shows the accepted form.
    QTest::newRow("expiresAt without zone") << post(R"({"to":"1","text":"x","expiresAt":"2027-01-01T00:00:00"})")
                                            << 400 << "badField" << "expiresAt";
    QTest::newRow("expiresAt a number") << post(R"({"to":"1","text":"x","expiresAt":1})") << 400 << "badField" << "expiresAt";
    // The misspelling is the point of the row: an unknown field is refused under the name the
    // client sent, because ignoring it would silently drop a setting the client believes it made.
    QTest::newRow("unknown field") << post(R"({"to":"1","text":"x","onUnkown":"retry"})") << 400 << "badField" << "onUnkown";
    // The key holds bytes above 0x7F, which it may not; the error then names the header in place
    // of a JSON field.
    QTest::newRow("bad idempotency key") << post(ok, "Idempotency-Key: \xe4\xbd\xa0\r\n") << 400 << "badField"
                                         << "Idempotency-Key";
    // 64 KiB is the most a body may hold: that body itself is taken.
    QTest::newRow("body of 64 KiB") << post(R"({"to":"1","text":")" + QByteArray(65536 - 20, 'a') + R"("})")
                                    << 202 << "" << "";
    // The JSON around the text takes 20 bytes, 18 before it and 2 after. So 65536 - 20 letters
    // make a body of exactly 65536 bytes, and 65536 - 19 make 65537, the smallest that is refused.
    QTest::newRow("body one byte over 64 KiB") << post(R"({"to":"1","text":")" + QByteArray(65536 - 19, 'a') + R"("})")
                                               << 413 << "tooLarge" << "";
    QTest::newRow("body over 64 KiB") << post(R"({"to":"1","text":")" + QByteArray(65536, 'a') + R"("})")
                                      << 413 << "tooLarge" << "";
    QTest::newRow("no such message") << request("GET", "/v1/messages/999999", kAuth) << 404 << "notFound" << "";
    // An id that is no number, or zero, is answered like one that does not exist: 404, not a 400
    // about its form.
    QTest::newRow("id not a number") << request("GET", "/v1/messages/abc", kAuth) << 404 << "notFound" << "";
    QTest::newRow("id zero") << request("GET", "/v1/messages/0", kAuth) << 404 << "notFound" << "";
    QTest::newRow("cancel none") << request("DELETE", "/v1/messages/999999", kAuth) << 404 << "notFound" << "";
    QTest::newRow("unknown path") << request("GET", "/v2/messages", kAuth) << 404 << "notFound" << "";
    QTest::newRow("unknown health") << request("GET", "/health/other") << 404 << "notFound" << "";
    QTest::newRow("put messages") << request("PUT", "/v1/messages", kAuth + kJson, ok) << 405 << "methodNotAllowed" << "";
    QTest::newRow("patch message") << request("PATCH", "/v1/messages/1", kAuth) << 405 << "methodNotAllowed" << "";
    QTest::newRow("post boxes") << request("POST", "/v1/boxes", kAuth + kJson, "{}") << 405 << "methodNotAllowed" << "";
    QTest::newRow("post inbox") << request("POST", "/v1/inbox", kAuth + kJson, "{}") << 405 << "methodNotAllowed" << "";
    QTest::newRow("post live") << request("POST", "/health/live", kJson, "{}") << 405 << "methodNotAllowed" << "";
    QTest::newRow("list") << request("GET", "/v1/messages?limit=5", kAuth) << 200 << "" << "";
    // A limit that is too high is accepted, while zero and text in the next rows are refused. A
    // client may ask for more than a page holds and still gets an answer.
    QTest::newRow("list, limit over 1000") << request("GET", "/v1/messages?limit=5000", kAuth) << 200 << "" << "";
    QTest::newRow("list, limit 0") << request("GET", "/v1/messages?limit=0", kAuth) << 400 << "badField" << "limit";
    QTest::newRow("list, limit text") << request("GET", "/v1/messages?limit=ten", kAuth) << 400 << "badField" << "limit";
    QTest::newRow("list, after -1") << request("GET", "/v1/messages?after=-1", kAuth) << 400 << "badField" << "after";
    QTest::newRow("list, bad state") << request("GET", "/v1/messages?state=done", kAuth) << 400 << "badField" << "state";
    // Query parameters are held to the same rule as JSON fields: an unknown name is refused and
    // reported as sent. Ignored, this one would return messages of every state to a client that
    // asked for one state.
    QTest::newRow("list, unknown parameter") << request("GET", "/v1/messages?sate=sent", kAuth) << 400 << "badField" << "sate";
    // Given twice, a parameter has no single value, so the request is refused even though both
    // values are valid.
    QTest::newRow("list, twice") << request("GET", "/v1/messages?limit=1&limit=2", kAuth) << 400 << "badField" << "limit";
    QTest::newRow("inbox") << request("GET", "/v1/inbox?after=0&limit=10", kAuth) << 200 << "" << "";
    // The value is one that the message list takes; it is the parameter itself that the inbox does
    // not know.
    QTest::newRow("inbox, state") << request("GET", "/v1/inbox?state=sent", kAuth) << 400 << "badField" << "state";
    QTest::newRow("boxes") << request("GET", "/v1/boxes", kAuth) << 200 << "" << "";
    QTest::newRow("live") << request("GET", "/health/live") << 200 << "" << "";
    QTest::newRow("ready") << request("GET", "/health/ready") << 200 << "" << "";
    // The chunk is framed correctly, with five bytes after a size of 5, so the 411 answers the
    // transfer encoding and not a broken body.
    QTest::newRow("chunked body") << request("POST", "/v1/messages", kAuth + kJson + "Transfer-Encoding: chunked\r\n",
                                             "5\r\n{}{}{\r\n0\r\n\r\n", false)
                                  << 411 << "lengthRequired" << "";
    // The path is what routes a request, whatever the Host header says.
    QTest::newRow("broken Host") << QByteArray("GET /health/live HTTP/1.1\r\nHost: [::1\r\n\r\n") << 200 << "" << "";
    QTest::newRow("Host with a path") << QByteArray("GET /v1/boxes HTTP/1.1\r\nHost: a/b?c#d\r\n" + kAuth + "\r\n") << 200 << ""
                                      << "";
    // In the absolute form the path is what follows the authority, here /health/live, and it
    // routes as if it had been sent alone.
    QTest::newRow("absolute target") << QByteArray("GET http://127.0.0.1/health/live HTTP/1.1\r\n\r\n") << 200 << "" << "";
    // %6C is the letter l, so this is /health/live once decoded; routing has to work on the
    // decoded path.
    QTest::newRow("encoded path") << QByteArray("GET /health/%6Cive HTTP/1.1\r\n\r\n") << 200 << "" << "";
    // Decoded, the id is a 1 followed by a NUL. Code that stopped at the NUL, as C strings do,
    // would find message 1 instead of answering 404.
    QTest::newRow("NUL in path") << QByteArray("GET /v1/messages/1%00 HTTP/1.1\r\n" + kAuth + "\r\n") << 404 << "notFound" << "";
    // The path exists, so a method nobody knows is answered like a known one that the path does
    // not take.
    QTest::newRow("unknown method") << QByteArray("BREW /v1/messages HTTP/1.1\r\n" + kAuth + "\r\n") << 405
                                    << "methodNotAllowed" << "";
    // The request line lacks its HTTP version.
    QTest::newRow("bad request line") << QByteArray("GET /v1/boxes\r\n\r\n") << 400 << "badRequest" << "";
    // Six lines of 3009 bytes each, 18054 together: the size is reached by the sum of the headers,
    // where the row "valid, then a huge header" further down puts 5000 bytes into a single value.
    QTest::newRow("huge header") << request("GET", "/v1/boxes", "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                    "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                    "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                    "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                    "X-Pad: " + QByteArray(3000, 'a') + "\r\n" +
                                                                    "X-Pad: " + QByteArray(3000, 'a') + "\r\n" + kAuth)
                                 << 431 << "headersTooLarge" << "";
    }

// One exchange on a connection of its own. The client waits in a loop that
// runs events: an in-process server lives on the same thread.
inline std::optional<Reply> ask(quint16 port, const QByteArray& bytes)
{
    // exchange() needs no connect() before it; the cases that write with send() connect first.
    HttpClient c(port);
    return c.exchange(bytes);
}

// The status of an answer, or -1 when none came.
inline int statusOf(const std::optional<Reply>& reply)
{
    return reply ? reply->status : -1;
}

// Checks one answer against its row.
inline void checkContractReply(const std::optional<Reply>& reply, int status, const QString& error, const QString& field)
{
    // Comes first because the lines below dereference the reply; on failure the macro returns
    // before they run.
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    QVERIFY(reply->header("content-type").startsWith("application/json"));
    const QJsonObject body = reply->json();
    // An answer without a JSON object fails here, and its raw body is printed as the message.
    QVERIFY2(!body.isEmpty(), reply->body.constData());
    // A key that is absent reads as an empty string, so for a success row this also checks that
    // the body has no error.
    QCOMPARE(body.value(u"error").toString(), error);
    if (!error.isEmpty())
        QVERIFY(!body.value(u"message").toString().isEmpty());
    QCOMPARE(body.value(u"field").toString(), field);
    // HTTP requires a 401 to name the scheme that would be accepted, and a 405 to list the allowed
    // methods; clients rely on both.
    if (status == 401)
        QVERIFY(reply->header("www-authenticate").startsWith("Bearer"));
    if (status == 405) {
        const QByteArray allow = reply->header("allow");
        QVERIFY(!allow.isEmpty());
        // HEAD goes wherever GET does.
        QCOMPARE(allow.contains("GET"), allow.contains("HEAD"));
    }
    // The Location must be built from the same id as the body, since clients may follow either.
    if (status == 202)
        QCOMPARE(reply->header("location"), "/v1/messages/" + QByteArray::number(body.value(u"id").toInteger()));
}


// The cases that both tests run on a port, each a sequence of exchanges.

inline void idempotencyKeyCase(quint16 port)
{
    // The key is fixed, so this case needs a store that has not seen it: on a second run against
    // the same store the first request would be answered 200 as a repeat and fail the check for
    // 202.
    const QByteArray key = "Idempotency-Key: order-4711\r\n";
    const auto first = ask(port, post(R"({"to":"1","text":"x"})", key));
    QVERIFY(first);
    QCOMPARE(first->status, 202);
    // The same body, in other spacing and order: the same message, not a second.
    const auto same = ask(port, post(R"({ "text" : "x", "to" : "1" })", key));
    QVERIFY(same);
    // The status tells the repeat from the first request: 202 for a message newly taken, 200 for
    // one that was already there under this key.
    QCOMPARE(same->status, 200);
    QCOMPARE(same->json().value(u"id"), first->json().value(u"id"));
    QCOMPARE(same->header("location"), first->header("location"));
    const auto other = ask(port, post(R"({"to":"1","text":"y"})", key));
    QVERIFY(other);
    // The key is bound to its first body. Another text under it is neither stored nor answered
    // with the old message, as the client would take either for success.
    QCOMPARE(other->status, 409);
    QCOMPARE(other->json().value(u"error").toString(), u"conflict"_s);
    // Another key is another message.
    const auto fresh = ask(port, post(R"({"to":"1","text":"x"})", "Idempotency-Key: order-4712\r\n"));
    QVERIFY(fresh);
    QCOMPARE(fresh->status, 202);
    QVERIFY(fresh->json().value(u"id") != first->json().value(u"id"));
}


inline void cancelCase(quint16 port)
{
    // The message is pinned to a box that sends nothing, so that it is still waiting when the
    // DELETE arrives.
    const auto created = ask(port, post(R"({"to":"1","text":"x","box":"lobby"})"));
    QVERIFY(created);
    const QByteArray location = created->header("location");
    // Uses the Location as it came, which also proves that it leads back to the message.
    const auto cancelled = ask(port, request("DELETE", location, kAuth));
    QVERIFY(cancelled);
    QCOMPARE(cancelled->status, 200);
    QCOMPARE(cancelled->json().value(u"state").toString(), u"cancelled"_s);
    const auto again = ask(port, request("DELETE", location, kAuth));
    QVERIFY(again);
    // A second cancel is a conflict, not a repeated success: the message has already reached its
    // final state.
    QCOMPARE(again->status, 409);
    QCOMPARE(again->json().value(u"error").toString(), u"conflict"_s);
    const auto listed = ask(port, request("GET", "/v1/messages?state=cancelled", kAuth));
    QVERIFY(listed);
    const QJsonArray list = listed->json().value(u"messages").toArray();
    // Counts the cancelled messages of the whole store, so no other test may have cancelled one
    // there before.
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().toObject().value(u"id"), created->json().value(u"id"));
}


// Pages through 25 messages ten at a time, which makes pages of 10, 10 and 5, the last with a null
// `next`. It relies on no one else creating messages meanwhile, because the ids seen must equal
// the ids created.
inline void pagingCase(quint16 port)
{
    QList<qint64> created;
    HttpClient c(port);
    for (int i = 0; i < 25; ++i) {
        const auto r = c.exchange(post(R"({"to":"1","text":"page","box":"lobby"})"));
        QVERIFY(r);
        QCOMPARE(r->status, 202);
        created << r->json().value(u"id").toInteger();
    }
    // From just before the first: a store that holds older messages pages the same.
    QList<qint64> seen;
    QByteArray target = "/v1/messages?limit=10&after=" + QByteArray::number(created.first() - 1);
    // Three rounds are enough; the bound of five ends the test when a server never says that it
    // has reached the end.
    for (int page = 0; page < 5; ++page) {
        const auto r = c.exchange(request("GET", target, kAuth));
        QVERIFY(r);
        QCOMPARE(r->status, 200);
        const QJsonObject o = r->json();
        const QJsonArray list = o.value(u"messages").toArray();
        QVERIFY(list.size() <= 10);
        for (const QJsonValue& v : list) {
            // List entries leave the history out.
            QVERIFY(!v.toObject().contains(u"history"));
            seen << v.toObject().value(u"id").toInteger();
        }
        // Only an explicit null ends the paging. A missing `next` is undefined in Qt, not null: it
        // would read as 0, start again from the oldest message and fail the comparison below.
        if (o.value(u"next").isNull())
            break;
        target = "/v1/messages?limit=10&after=" + QByteArray::number(o.value(u"next").toInteger());
    }
    // Compares order as well as content, so a message skipped, repeated at a page's edge or out of
    // sequence fails.
    QCOMPARE(seen, created);
    // Pinned to a box that sends nothing, all are still queued; none is sent.
    const QByteArray from = "&after=" + QByteArray::number(created.first() - 1);
    // The limit is far above 25, so one page holds the whole answer and its size can be compared
    // directly.
    const auto queued = c.exchange(request("GET", "/v1/messages?limit=1000&state=queued" + from, kAuth));
    QVERIFY(queued);
    QCOMPARE(queued->json().value(u"messages").toArray().size(), 25);
    const auto sent = c.exchange(request("GET", "/v1/messages?limit=1000&state=sent" + from, kAuth));
    QVERIFY(sent);
    QCOMPARE(sent->json().value(u"messages").toArray().size(), 0);
}


// One connection, many requests: what wrk and any client library do.
inline void keepAliveCase(quint16 port)
{
    HttpClient c(port);
    QVERIFY(c.connect());
    for (int i = 0; i < 50; ++i) {
        // Even rounds post a message and odd ones list the boxes, 25 of each, so that answers that
        // wait for the store alternate with others on one connection.
        const auto r = c.exchange(i % 2 ? request("GET", "/v1/boxes", kAuth) : post(R"({"to":"1","text":"x"})"));
        QVERIFY(r);
        QCOMPARE(r->status, i % 2 ? 200 : 202);
        // In HTTP/1.1 a connection stays open unless a header says otherwise, so an answer that
        // keeps it open has no Connection header.
        QVERIFY(r->header("connection").isEmpty());
    }
    QCOMPARE(c.socket().state(), QAbstractSocket::ConnectedState);
    // Asked to close: answered, then closed.
    const auto last = c.exchange(request("GET", "/health/live", "Connection: close\r\n"));
    QVERIFY(last);
    QCOMPARE(last->header("connection"), "close");
    QVERIFY(c.closedByServer());
}

// Several requests in one write: answered each, in the order asked, though
// the first waits for a commit and the others do not.

inline void pipelinedCase(quint16 port)
{
    HttpClient c(port);
    QVERIFY(c.connect());
    // The third request is for an unknown path: its 404 must neither close the connection nor
    // disturb the two requests behind it.
    c.send(post(R"({"to":"1","text":"first"})") + request("GET", "/health/live") + request("GET", "/v1/nowhere", kAuth)
           + post(R"({"to":"1","text":"second"})") + request("GET", "/v1/messages?limit=1000", kAuth));
    QList<int> statuses;
    QList<Reply> replies;
    for (int i = 0; i < 5; ++i) {
        const auto r = c.read();
        QVERIFY2(r, qPrintable(u"answer %1 missing"_s.arg(i)));
        statuses << r->status;
        replies << *r;
    }
    QCOMPARE(statuses, (QList<int>{202, 200, 404, 202, 200}));
    QCOMPARE(replies[0].json().value(u"text").toString(), u"first"_s);
    QCOMPARE(replies[3].json().value(u"text").toString(), u"second"_s);
    // The list, asked after both, holds both: each was committed before its answer.
    QList<qint64> listed;
    // The list runs from the lowest id up, so the two new messages are on this first page just as
    // long as the store holds no more than 1000.
    for (const QJsonValue& v : replies[4].json().value(u"messages").toArray())
        listed << v.toObject().value(u"id").toInteger();
    QVERIFY(listed.contains(replies[0].json().value(u"id").toInteger()));
    QVERIFY(listed.contains(replies[3].json().value(u"id").toInteger()));
}

// Refused from the head alone: the body is never waited for.

inline void tooLargeRefusedBeforeItsBodyCase(quint16 port)
{
    HttpClient c(port);
    QVERIFY(c.connect());
    // Announces ten million bytes and sends six. A server that waited for the rest would leave the
    // read below without an answer.
    c.send("POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + kAuth + kJson + "Content-Length: 10000000\r\n\r\n{\"to\":");
    const auto r = c.read();
    QVERIFY(r);
    QCOMPARE(r->status, 413);
    // The connection has to close: the server has not read the announced body and could not tell
    // it from a next request.
    QCOMPARE(r->header("connection"), "close");
    QVERIFY(c.closedByServer());
}

// Requests one behind the other in one write, and one of them refused: every
// request before it has its own answer first, then the refusal, and the
// connection closes.
inline void addRefusedBehindRows()
{
    // An expected answer is written as its status, followed by a space and the error code if there
    // is one; refusedBehindCase builds its strings in the same form.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("answers");  // each answer's status and error code, in order
    const QByteArray ok = R"({"to":"1","text":"x"})";
    const QByteArray live = request("GET", "/health/live");
    const QByteArray noLength = "POST /v1/messages HTTP/1.1\r\nHost: x\r\n" + kAuth + kJson + "\r\n";
    QTest::newRow("valid, then malformed") << live + "GARBAGE\r\n\r\n" << QStringList{u"200"_s, u"400 badRequest"_s};
    QTest::newRow("two valid, then a bad version")
        << live + request("GET", "/v1/boxes", kAuth) + "GET /v1/boxes HTTP/9.9\r\n\r\n"
        << QStringList{u"200"_s, u"200"_s, u"400 badRequest"_s};
    // A line that begins with a space continues the header before it. Read so, the length is part
    // of X-A's value; read by itself, it announces a body. The request is refused because the two
    // readings end it at different places.
    QTest::newRow("valid, then a folded header") << live + "GET / HTTP/1.1\r\nX-A: 1\r\n Content-Length: 5\r\n\r\n"
                                                 << QStringList{u"200"_s, u"400 badRequest"_s};
    // The refused request carries no token and still gets 413, not 401: its size is judged first.
    // The chunked row below shows the same for 411.
    QTest::newRow("message, then too large") << post(ok) + "POST /v1/messages HTTP/1.1\r\nContent-Length: 70000\r\n\r\n"
                                             << QStringList{u"202"_s, u"413 tooLarge"_s};
    QTest::newRow("valid, then a huge header")
        << live + "GET / HTTP/1.1\r\nX-A: " + QByteArray(5000, 'a') + "\r\n\r\n"
        << QStringList{u"200"_s, u"431 headersTooLarge"_s};
    QTest::newRow("valid, then chunked")
        << live + "POST /v1/messages HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
        << QStringList{u"200"_s, u"411 lengthRequired"_s};
    // A POST's body without its length would be read as the next request.
    QTest::newRow("post without length") << noLength + ok << QStringList{u"411 lengthRequired"_s};
    QTest::newRow("post without length or body") << noLength << QStringList{u"411 lengthRequired"_s};
    QTest::newRow("valid, then post without length") << live + noLength + ok
                                                     << QStringList{u"200"_s, u"411 lengthRequired"_s};
    // The client asked to close after its request: the rest is not read.
    QTest::newRow("valid with close, then malformed")
        << QByteArray("GET /health/live HTTP/1.1\r\nConnection: close\r\n\r\nGARBAGE\r\n\r\n") << QStringList{u"200"_s};
}

// Reads until no answer comes and compares what it got as a list, so a missing, surplus or
// misplaced answer shows in the failure message.
inline void refusedBehindCase(quint16 port, const QByteArray& bytes, const QStringList& answers)
{
    HttpClient c(port);
    QVERIFY(c.connect());
    c.send(bytes);
    QStringList seen;
    // Runs one round more than the answers expected, so that with two expected a third would be
    // read and fail the comparison.
    for (int i = 0; i <= answers.size(); ++i) {
        const auto r = c.read();
        if (!r)
            break;
        const QString error = r->json().value(u"error").toString();
        seen << (error.isEmpty() ? QString::number(r->status) : u"%1 %2"_s.arg(r->status).arg(error));
    }
    QCOMPARE(seen, answers);
    QVERIFY(c.closedByServer());
}

// HEAD where GET is asked: the same status and headers, Content-Length too,
// and no body; a GET sent behind it is answered right after its head.
inline void addHeadRows()
{
    // Both columns are QByteArray, so a row without headers gives an explicit empty one. Some rows
    // lead to errors on purpose: a HEAD must match its GET there too.
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("headers");
    QTest::newRow("live") << QByteArray("/health/live") << QByteArray();
    QTest::newRow("ready") << QByteArray("/health/ready") << QByteArray();
    QTest::newRow("boxes") << QByteArray("/v1/boxes") << kAuth;
    QTest::newRow("list") << QByteArray("/v1/messages?limit=3") << kAuth;
    QTest::newRow("status page") << QByteArray("/") << QByteArray();
    QTest::newRow("no token") << QByteArray("/v1/boxes") << QByteArray();
    QTest::newRow("no such message") << QByteArray("/v1/messages/999999") << kAuth;
    QTest::newRow("post only") << QByteArray("/v1/webhooks/failed/1/retry") << kAuth;
}

inline void headCase(quint16 port, const QByteArray& target, const QByteArray& headers)
{
    HttpClient get(port);
    const auto g = get.exchange(request("GET", target, headers));
    QVERIFY(g);
    // Without a body on the GET side, the check that HEAD leaves it out would prove nothing.
    QVERIFY(!g->body.isEmpty());
    HttpClient c(port);
    QVERIFY(c.connect());
    // The GET behind it shows whether a body was sent: its bytes would stand where the next
    // answer's status line is expected.
    c.send(request("HEAD", target, headers) + request("GET", "/health/live"));
    const auto h = c.read(5000, true);
    QVERIFY(h);
    QCOMPARE(h->status, g->status);
    // Compares the full set of headers, so one whose value changes from request to request would
    // break this check.
    QCOMPARE(h->headers, g->headers);
    const auto next = c.read();
    QVERIFY(next);
    QCOMPARE(next->status, 200);
    QCOMPARE(next->json().value(u"status").toString(), u"live"_s);
}

}  // namespace gwtest
