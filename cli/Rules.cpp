#include <cli/Rules.h>

#include <protocol/SaveRules.h>

namespace ncctl {

RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses,
                        bool idChanged)
{
    tidewell::SetValues checked = values;
    // The network-side firmware's command has no 4G mode: nothing of it is sent.
    if (!fullEdition)
        checked[tidewell::kSetFieldCount - 1].clear();
    tidewell::SaveContext context;
    context.otherAddresses = otherAddresses;
    // The hardware ID is a field like any other here; one the user did not
    // name came from the device, and the refusal says so.
    context.idEditable = idChanged;
    const tidewell::SaveVerdict verdict = tidewell::CheckSave(checked, context);
    return RulesVerdict{verdict.refusal, verdict.findings};
}

}  // namespace ncctl
