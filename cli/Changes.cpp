#include <cli/Changes.h>

#include <cli/Console.h>
#include <cli/Rules.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace ncctl {

namespace {

// A device's values as its set command carries them.
tidewell::SetValues valuesOf(const Device& device)
{
    tidewell::SetValues values;
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i)
        values[i] = device.record.text(fields[i].field);
    return values;
}

int setIndexOf(tidewell::Field field)
{
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field == field)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool namesId(const QList<Change>& changes)
{
    return std::any_of(changes.begin(), changes.end(), [](const Change& c) { return c.name == u"id"; });
}

std::optional<QString> refuseName(const QString& name)
{
    if (name == kAddressName)
        return Texts::tr("%1是应答的发送者，只能读取，不能设置。").arg(name);
    const CliField* field = findField(name);
    if (!field)
        return Texts::tr("未知字段：%1").arg(name);
    if (field->outputOnly)
        return Texts::tr("%1只能读取，不能设置。").arg(name);
    return std::nullopt;
}

tidewell::DeviceEdition editionOf(bool full)
{
    return full ? tidewell::DeviceEdition::Full : tidewell::DeviceEdition::NetworkSide;
}

std::optional<QString> applyChanges(const Device& device, bool full, const QList<Change>& changes,
                                    tidewell::SetValues* values)
{
    *values = valuesOf(device);
    for (const Change& change : changes) {
        const CliField* field = findField(change.name);
        if (field->fullOnly && !full)
            return Texts::tr("网络端设备没有%1字段。").arg(change.name);
        if (const auto refused = refuseValue(change.name, change.value))
            return refused;
        (*values)[static_cast<size_t>(setIndexOf(field->field))] = change.value;
    }
    return std::nullopt;
}

QStringList fieldNames(const tidewell::AckSet& set, const tidewell::AckSet& within)
{
    QStringList names;
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (within.test(i) && set.test(i))
            names << cliName(fields[i].field);
    }
    return names;
}

std::optional<QString> refuseByRules(const tidewell::SetValues& values, bool full, const QStringList& others,
                                     bool idChanged, bool force)
{
    const RulesVerdict verdict = checkRules(values, full, others, idChanged);
    if (verdict.refusal)
        return verdict.refusal;
    if (!verdict.findings.isEmpty()) {
        if (!force)
            return verdict.findings.join(u"; "_s) + Texts::tr("（用--force仍然保存）");
        for (const QString& finding : verdict.findings)
            err(Texts::tr("注意：%1").arg(finding));
    }
    return std::nullopt;
}

}  // namespace ncctl
