#pragma once

// Whether the texts of a window fit the fixed places of its controls: the
// windows are laid out in pixels, so a longer translation is cut off instead
// of moving anything.

#include <QString>
#include <QStringList>

class QWidget;

// One line per control under root (root included) whose caption is wider than
// the room its control gives it: "objectName: text (needs N, has M pixels)".
// Hidden controls count too, since an edition or a click may show them.
QStringList clippedTexts(const QWidget* root);

// Saves the window as it is drawn to <NC_SCREENSHOT_DIR>/<name>.png when that
// variable is set; returns the file written, or an empty text.
QString saveScreenshot(QWidget* window, const QString& name);
