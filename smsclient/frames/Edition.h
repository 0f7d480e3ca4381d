#pragma once

#include <QChar>
#include <QStringView>

#include <span>

// The edition of the demo client is fixed when it is built: exactly one of
// SMSCLIENT_EDITION_LARKSPUR (second edition) and SMSCLIENT_EDITION_CORVID
// (first edition) is defined for the whole target. Everything that differs
// between the editions lives behind the two lookups below, so that each binary
// carries its own texts only.
#if defined(SMSCLIENT_EDITION_LARKSPUR) == defined(SMSCLIENT_EDITION_CORVID)
#error "Build the SMS client with exactly one of SMSCLIENT_EDITION_LARKSPUR and SMSCLIENT_EDITION_CORVID"
#endif

namespace sms {

struct EditionDescriptor {
    QStringView title;    // the program title that every message box carries
    QStringView caption;  // the caption of the main window
    QStringView program;  // the program's file name, and its desktop entry's
    QStringView version;  // program version; --version prints it
};

// The failure reason that a device reports with a sub-code character.
struct SubCodeText {
    QChar code;
    QStringView text;
};

const EditionDescriptor& edition();

// The failure sub-codes that this edition knows. The first edition predates
// the timeout and busy reports of the device firmware, so it shows those as a
// plain failure.
std::span<const SubCodeText> failureSubCodes();

}  // namespace sms
