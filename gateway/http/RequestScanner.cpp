/*
 * Runs one connection's bytes through a state machine: blank bytes between requests, the request
 * line, the header lines, then a counted body. feed() collects each head line in m_line and
 * endOfLine() passes it to requestLine(), headerLine() or, for the blank line, endOfHead().
 * headerLine() mostly records what it saw, and endOfHead() decides from those flags once the head
 * is whole. All progress lives in members, so a request may be split between calls at any byte. A
 * refusal is stored by refuse() and never cleared, which ends scanning for good.
 */
#include <http/RequestScanner.h>

namespace gw::http {

namespace {

// A single header line longer than this is refused: Qt's header parser has
// limits of its own per field, and a line that it dropped would leave the two
// of us disagreeing about the body's length.
constexpr qsizetype kMaxLine = 4 * 1024;

bool isTokenChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f)
        return false;
    switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
        return false;
    default:
        return true;
    }
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// Folds ASCII letters of the first argument only, so the second must already be in lower case.
bool equalsLower(QByteArrayView text, QByteArrayView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != lower[i])
            return false;
    }
    return true;
}

}  // namespace

Refusal RequestScanner::refuse(Refusal why)
{
    m_refusal = why;
    return why;
}

Refusal RequestScanner::feed(QByteArrayView bytes)
{
    qsizetype i = 0;
    while (i < bytes.size() && m_refusal == Refusal::None) {
        if (m_state == State::Body) {
            // Takes no more than this request's share, since pipelined bytes may follow: with 5
            // body bytes left and 8 in hand, 5 are taken and the other 3 are scanned as the next
            // request.
            const qint64 take = qMin<qint64>(m_bodyLeft, bytes.size() - i);
            m_bodyLeft -= take;
            m_offset += take;
            i += take;
            if (m_bodyLeft == 0) {
                m_head.end = m_offset;
                m_complete.append(m_head);
                m_state = State::Idle;
            }
            continue;
        }
        const char c = bytes[i++];
        ++m_offset;
        if (m_state == State::Idle) {
            // Qt's parser skips blank space left behind by the previous request
            // (a CR LF after a body, say); so does this scanner.
            if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == '\v')
                continue;
            m_state = State::RequestLine;
            m_line.clear();
            m_headBytes = 0;
            m_headerLines = 0;
            // The fresh head matters to endOfHead(), which reads a contentLength of 0 as "no
            // body"; a length left from the previous request would swallow the start of the next
            // one.
            m_head = RequestHead{};
            m_sawLength = m_sawEncoding = m_connectionClose = m_connectionKeepAlive = false;
            m_expectContinue = m_continued = false;
        }
        // Counts the request line and the line endings too, but not blank bytes skipped while
        // idle. A head of exactly maxHead bytes still passes.
        if (++m_headBytes > m_limits.maxHead)
            return refuse(Refusal::HeadTooLarge);
        if (c == '\n') {
            // The result can be dropped because refuse() has already set m_refusal, which the loop
            // condition tests.
            endOfLine();
            continue;
        }
        if (m_line.size() >= kMaxLine)
            return refuse(Refusal::HeadTooLarge);
        m_line.append(c);
    }
    return m_refusal;
}

Refusal RequestScanner::endOfLine()
{
    // A view into m_line, so the line may be cleared only after the handlers are done;
    // requestLine() copies the method for that reason.
    QByteArrayView line(m_line);
    if (line.endsWith('\r'))
        line.chop(1);
    Refusal r = Refusal::None;
    if (m_state == State::RequestLine) {
        r = requestLine(line);
        m_state = State::Headers;
    } else if (line.isEmpty()) {
        r = endOfHead();
    } else {
        r = headerLine(line);
    }
    m_line.clear();
    return r;
}

Refusal RequestScanner::requestLine(QByteArrayView line)
{
    // METHOD SP target SP HTTP/1.x, one space each: anything looser is what
    // request smuggling is built from.
    const qsizetype sp1 = line.indexOf(' ');
    // Covers both no space (-1) and an empty method (0). The next check does the same for the
    // target: in "GET  / HTTP/1.1" with two spaces, sp1 is 3 and sp2 is 4, so it is refused. A
    // third space ends up in the version and fails there.
    if (sp1 <= 0)
        return refuse(Refusal::BadRequest);
    const qsizetype sp2 = line.indexOf(' ', sp1 + 1);
    if (sp2 <= sp1 + 1)
        return refuse(Refusal::BadRequest);
    const QByteArrayView method = line.first(sp1);
    const QByteArrayView target = line.sliced(sp1 + 1, sp2 - sp1 - 1);
    const QByteArrayView version = line.sliced(sp2 + 1);
    if (!isToken(method))
        return refuse(Refusal::BadRequest);
    for (char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return refuse(Refusal::BadRequest);
    }
    if (version == "HTTP/1.1")
        m_head.http10 = false;
    else if (version == "HTTP/1.0")
        m_head.http10 = true;
    else
        return refuse(Refusal::BadRequest);
    m_head.method = method.toByteArray();
    return Refusal::None;
}

Refusal RequestScanner::headerLine(QByteArrayView line)
{
    if (++m_headerLines > m_limits.maxHeaderLines)
        return refuse(Refusal::HeadTooLarge);
    // A line that starts with blank space continues the previous one in old
    // HTTP; parsers differ on it, so it is refused.
    if (line.front() == ' ' || line.front() == '\t')
        return refuse(Refusal::BadRequest);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return refuse(Refusal::BadRequest);
    const QByteArrayView name = line.first(colon);
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    // Also refuses blank space before the colon, as in "Content-Length : 5".
    if (!isToken(name))
        return refuse(Refusal::BadRequest);
    for (char c : value) {
        // Without the cast, a byte above 0x7f would be negative where char is signed and be
        // refused as a control character.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return refuse(Refusal::BadRequest);
    }
    if (equalsLower(name, "content-length")) {
        // Eighteen digits always fit in qint64, so the sum below cannot overflow. Leading zeros
        // count towards the 18.
        if (value.isEmpty() || value.size() > 18)
            return refuse(value.size() > 18 ? Refusal::TooLarge : Refusal::BadRequest);
        qint64 n = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return refuse(Refusal::BadRequest);
            n = n * 10 + (c - '0');
        }
        // A repeated length is accepted only when it gives the same number.
        if (m_sawLength && n != m_head.contentLength)
            return refuse(Refusal::BadRequest);
        m_sawLength = true;
        m_head.contentLength = n;
    } else if (equalsLower(name, "transfer-encoding")) {
        m_sawEncoding = true;
    } else if (equalsLower(name, "expect")) {
        m_expectContinue = equalsLower(value, "100-continue");
    } else if (equalsLower(name, "connection")) {
        for (QByteArrayView part : QByteArrayView(value).toByteArray().split(',')) {
            part = trimmed(part);
            if (equalsLower(part, "close"))
                m_connectionClose = true;
            else if (equalsLower(part, "keep-alive"))
                m_connectionKeepAlive = true;
        }
    }
    return Refusal::None;
}

Refusal RequestScanner::endOfHead()
{
    // A POST carries a body, and without its length nobody can tell where
    // it ends: the body would be read as the next request.
    if (m_sawEncoding || (!m_sawLength && m_head.method == "POST"))
        return refuse(Refusal::LengthRequired);
    if (m_head.contentLength > m_limits.maxBody)
        return refuse(Refusal::TooLarge);
    // When both options were sent, close wins in either version.
    m_head.keepAlive = m_head.http10 ? (m_connectionKeepAlive && !m_connectionClose) : !m_connectionClose;
    if (m_head.contentLength == 0) {
        // m_offset already includes the line feed of the blank line, so it is the request's end.
        // Completing here matters: the Body branch runs only when another byte arrives, so a
        // request without a body would wait for it.
        m_head.end = m_offset;
        m_complete.append(m_head);
        m_state = State::Idle;
    } else {
        m_bodyLeft = m_head.contentLength;
        m_state = State::Body;
    }
    return Refusal::None;
}

}  // namespace gw::http
