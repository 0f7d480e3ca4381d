#include <http/ApiDocument.h>

#include <QFile>

namespace gw::http {

using namespace Qt::StringLiterals;

Response apiDocumentResponse(const Request& request)
{
    if (request.method != "GET") {
        Response r = errorResponse(405, u"methodNotAllowed", u"allowed: GET"_s);
        r.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET")});
        return r;
    }
    // Read once: the document is the program's own and never changes while it runs.
    static const QByteArray document = [] {
        QFile file(u":/ncsmsd/openapi.yaml"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    if (document.isEmpty())
        return errorResponse(404, u"notFound", u"no such resource"_s);
    Response r;
    r.contentType = QByteArrayLiteral("application/yaml");
    r.body = document;
    // A client's generated code follows the program it talks to, not an old copy.
    r.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    return r;
}

}  // namespace gw::http
