/*
 * Turns the text of a settings file into device settings and behaviour in two stages.
 * parseProfileFile only splits the text into sections and key/value entries with their line
 * numbers; it does not check whether a key exists. applyProfileEntry then takes one entry and
 * tries the record fields first, then the table of behaviour keys. In the appliers an empty
 * optional means success and a string is the error, while in the value parsers an empty optional
 * means the text was refused.
 */
#include <core/DeviceProfile.h>

#include <QStringList>

#include <functional>

namespace ncsim {

namespace {

// The match is exact and case-sensitive, so "True" or an empty value is refused rather than read
// as false.
std::optional<bool> parseBool(QStringView v)
{
    if (v == u"1" || v == u"true" || v == u"yes" || v == u"on")
        return true;
    if (v == u"0" || v == u"false" || v == u"no" || v == u"off")
        return false;
    return std::nullopt;
}

std::optional<int> parseMs(QStringView v)
{
    bool ok = false;
    const int ms = v.toInt(&ok);
    // Zero passes because several settings use it for "at once" or "no limit"; text that does not
    // fit an int fails through ok.
    if (!ok || ms < 0)
        return std::nullopt;
    return ms;
}

// A share of the sends: a decimal number from 0 to 1.
std::optional<double> parseRate(QStringView v)
{
    bool ok = false;
    const double rate = v.toDouble(&ok);
    if (!ok || !(rate >= 0.0 && rate <= 1.0))
        return std::nullopt;
    return rate;
}

using BehaviourSetter = std::function<bool(DeviceBehaviour&, const QString&)>;

struct BehaviourKey {
    const char* key;
    BehaviourSetter set;
};

// The table that applyBehaviourKey searches, built on the first call. The helper lambdas make a
// setter from a member pointer, which the setter captures by value because it outlives the helper
// call. Each setter assigns only after its value has parsed, so a refused value leaves the
// previous setting in place.
const QList<BehaviourKey>& behaviourKeys()
{
    auto flag = [](bool DeviceBehaviour::*member) {
        return [member](DeviceBehaviour& b, const QString& v) {
            const auto value = parseBool(v);
            if (value)
                b.*member = *value;
            return value.has_value();
        };
    };
    auto ms = [](int DeviceBehaviour::*member) {
        return [member](DeviceBehaviour& b, const QString& v) {
            const auto value = parseMs(v);
            if (value)
                b.*member = *value;
            return value.has_value();
        };
    };
    // parseMs serves here as a plain parser for whole numbers from 0 up, so max-text, a count of
    // characters, uses it as well.
    auto smsWhole = [](int SmsBehaviour::*member) {
        return [member](DeviceBehaviour& b, const QString& v) {
            const auto value = parseMs(v);
            if (value)
                b.sms.*member = *value;
            return value.has_value();
        };
    };
    // Each share is checked alone: fail-rate 0.6 and timeout-rate 0.6 both pass here, and only
    // checkRates looks at the sum.
    auto rate = [](double SmsBehaviour::*member) {
        return [member](DeviceBehaviour& b, const QString& v) {
            const auto value = parseRate(v);
            if (value)
                b.sms.*member = *value;
            return value.has_value();
        };
    };
    static const QList<BehaviourKey> keys{
        {"ack", [](DeviceBehaviour& b, const QString& v) {
             const auto mode = parseAckMode(v);
             if (mode)
                 b.ack = *mode;
             return mode.has_value();
         }},
        {"ack-delay", [](DeviceBehaviour& b, const QString& v) {
             const auto value = parseMs(v);
             if (value)
                 b.ackDelayMs = *value;
             return value.has_value();
         }},
        {"reply-delay", ms(&DeviceBehaviour::replyDelayMs)},
        {"reply-spread", ms(&DeviceBehaviour::replySpreadMs)},
        {"duplicate", flag(&DeviceBehaviour::duplicate)},
        {"malformed", flag(&DeviceBehaviour::malformed)},
        {"silent", flag(&DeviceBehaviour::silent)},
        {"save-answer", flag(&DeviceBehaviour::saveAnswer)},
        {"twin", [](DeviceBehaviour& b, const QString& v) {
             // An empty value would still fill the optional and so count as a twin with an empty
             // MAC.
             if (v.isEmpty())
                 return false;
             b.twinMac = v.toLatin1();
             return true;
         }},
        {"omit", [](DeviceBehaviour& b, const QString& v) {
             // The new list replaces the old one instead of adding to it, and an empty value gives
             // an empty set, so nothing is omitted any more.
             const auto fields = parseFieldList(v);
             if (fields)
                 b.omit = *fields;
             return fields.has_value();
         }},
        {"report", [](DeviceBehaviour& b, const QString& v) {
             const auto mode = parseReportMode(v);
             if (mode)
                 b.sms.report = *mode;
             return mode.has_value();
         }},
        {"send-time", smsWhole(&SmsBehaviour::sendTimeMs)},
        {"max-text", smsWhole(&SmsBehaviour::maxText)},
        {"fail-rate", rate(&SmsBehaviour::failRate)},
        {"timeout-rate", rate(&SmsBehaviour::timeoutRate)},
        {"no-report-rate", rate(&SmsBehaviour::noReportRate)},
    };
    return keys;
}

} // namespace

std::optional<QSet<Field>> parseFieldList(QStringView text)
{
    QSet<Field> fields;
    for (const QStringView part : text.split(u',', Qt::SkipEmptyParts)) {
        const auto field = fieldByName(part.trimmed());
        // One unknown name refuses the whole list; no partial set is returned.
        if (!field)
            return std::nullopt;
        fields.insert(*field);
    }
    return fields;
}

std::optional<QString> applyProfileEntry(DeviceSettings& settings, DeviceBehaviour& behaviour,
                                         const QString& key, const QString& value)
{
    // Fields come before behaviour keys, so a name present in both would set the field. A field's
    // value is stored without any check.
    if (const auto field = fieldByName(key)) {
        settings.setValue(*field, value.toLatin1());
        return std::nullopt;
    }
    return applyBehaviourKey(behaviour, key, value);
}

std::optional<QString> applyBehaviourKey(DeviceBehaviour& behaviour, const QString& key, const QString& value)
{
    for (const BehaviourKey& k : behaviourKeys()) {
        if (key == QLatin1StringView(k.key)) {
            if (k.set(behaviour, value))
                return std::nullopt;
            // The two-argument arg() replaces both markers in one pass, so a "%2" inside the key
            // is not taken for a marker.
            return QStringLiteral("bad value for %1: \"%2\"").arg(key, value);
        }
    }
    return QStringLiteral("unknown key \"%1\"").arg(key);
}

// Stops at the first bad line. The sections read up to there stay in the result, so a caller has
// to look at error before using them. Sections with the same name are not merged.
ProfileFile parseProfileFile(const QString& text)
{
    ProfileFile file;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int lineNo = i + 1;
        // Trimming also removes the CR of a CR LF line end. A "#" starts a comment only at the
        // beginning of a line; after that it belongs to the value.
        const QString line = lines.at(i).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // The shortest header has one character between the brackets, as in "[*]"; "[]" is
            // refused.
            if (!line.endsWith(QLatin1Char(']')) || line.size() < 3) {
                file.error = QStringLiteral("line %1: bad section header").arg(lineNo);
                return file;
            }
            file.sections.append({line.mid(1, line.size() - 2).trimmed(), lineNo, {}});
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // Covers both a missing "=" (-1) and an empty key (0). Only the first "=" splits, so
        // "a=b=c" gives key "a" and value "b=c".
        if (eq <= 0) {
            file.error = QStringLiteral("line %1: expected key=value").arg(lineNo);
            return file;
        }
        if (file.sections.isEmpty()) {
            file.error = QStringLiteral("line %1: key=value before the first [section]").arg(lineNo);
            return file;
        }
        file.sections.last().entries.append({line.left(eq).trimmed(), line.mid(eq + 1).trimmed(), lineNo});
    }
    return file;
}

} // namespace ncsim
