#pragma once

// What a tooltip shows on screen: Qt renders a tooltip as rich text when it
// looks like markup, and as it is otherwise.

#include <QString>
#include <QTextDocument>

inline QString toolTipAsShown(const QString& tip)
{
    if (!Qt::mightBeRichText(tip))
        return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}
