#include <cli/ApplyFile.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>

namespace ncctl {

namespace {

// ncctl's texts, in one translation context (translations/ncctl_en.ts).
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ncctl)
};

// Splits CSV text into records of cells; each record knows the line it began on.
struct CsvRecord {
    int line = 0;
    QStringList cells;
};

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

// Spaces and tabs around a cell are the file's layout (an editor's column
// alignment, a space after each comma), not the value; inside quotes they are
// the value, and the writer quotes a value that begins or ends with one.
QString withoutBlanks(const QString& text, qsizetype keepFrom, qsizetype keepTo)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < keepFrom && isBlank(text[begin]))
        ++begin;
    while (end > std::max(keepTo, begin) && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

std::optional<QList<CsvRecord>> splitCsv(const QString& text, QString* error)
{
    QList<CsvRecord> records;
    CsvRecord current{1, {}};
    QString cell;
    bool quoted = false;
    bool cellQuoted = false;
    qsizetype quotedEnd = 0;  // where the quoted part of the cell ended
    int line = 1;
    auto endCell = [&] {
        current.cells << (cellQuoted ? withoutBlanks(cell, 0, quotedEnd) : withoutBlanks(cell, cell.size(), 0));
        cell.clear();
        cellQuoted = false;
    };
    auto endRecord = [&] {
        endCell();
        // A blank line holds no row.
        if (!(current.cells.size() == 1 && current.cells.front().isEmpty()))
            records << current;
        current = CsvRecord{line, {}};
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    quoted = false;
                    quotedEnd = cell.size();
                }
            } else {
                if (c == u'\n')
                    ++line;
                cell += c;
            }
            continue;
        }
        if (c == u'"') {
            if (cellQuoted || std::any_of(cell.begin(), cell.end(), [](QChar b) { return !isBlank(b); })) {
                *error = Texts::tr("第%1行：引号只能出现在单元格的开头").arg(line);
                return std::nullopt;
            }
            cell.clear();
            quoted = true;
            cellQuoted = true;
        } else if (c == u',') {
            endCell();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue;
        } else if (c == u'\n') {
            ++line;
            endRecord();
        } else {
            cell += c;
        }
    }
    if (quoted) {
        *error = Texts::tr("第%1行：引号没有结束").arg(current.line);
        return std::nullopt;
    }
    endRecord();
    return records;
}

ApplyFile readCsv(const QString& text)
{
    ApplyFile file;
    QString error;
    const auto records = splitCsv(text, &error);
    if (!records) {
        file.error = error;
        return file;
    }
    if (records->isEmpty()) {
        file.error = Texts::tr("文件是空的");
        return file;
    }
    const QStringList header = records->front().cells;
    for (qsizetype r = 1; r < records->size(); ++r) {
        const CsvRecord& record = records->at(r);
        if (record.cells.size() != header.size()) {
            file.error = Texts::tr("第%1行：有%2个单元格，标题行有%3个")
                             .arg(record.line).arg(record.cells.size()).arg(header.size());
            return file;
        }
        ApplyRow row{record.line, {}};
        for (qsizetype c = 0; c < header.size(); ++c)
            row.cells.append({header[c].trimmed(), record.cells[c]});
        file.rows << row;
    }
    return file;
}

ApplyFile readJson(const QByteArray& content)
{
    ApplyFile file;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        file.error = Texts::tr("JSON错误（第%1个字节）：%2").arg(parseError.offset).arg(parseError.errorString());
        return file;
    }
    if (!document.isArray()) {
        file.error = Texts::tr("JSON文件必须是一个对象数组");
        return file;
    }
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const int number = static_cast<int>(i + 1);
        if (!array[i].isObject()) {
            file.error = Texts::tr("第%1个元素不是对象").arg(number);
            return file;
        }
        const QJsonObject object = array[i].toObject();
        ApplyRow row{number, {}};
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QJsonValue value = it.value();
            if (value.isNull())
                continue;
            if (value.isString()) {
                row.cells.append({it.key(), value.toString()});
            } else if (value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger())) {
                row.cells.append({it.key(), QString::number(value.toInteger())});
            } else {
                file.error = Texts::tr("第%1个元素：%2的值必须是文字或整数").arg(number).arg(it.key());
                return file;
            }
        }
        file.rows << row;
    }
    return file;
}

}  // namespace

ApplyFile readApplyFile(const QByteArray& content)
{
    // A byte-order mark, which Notepad and spreadsheets write before CSV and
    // JSON alike, is no part of either.
    QByteArrayView text(content);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // A lone object is JSON too, and is told that it must be an array.
        if (c == '[' || c == '{')
            return readJson(text.toByteArray());
        break;
    }
    return readCsv(QString::fromUtf8(text));
}

}  // namespace ncctl
