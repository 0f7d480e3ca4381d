#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace ncctl {

// One row of an apply file: its number (the line of a CSV file, the index
// from 1 of a JSON array) and its cells by field name, in column order.
struct ApplyRow {
    int number = 0;
    QList<QPair<QString, QString>> cells;
};

struct ApplyFile {
    QList<ApplyRow> rows;
    std::optional<QString> error;  // why the file cannot be read
};

// CSV (a header row of field names, then a row per device; RFC 4180 quoting)
// or a JSON array of objects, told apart by the first character that is not
// white space. JSON numbers become their decimal text; null leaves a field out.
ApplyFile readApplyFile(const QByteArray& content);

}  // namespace ncctl
