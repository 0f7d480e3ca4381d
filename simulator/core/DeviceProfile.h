#pragma once

#include <core/ConfigTexts.h>
#include <core/DeviceFields.h>
#include <core/SendOutcome.h>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ncsim {

// How one device behaves beyond its settings: on the configuration port, and
// on the SMS port (sms).
struct DeviceBehaviour {
    AckMode ack{};
    std::optional<int> ackDelayMs{};
    int replyDelayMs = 0;
    int replySpreadMs = 0;
    bool duplicate = false;
    bool malformed = false;
    bool silent = false;
    bool saveAnswer = false;
    QSet<Field> omit{};
    // A second box on the device's address (a copied configuration, two boxes
    // fresh from the factory): it answers every query too, with this MAC and
    // otherwise the device's settings. It takes no set command.
    std::optional<QByteArray> twinMac{};
    SmsBehaviour sms{};

    // A late acknowledgement comes after the tool's 3000 ms wait unless told otherwise.
    int effectiveAckDelayMs() const { return ackDelayMs.value_or(ack.kind == AckMode::Kind::Late ? 3500 : 0); }
};

// "+VER,+TSCM" or "Ver,CDMAMode": fields by tag or by name.
std::optional<QSet<Field>> parseFieldList(QStringView text);

// One behaviour key ("ack", "reply-delay", ...) and its value, as the settings
// file and the command line both write it. The error text when the key or the
// value is wrong.
std::optional<QString> applyBehaviourKey(DeviceBehaviour& behaviour, const QString& key, const QString& value);

// One "key=value" of the settings file: a record field by name or tag, or one
// of the behaviour keys. The error text when the key or the value is wrong.
std::optional<QString> applyProfileEntry(DeviceSettings& settings, DeviceBehaviour& behaviour,
                                         const QString& key, const QString& value);

struct ProfileEntry {
    QString key;
    QString value;
    int line = 0;
};

struct ProfileSection {
    QString name; // "*" or a dotted address
    int line = 0;
    QList<ProfileEntry> entries;
};

struct ProfileFile {
    QList<ProfileSection> sections;
    QString error; // empty when the file was read
};

ProfileFile parseProfileFile(const QString& text);

} // namespace ncsim
