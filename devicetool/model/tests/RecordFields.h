#pragma once

// The tests read and write a record through its named accessors, never through
// the field index, so that a record whose accessors share or swap a slot shows
// up as a wrong value under the field's own name.

#include <model/CDeviceNC.h>

#include <QMap>
#include <QString>
#include <QStringList>

#include <span>

namespace tidewell::testing {

struct RecordField {
    const char* name;
    Field field;
    QString (*get)(const CDeviceNC&);
    void (*set)(CDeviceNC&, const QString&);
};

#define NC_TEXT_ROW(n)                                                                                   \
    RecordField{#n, Field::n, [](const CDeviceNC& d) { return d.n(); },                                 \
                [](CDeviceNC& d, const QString& v) { d.set##n(v); }}

// This edition's fields in declaration order; Pt goes through its number.
inline constexpr RecordField kRecordFields[] = {
    NC_TEXT_ROW(MAC),
    NC_TEXT_ROW(LocalIPAddr),
    NC_TEXT_ROW(SubNetMask),
    NC_TEXT_ROW(GateWay),
    NC_TEXT_ROW(RemoteIPAddr),
    NC_TEXT_ROW(DNS),
    NC_TEXT_ROW(LocalPort),
    NC_TEXT_ROW(RemotePort),
    NC_TEXT_ROW(BaudRate),
    NC_TEXT_ROW(Sca),
    RecordField{"Pt", Field::Pt, [](const CDeviceNC& d) { return QString::number(d.Pt()); },
                [](CDeviceNC& d, const QString& v) { d.setPt(static_cast<qint16>(v.toShort())); }},
    NC_TEXT_ROW(ID),
    NC_TEXT_ROW(CRCode),
#if !TIDEWELL_NETWORK_SIDE
    NC_TEXT_ROW(CDMAMode),
    NC_TEXT_ROW(Ver),
#endif
};
#undef NC_TEXT_ROW

static_assert(std::size(kRecordFields) == static_cast<size_t>(kFieldCount));

inline const RecordField* recordField(Field field)
{
    for (const RecordField& row : kRecordFields)
        if (row.field == field)
            return &row;
    return nullptr;
}

// Field name -> value for every field that differs from a new record's (text
// not empty, Pt not 0).
using FieldValues = QMap<QString, QString>;

inline FieldValues valuesOf(const CDeviceNC& record)
{
    FieldValues values;
    for (const RecordField& row : kRecordFields) {
        const QString v = row.get(record);
        if (row.field == Field::Pt ? v != u"0" : !v.isEmpty())
            values.insert(QString::fromLatin1(row.name), v);
    }
    return values;
}

// "name=value, ..." for failure messages; long values are shortened.
inline QString describeValues(const FieldValues& values)
{
    QStringList out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const QString& v = it.value();
        out << it.key() + u'=' +
                   (v.size() > 40 ? v.left(20) + QStringLiteral("...(") + QString::number(v.size()) +
                                     QStringLiteral(" chars)")
                               : v);
    }
    return QLatin1Char('{') + out.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// The same values without the fields this edition does not have.
inline FieldValues inThisEdition(FieldValues values)
{
#if TIDEWELL_NETWORK_SIDE
    values.remove(QStringLiteral("CDMAMode"));
    values.remove(QStringLiteral("Ver"));
#endif
    return values;
}

}  // namespace tidewell::testing

// Compares whole field sets; on a mismatch reports both sides by field name.
#define NC_COMPARE_VALUES(actual, expected)                                                         \
    do {                                                                                            \
        const ::tidewell::testing::FieldValues a_ = (actual);                                      \
        const ::tidewell::testing::FieldValues e_ = (expected);                                    \
        if (a_ != e_)                                                                               \
            QFAIL(qPrintable(QStringLiteral("record ") + ::tidewell::testing::describeValues(a_) +        \
                             QStringLiteral("\n   expected ") + ::tidewell::testing::describeValues(e_)));                            \
    } while (false)
