#pragma once

#include <model/CDeviceNC.h>

#include <QList>
#include <QString>
#include <QStringView>

#include <span>

namespace ncctl {

// A field as the command line names it: the same name in `set`, in an apply
// file, as a JSON key and as a CSV column.
struct CliField {
    QStringView name;
    tidewell::Field field;
    bool fullOnly = false;    // only full-edition devices have it
    bool outputOnly = false;  // reported, never written
};

// The record's fields in output order (after "address", which is the sender of
// the reply and no field of the record).
std::span<const CliField> cliFields();
const CliField* findField(QStringView name);
QString cliName(tidewell::Field field);
inline constexpr QStringView kAddressName = u"address";

// One device as a search found it.
struct Device {
    QString address;           // the sender of its reply
    tidewell::CDeviceNC record;
    bool full = false;         // a full-edition device: its reply carries "+TSCM" or "+VER"
    int interfaceIndex = 0;    // the card its reply came in on, 0 when unknown
    // Its reply answered a query that went onto that card's link (the limited
    // broadcast, or one address sent onto the link): it is on that link, and
    // the save goes there whatever the routes say. Else it keeps the routes.
    bool onLink = false;
};

// A full-edition device reports the 4G mode or the firmware version; the
// network-side firmware knows neither tag.
bool isFullEditionReply(QStringView reply);

}  // namespace ncctl
