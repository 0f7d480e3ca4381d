#pragma once

#include <QLatin1StringView>
#include <QRect>

namespace tidewell {

// Names a control: the layout table, the focus order and the tests find it by
// its name. With a rectangle it is placed in its parent's client area too, for
// the dialogs, whose few controls need no layout table; no control is ever
// placed with no size, so the null rectangle stands for "not placed here".
template <typename W>
W* named(W* widget, const char* name, const QRect& rect = QRect())
{
    widget->setObjectName(QLatin1StringView(name));
    if (!rect.isNull())
        widget->setGeometry(rect);
    return widget;
}

}  // namespace tidewell
