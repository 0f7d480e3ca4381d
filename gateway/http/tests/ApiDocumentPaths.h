#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

// The operations of the API's OpenAPI document, read from its YAML as it is
// written: each path a key two spaces in under "paths:", each method four in.
namespace gwtest {

struct DocumentOperation {
    QString path;     // as the document names it: /v1/messages/{id}
    QByteArray method;  // in capitals
};

inline QList<DocumentOperation> documentOperations(const QByteArray& yaml)
{
    static const QRegularExpression pathKey(QStringLiteral("^  (/[^:\\s]*):\\s*$"));
    static const QRegularExpression methodKey(QStringLiteral("^    (get|put|post|delete|patch|head|options):\\s*$"));
    QList<DocumentOperation> operations;
    bool inPaths = false;
    QString path;
    for (const QByteArray& raw : yaml.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.isEmpty() && !line.front().isSpace()) {
            inPaths = line.startsWith(u"paths:");
            continue;
        }
        if (!inPaths)
            continue;
        if (const auto m = pathKey.match(line); m.hasMatch())
            path = m.captured(1);
        else if (const auto m = methodKey.match(line); m.hasMatch() && !path.isEmpty())
            operations.append({path, m.captured(1).toUpper().toLatin1()});
    }
    return operations;
}

// A path of the document made concrete: each {parameter} becomes `value`.
inline QString instantiate(QString path, const QString& value)
{
    static const QRegularExpression parameter(QStringLiteral("\\{[^}]+\\}"));
    return path.replace(parameter, value);
}

// Whether a concrete path (without its query) is one of the document's templates.
inline bool matchesTemplate(const QString& concrete, const QString& templ)
{
    QString pattern = QRegularExpression::escape(templ);
    pattern.replace(QStringLiteral("\\{"), QStringLiteral("{")).replace(QStringLiteral("\\}"), QStringLiteral("}"));
    static const QRegularExpression parameter(QStringLiteral("\\{[^}]+\\}"));
    pattern.replace(parameter, QStringLiteral("[^/]+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(concrete).hasMatch();
}

}  // namespace gwtest
