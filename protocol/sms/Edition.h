#pragma once

#include <QChar>
#include <QStringView>

#include <span>

// The edition of the demo client is fixed when it is built: exactly one of
// SMSCLIENT_EDITION_LARKSPUR (second edition) and SMSCLIENT_EDITION_CORVID
// (first edition) is defined for the whole target. Everything that differs
// between the editions lives behind the two lookups below, so that each binary
// carries its own texts only. The command line talks to devices of either
// firmware in one program: built with SMSCLIENT_EDITION_RUNTIME, it carries
// both editions and names one on every lookup.
#if defined(SMSCLIENT_EDITION_LARKSPUR) + defined(SMSCLIENT_EDITION_CORVID) + defined(SMSCLIENT_EDITION_RUNTIME) != 1
#error "Build the SMS frames with exactly one of SMSCLIENT_EDITION_LARKSPUR, SMSCLIENT_EDITION_CORVID and SMSCLIENT_EDITION_RUNTIME"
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

#if defined(SMSCLIENT_EDITION_RUNTIME)

enum class Edition { V1, V2 };  // Corvid V1.0, Larkspur V2.0

const EditionDescriptor& edition(Edition which);
std::span<const SubCodeText> failureSubCodes(Edition which);

#else

const EditionDescriptor& edition();

// The failure sub-codes that this edition knows. The first edition predates
// the timeout and busy reports of the device firmware, so it shows those as a
// plain failure.
std::span<const SubCodeText> failureSubCodes();

#endif

}  // namespace sms
