#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Follows the bytes of one HTTP/1.x connection and finds where each request
// ends, before Qt HttpServer's parser reads them. That parser (Qt 6.4) keeps
// any header block and any body whole in memory and has no limits of its own,
// so the gateway refuses an oversized or ambiguous request here, from its head
// alone, without reading its body. Only plain framing is accepted (a request
// line, "name: value" lines, a decimal Content-Length), so that this scanner
// and Qt's parser always agree on where a request ends.
namespace gw::http {

struct RequestHead {
    QByteArray method;
    bool http10 = false;      // HTTP/1.0: the connection closes unless asked to stay
    bool keepAlive = true;    // the client's wish for the connection after this request
    qint64 contentLength = 0;
    qint64 end = 0;           // the offset in the connection's byte stream just past its body
};

enum class Refusal {
    None,
    BadRequest,      // 400: a malformed request line or header, an unreadable length
    LengthRequired,  // 411: a POST without Content-Length, or a body chunked or otherwise encoded
    TooLarge,        // 413: a body over the limit
    HeadTooLarge,    // 431: a header block over the limit
};

struct ScanLimits {
    qsizetype maxHead = 16 * 1024;
    qint64 maxBody = 64 * 1024;
    int maxHeaderLines = 100;
};

class RequestScanner {
public:
    explicit RequestScanner(ScanLimits limits = {}) : m_limits(limits) {}

    // Reads the next bytes of the stream. Stops at the first refusal and keeps
    // it: nothing after a refused request is read.
    Refusal feed(QByteArrayView bytes);

    Refusal refusal() const { return m_refusal; }
    // The requests whose last byte has been seen, oldest first, not yet taken.
    QList<RequestHead>& complete() { return m_complete; }
    // Offset in the stream of the bytes fed so far.
    qint64 offset() const { return m_offset; }
    // Some bytes of a request that is not complete yet have been seen.
    bool inRequest() const { return m_state != State::Idle; }
    // The request being read sent "Expect: 100-continue" and waits for the
    // go-ahead before its body; markContinued() once it was given.
    bool wantsContinue() const { return m_state == State::Body && m_expectContinue && !m_continued; }
    void markContinued() { m_continued = true; }

private:
    enum class State { Idle, RequestLine, Headers, Body };
    Refusal refuse(Refusal why);
    Refusal endOfLine();
    Refusal requestLine(QByteArrayView line);
    Refusal headerLine(QByteArrayView line);
    Refusal endOfHead();

    ScanLimits m_limits;
    State m_state = State::Idle;
    Refusal m_refusal = Refusal::None;
    qint64 m_offset = 0;
    QByteArray m_line;
    qsizetype m_headBytes = 0;
    int m_headerLines = 0;
    RequestHead m_head;
    bool m_sawLength = false;
    bool m_sawEncoding = false;
    bool m_connectionClose = false;
    bool m_connectionKeepAlive = false;
    bool m_expectContinue = false;
    bool m_continued = false;
    qint64 m_bodyLeft = 0;
    QList<RequestHead> m_complete;
};

}  // namespace gw::http
