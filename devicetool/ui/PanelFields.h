#pragma once

#include <ui/frmMain.h>

#include <span>
#include <variant>

namespace tidewell {

// How the details panel holds a field, by kind of control.
namespace panel {
struct TextBox { QLineEdit* frmMain::*box; };                 // the text as typed
struct IpEntry { platform::IpAddressEdit* frmMain::*entry; }; // the dotted text
struct EditableList { QComboBox* frmMain::*list; };           // the text as typed or picked
struct ModeList { QComboBox* frmMain::*list; };               // the mode as the index of its entry
struct CdmaBox { QCheckBox* frmMain::*box; };                 // "0" clear, "1" ticked, "2" grey
struct VersionCaption { QGroupBox* frmMain::*frame; };        // shown in the caption, never sent
using Control = std::variant<TextBox, IpEntry, EditableList, ModeList, CdmaBox, VersionCaption>;
}  // namespace panel

// One field of the details panel: its control, and the flag that an
// acknowledgement of the field sets (none for a field the set command does not
// carry). The name the user knows the field by is the field table's
// (FieldLabel).
struct PanelField {
    Field field;
    panel::Control control;
    bool AckFlags::*flag = nullptr;
};

// Every field the panel shows, in the order of the field table (kReplyTags).
std::span<const PanelField> panelFields();
// The panel's row of a field, or null for a field it does not show.
const PanelField* panelField(Field field);

// Puts the record's value of the row's field into its control.
void showField(frmMain& window, const PanelField& row, const CDeviceNC& record);
// The control's value as the set command carries it.
QString readField(const frmMain& window, const PanelField& row);

}  // namespace tidewell
