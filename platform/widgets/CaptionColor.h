#pragma once

#include <QColor>

class QGroupBox;

namespace platform {

// Draws a frame's caption in its own colour while its contents keep theirs. A
// style sheet would do the same at the cost of restyling the whole frame.
void setCaptionColor(QGroupBox* frame, const QColor& color);

}  // namespace platform
