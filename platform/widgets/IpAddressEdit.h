#pragma once

#include <net/DottedIPv4.h>

#include <QLineEdit>

namespace platform {

// Dotted IPv4 entry: four decimal numbers 0..255 joined by dots. Its value is
// read and written as one text. Typing is limited to what can still become an
// address (a half-typed one is left for the save to refuse); a text set by
// code is shown whole as it stands, so a record's value is never altered on
// its way through the panel.
class IpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IpAddressEdit(QWidget* parent = nullptr);
};

}  // namespace platform
