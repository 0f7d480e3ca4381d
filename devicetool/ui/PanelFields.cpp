#include <ui/PanelFields.h>

#include <widgets/IpAddressEdit.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>

#include <array>

namespace tidewell {

namespace {

using namespace panel;

constexpr std::array kPanelFields = std::to_array<PanelField>({
    {Field::MAC, TextBox{&frmMain::TxtMac}, &AckFlags::AckMAC},
    {Field::LocalIPAddr, IpEntry{&frmMain::IpLocalIP}, &AckFlags::AckLocalIPAddr},
    {Field::LocalPort, EditableList{&frmMain::ComboLocalPort}, &AckFlags::AckLocalPort},
    {Field::RemoteIPAddr, IpEntry{&frmMain::IpRemoteIP}, &AckFlags::AckRemoteIPAddr},
    {Field::RemotePort, EditableList{&frmMain::ComboRemotePort}, &AckFlags::AckRemotePort},
    {Field::SubNetMask, IpEntry{&frmMain::IpSubNet}, &AckFlags::AckSubNetMask},
    {Field::GateWay, IpEntry{&frmMain::IpGateWay}, &AckFlags::AckGateWay},
    {Field::BaudRate, EditableList{&frmMain::ComBaud}, &AckFlags::AckBaudRate},
    {Field::Sca, TextBox{&frmMain::TxtSca}, &AckFlags::AckSca},
    {Field::DNS, IpEntry{&frmMain::IpDNS}, &AckFlags::AckDNS},
    {Field::Pt, ModeList{&frmMain::ComboMode}, &AckFlags::AckPt},
    {Field::ID, TextBox{&frmMain::TxtID}, &AckFlags::AckID},
    {Field::CRCode, TextBox{&frmMain::TxtCRCode}, &AckFlags::AckCRCode},
#if !TIDEWELL_NETWORK_SIDE
    // The full edition's 4G mode box, and its firmware version in the details
    // frame's caption; the network-side edition has neither.
    {Field::CDMAMode, CdmaBox{&frmMain::CheckCDMAMode}, &AckFlags::AckCDMAMode},
    {Field::Ver, VersionCaption{&frmMain::FrameDeviceInfo}},
#endif
});

// The panel follows the field table row for row, and every field that the set
// command carries has a control to read and a flag to confirm it.
constexpr bool followsFieldTable()
{
    if (kPanelFields.size() != std::size(kReplyTags))
        return false;
    for (size_t i = 0; i < kPanelFields.size(); ++i) {
        if (kPanelFields[i].field != kReplyTags[i].field)
            return false;
        if (kReplyTags[i].inSetCommand != (kPanelFields[i].flag != nullptr))
            return false;
        if (kReplyTags[i].inSetCommand && std::holds_alternative<VersionCaption>(kPanelFields[i].control))
            return false;
    }
    return true;
}
static_assert(followsFieldTable());

template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers that do not yet deduce an aggregate's arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::span<const PanelField> panelFields()
{
    return kPanelFields;
}

const PanelField* panelField(Field field)
{
    for (const PanelField& row : kPanelFields) {
        if (row.field == field)
            return &row;
    }
    return nullptr;
}

void showField(frmMain& window, const PanelField& row, const CDeviceNC& record)
{
    const QString value = record.text(row.field);
    std::visit(Overloaded{
                   [&](TextBox c) { (window.*c.box)->setText(value); },
                   [&](IpEntry c) { (window.*c.entry)->setText(value); },
                   [&](EditableList c) { (window.*c.list)->setEditText(value); },
                   [&](ModeList c) {
                       // A mode the list does not have leaves the box without a selection.
                       QComboBox* list = window.*c.list;
                       const qint16 pt = record.Pt();
                       list->setCurrentIndex(pt >= 0 && pt < list->count() ? pt : -1);
                   },
                   [&](CdmaBox c) {
                       // "0" clear, "1" ticked, "2" the grey third state; a device that
                       // reports no mode (or anything else) shows it clear.
                       QCheckBox* box = window.*c.box;
                       bool ok = false;
                       const int mode = value.toInt(&ok);
                       box->setTristate(ok && mode == 2);
                       box->setCheckState(!ok ? Qt::Unchecked
                                          : mode == 1 ? Qt::Checked
                                          : mode == 2 ? Qt::PartiallyChecked
                                                      : Qt::Unchecked);
                   },
                   [&](VersionCaption c) {
                       (window.*c.frame)->setTitle(
                           QCoreApplication::translate("tidewell::EditionFull", "当前设备信息 - (固件版本V%1)")
                               .arg(value));
                   },
               },
               row.control);
}

QString readField(const frmMain& window, const PanelField& row)
{
    return std::visit(Overloaded{
                          [&](TextBox c) { return (window.*c.box)->text(); },
                          [&](IpEntry c) { return (window.*c.entry)->text(); },
                          [&](EditableList c) { return (window.*c.list)->currentText(); },
                          [&](ModeList c) { return QString::number((window.*c.list)->currentIndex()); },
                          [&](CdmaBox c) {
                              // The box's own value: 0 clear, 1 ticked, 2 grey.
                              const Qt::CheckState state = (window.*c.box)->checkState();
                              return QString::number(state == Qt::Checked ? 1 : state == Qt::PartiallyChecked ? 2 : 0);
                          },
                          [](VersionCaption) { return QString(); },
                      },
                      row.control);
}

}  // namespace tidewell
