#pragma once

#include <cli/Fields.h>

#include <QList>
#include <QString>
#include <QStringView>

namespace ncctl {

// JSON and CSV as scripts read them; the table for people.
QString jsonString(QStringView text);
QString csvCell(QStringView text);

// {"address":...,"mac":...,...}: every value a string but mode, a number; the
// 4G mode and the version only for full-edition devices.
QString deviceJson(const Device& device);
QString devicesJson(const QList<Device>& devices);  // one array, a line per device
QString devicesCsv(const QList<Device>& devices);   // a header row, a row per device
QString devicesTable(const QList<Device>& devices);
QString deviceDetails(const Device& device);       // "name  value" lines

}  // namespace ncctl
