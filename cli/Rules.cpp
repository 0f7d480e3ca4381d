#include <cli/Rules.h>

#include <protocol/config/SaveRules.h>

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

namespace ncctl {

namespace {

// ncctl's texts, in one translation context (translations/ncctl_en.ts).
struct Texts {
    Q_DECLARE_TR_FUNCTIONS(ncctl)
};

size_t slotOf(tidewell::Field field)
{
    const auto fields = tidewell::setFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].field == field)
            return i;
    }
    return 0;
}

}  // namespace

std::optional<QString> refuseValue(QStringView name, const QString& value)
{
    if (name == u"cdmaMode" && value != u"0" && value != u"1" && value != u"2")
        return Texts::tr("cdmaMode只能是0、1或2，不能是“%1”。").arg(value);
    if (name == u"baudRate") {
        const auto rates = tidewell::BaudRates();
        if (std::find(rates.begin(), rates.end(), QStringView(value)) == rates.end()) {
            QStringList list;
            for (const QStringView rate : rates)
                list << rate.toString();
            return Texts::tr("baudRate只能是%1之一，不能是“%2”。").arg(list.join(u' '), value);
        }
    }
    return std::nullopt;
}

RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses,
                        bool idChanged)
{
    tidewell::SetValues checked = values;
    // The network-side firmware's command has no 4G mode: nothing of it is sent.
    const tidewell::AckSet sent = tidewell::carriedFields(fullEdition ? tidewell::DeviceEdition::Full
                                                                      : tidewell::DeviceEdition::NetworkSide);
    for (size_t i = 0; i < checked.size(); ++i) {
        if (!sent.test(i))
            checked[i].clear();
    }
    tidewell::SaveContext context;
    context.otherAddresses = otherAddresses;
    // The hardware ID is a field like any other here; one the user did not
    // name came from the device, and the refusal says so.
    context.idEditable = idChanged;
    tidewell::SaveVerdict verdict = tidewell::CheckSave(checked, context);
    // The window refuses a mode that is neither of its list's entries with a
    // message that points at the list; here the user needs the field's name
    // and the values it takes.
    // The mode is what refused the values when a valid one lifts the refusal.
    const size_t modeSlot = slotOf(tidewell::Field::Pt);
    const QString mode = checked[modeSlot];
    if (verdict.refusal && mode != u"0" && mode != u"1") {
        tidewell::SetValues withMode = checked;
        withMode[modeSlot] = QStringLiteral("0");
        if (tidewell::CheckSave(withMode, context).refusal != verdict.refusal)
            *verdict.refusal += Texts::tr("mode=%1不是可选的通信模式：用mode=0（UDP）或mode=1（TCP Server）。").arg(mode);
    }
    return RulesVerdict{verdict.refusal, verdict.findings};
}

}  // namespace ncctl
