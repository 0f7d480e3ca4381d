#include "Rules.h"

#include "Fields.h"

#include <QCoreApplication>

namespace ncctl {

RulesVerdict checkRules(const tidewell::SetValues& values, bool fullEdition, const QStringList& otherAddresses)
{
    Q_UNUSED(otherAddresses);
    RulesVerdict verdict;
    const auto fields = tidewell::setFields();
    if (values[0].size() != 12) {
        verdict.refusal = QCoreApplication::translate("ncctl", "物理地址错误！请重新填写！");
        return verdict;
    }
    tidewell::SetValues checked = values;
    if (!fullEdition)
        checked[tidewell::kSetFieldCount - 1].clear();
    if (const auto unsafe = tidewell::FindUnsafeValue(checked)) {
        verdict.refusal = QCoreApplication::translate("ncctl", "%1的值不能含有分号(;)或换行符。")
                              .arg(cliName(fields[*unsafe].field));
        return verdict;
    }
    if (const auto unsendable = tidewell::FindUnsendableValue(checked)) {
        verdict.refusal = QCoreApplication::translate("ncctl", "%1的值含有设备无法接收的字符。")
                              .arg(cliName(fields[*unsendable].field));
        return verdict;
    }
    const QString& mode = values[10];
    if (mode != u"0" && mode != u"1")
        verdict.refusal = QCoreApplication::translate("ncctl", "请选择通信模式！");
    return verdict;
}

}  // namespace ncctl
