/*
 * Renders device records as JSON, CSV, an aligned table or a list of details, returning the text
 * without printing it. Each device format puts the address first and then walks cliFields(), so
 * the order of the fields is the same in all of them. present() decides whether a field applies to
 * a device. Where it does not, JSON and the details omit the field, CSV keeps an empty cell, and
 * the table drops the column only if no device fills it.
 */
#include <cli/Output.h>

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

QString value(const Device& device, const CliField& field) { return device.record.text(field.field); }

bool present(const Device& device, const CliField& field) { return device.full || !field.fullOnly; }

}  // namespace

QString jsonString(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"': out += u"\\\""; break;
        case u'\\': out += u"\\\\"; break;
        case u'\b': out += u"\\b"; break;
        case u'\f': out += u"\\f"; break;
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// Quotes a cell only when a reader could otherwise split or trim it: on a comma, a quote, a line
// break, or a blank at either end. Inner quotes are doubled, so a"b becomes "a""b". An empty cell
// stays bare.
QString csvCell(QStringView text)
{
    const bool quote = text.contains(u',') || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n')
                       || (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quote)
        return text.toString();
    QString out = text.toString();
    out.replace(u'"', u"\"\""_s);
    return u'"' + out + u'"';
}

QString deviceJson(const Device& device)
{
    QString out = u"{\"address\":"_s + jsonString(device.address);
    for (const CliField& f : cliFields()) {
        if (!present(device, f))
            continue;
        out += u",\""_s + f.name.toString() + u"\":"_s;
        out += f.field == tidewell::Field::Pt ? QString::number(device.record.Pt()) : jsonString(value(device, f));
    }
    out += u'}';
    return out;
}

QString devicesJson(const QList<Device>& devices)
{
    QString out = u"["_s;
    for (qsizetype i = 0; i < devices.size(); ++i) {
        out += i == 0 ? u"\n"_s : u",\n"_s;
        out += deviceJson(devices[i]);
    }
    // An empty list gives "[]" on one line; otherwise the closing bracket gets a line of its own.
    out += devices.isEmpty() ? u"]\n"_s : u"\n]\n"_s;
    return out;
}

QString devicesCsv(const QList<Device>& devices)
{
    QString out = kAddressName.toString();
    for (const CliField& f : cliFields())
        out += u',' + f.name.toString();
    out += u"\r\n";
    for (const Device& d : devices) {
        out += csvCell(d.address);
        for (const CliField& f : cliFields()) {
            // The comma is written before the presence test, so a missing field still takes up its
            // column and later cells stay under their headers.
            out += u',';
            if (present(d, f))
                out += csvCell(value(d, f));
        }
        out += u"\r\n";
    }
    return out;
}

QString devicesTable(const QList<Device>& devices)
{
    // Columns as wide as their widest cell; a column that no device fills is
    // left out so that the table fits a terminal.
    QList<QStringList> rows;
    QStringList header{kAddressName.toString()};
    for (const CliField& f : cliFields())
        header << f.name.toString();
    rows << header;
    for (const Device& d : devices) {
        QStringList row{d.address};
        for (const CliField& f : cliFields())
            row << (present(d, f) ? value(d, f) : QString());
        rows << row;
    }
    QList<qsizetype> width(header.size(), 0);
    QList<bool> used(header.size(), false);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < header.size(); ++c) {
            width[c] = std::max(width[c], rows[r][c].size());
            // Row 0 is the header. It counts towards the width but must not mark a column as used,
            // or no column would ever be dropped.
            if (r > 0 && !rows[r][c].isEmpty())
                used[c] = true;
        }
    }
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < header.size(); ++c) {
            // With no devices only the header row exists and no column is used; the size test then
            // keeps the whole header.
            if (!used[c] && rows.size() > 1)
                continue;
            if (!line.isEmpty())
                line += u"  ";
            line += row[c].leftJustified(width[c]);
        }
        // The last cell was padded to its column's width like the others; that padding is cut
        // here.
        while (line.endsWith(u' '))
            line.chop(1);
        out += line + u'\n';
    }
    return out;
}

QString deviceDetails(const Device& device)
{
    qsizetype width = kAddressName.size();
    // Names of absent fields count too, so the values start in the same column for every device.
    for (const CliField& f : cliFields())
        width = std::max(width, f.name.size());
    QString out = kAddressName.toString().leftJustified(width) + u"  "_s + device.address + u'\n';
    for (const CliField& f : cliFields()) {
        if (present(device, f))
            out += f.name.toString().leftJustified(width) + u"  "_s + value(device, f) + u'\n';
    }
    return out;
}

}  // namespace ncctl
