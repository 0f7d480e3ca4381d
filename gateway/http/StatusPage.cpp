#include <http/StatusPage.h>

#include <QFile>

namespace gw::http {

using namespace Qt::StringLiterals;

namespace {

constexpr QStringView kStaticPrefix = u"/static/";

// The page runs only what it brought itself: no inline script or style, no
// other origin, no plug-ins, no frames around it, no form posted anywhere
// (the form is sent by the script, through the API).
constexpr auto kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

QByteArray typeOf(QStringView name)
{
    if (name.endsWith(u".html"))
        return QByteArrayLiteral("text/html; charset=utf-8");
    if (name.endsWith(u".css"))
        return QByteArrayLiteral("text/css; charset=utf-8");
    if (name.endsWith(u".js"))
        return QByteArrayLiteral("text/javascript; charset=utf-8");
    if (name.endsWith(u".svg"))
        return QByteArrayLiteral("image/svg+xml");
    return {};
}

// A file's name under /static/: letters, digits and dashes, one of the
// page's kinds of file; nothing that could name another folder.
bool plainName(QStringView name)
{
    const qsizetype dot = name.indexOf(u'.');
    if (dot < 1 || name.indexOf(u'.', dot + 1) >= 0)
        return false;
    for (QChar c : name.first(dot)) {
        if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'))
            return false;
    }
    const QStringView kind = name.sliced(dot + 1);
    return kind == u"css" || kind == u"js" || kind == u"svg";
}

}  // namespace

bool isStatusPagePath(QStringView path)
{
    return path == u"/" || path.startsWith(kStaticPrefix);
}

Response statusPageResponse(const Request& request)
{
    const QStringView path = request.path;
    QString name;
    if (path == u"/")
        name = u"index.html"_s;
    else if (plainName(path.sliced(kStaticPrefix.size())))
        name = path.sliced(kStaticPrefix.size()).toString();

    QFile file(u":/ncsmsd/status/"_s + name);
    if (name.isEmpty() || !file.open(QIODevice::ReadOnly))
        return errorResponse(404, u"notFound", u"no such resource"_s);
    if (request.method != "GET") {
        Response r = errorResponse(405, u"methodNotAllowed", u"allowed: GET"_s);
        r.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")});
        return r;
    }

    Response r;
    r.contentType = typeOf(name);
    r.body = file.readAll();
    // The files change with the program: a browser asks again every time
    // rather than run an old script against a newer API.
    r.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    r.headers.append({QByteArrayLiteral("Content-Security-Policy"), QByteArray(kContentSecurityPolicy)});
    r.headers.append({QByteArrayLiteral("X-Content-Type-Options"), QByteArrayLiteral("nosniff")});
    r.headers.append({QByteArrayLiteral("X-Frame-Options"), QByteArrayLiteral("DENY")});
    r.headers.append({QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer")});
    return r;
}

}  // namespace gw::http
