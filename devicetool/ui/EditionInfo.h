#pragma once

#include <model/Edition.h>

#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <span>

namespace tidewell {

// Everything that tells the two editions of the configuration tool apart in the
// windows: texts, sizes and the place of every control. The fields and tags
// that differ live in the record and protocol tables.
struct EditionInfo {
    QString program;        // the program's file name, and its desktop entry's
    QString title;          // program title: main caption, message boxes, about caption
    QString version;        // program version, e.g. "2.3.0.0"; --version prints it
    QString aboutTitle;     // the about box's title label
    QSize clientSize;       // main window client area, status bar included
    QString searchAllCaption;
    QString searchOneCaption;
    QString macTooltip;     // empty: no tooltip
    QString scaTooltip;
    QString scaDefault;     // what clearing the panel puts into TxtSca
    bool showsBaudRate = false;  // Lbaud and ComBaud visible (unlocked by a double-click on Lbaud)
};
const EditionInfo& edition();

// The translation context of the texts that only this edition has: the
// English catalogue of each program leaves out the other edition's.
inline constexpr const char* kEditionContext = TIDEWELL_NETWORK_SIDE ? "tidewell::EditionNet" : "tidewell::EditionFull";

// One of the edition's texts above in the program's language.
QString translated(const QString& editionText);

// Where a control stands: its parent (by object name) and its rectangle in that
// parent's client area, in pixels.
struct Placement {
    const char* name;
    const char* parent;
    QRect rect;
};
std::span<const Placement> controlLayout();

// The order in which the keyboard focus moves through the main window.
std::span<const char* const> focusOrder();

// The maker's details shown in the about box.
inline constexpr char kCompanyName[] = "Lumenfield Networks Co., Ltd.";
inline constexpr char kWebAddress[] = "https://www.example.com/";
inline constexpr char kRightsNotice[] = QT_TRANSLATE_NOOP("tidewell::frmAbout", "Copyright (C) 2008-");

}  // namespace tidewell
