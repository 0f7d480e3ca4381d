/*
 * Finds controls whose caption needs more pixels than they have, and saves pictures of windows.
 * clippedTexts() goes through a root widget and its descendants and asks roomOf() for two widths,
 * the needed and the available one; a widget is reported when the first exceeds the second. Where
 * roomOf() gives no value, the widget is passed over. saveScreenshot() works apart from this and
 * depends on an environment variable.
 */
#include <support/TextFit.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

namespace {

// The caption as drawn: a single "&" marks the access key and takes no room.
QString drawn(QString text)
{
    // The doubled "&&" is parked as \x01 so that removing the single marks can't take it: "Save &&
    // &Exit" becomes "Save \x01 &Exit", then "Save \x01 Exit", then "Save & Exit".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

struct Room {
    int needs = 0;
    int has = 0;
};

// Empty captions, word-wrapped labels and kinds of widget not handled below, such as a tool
// button, give no value.
std::optional<Room> roomOf(const QWidget* widget)
{
    const QFontMetrics metrics = widget->fontMetrics();
    const QStyle* style = widget->style();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty() || label->wordWrap())
            return std::nullopt;
        const QString text = label->textFormat() == Qt::PlainText ? label->text() : drawn(label->text());
        // The margin lies inside the contents rectangle on both sides: 100 pixels with a margin of
        // 3 leave 94.
        return Room{metrics.horizontalAdvance(text), label->contentsRect().width() - 2 * label->margin()};
    }
    if (const auto* box = qobject_cast<const QGroupBox*>(widget)) {
        if (box->title().isEmpty())
            return std::nullopt;
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = box->alignment();
        // QRect::right() is the last column inside the rectangle, so a label at x 8 that is 50
        // wide has right() 57 and needs 58.
        const QRect label = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        // The caption's own rectangle must stay inside the frame.
        return Room{label.right() + 1, box->width()};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        if (button->text().isEmpty())
            return std::nullopt;
        const int text = metrics.horizontalAdvance(drawn(button->text()));
        if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
            const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
            const int indicator =
                style->pixelMetric(radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, button);
            const int spacing = style->pixelMetric(
                radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
            // With an indicator of 16, a spacing of 6 and a text of 80, the button needs 102
            // pixels.
            return Room{indicator + spacing + text, button->width()};
        }
        if (qobject_cast<const QPushButton*>(button)) {
            // The bevel and a few pixels each side of the caption.
            const int frame = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            return Room{text + 2 * frame + 4, button->width()};
        }
    }
    return std::nullopt;
}

}  // namespace

QStringList clippedTexts(const QWidget* root)
{
    QStringList clipped;
    // findChildren() searches every depth but leaves out the object it is called on, so root goes
    // in first.
    QList<const QWidget*> widgets{root};
    for (const QWidget* child : root->findChildren<const QWidget*>())
        widgets.append(child);
    for (const QWidget* widget : std::as_const(widgets)) {
        const std::optional<Room> room = roomOf(widget);
        if (room && room->needs > room->has) {
            // The report quotes the caption as set, "&" marks included, not the measured string.
            QString text;
            if (const auto* box = qobject_cast<const QGroupBox*>(widget))
                text = box->title();
            else if (const auto* label = qobject_cast<const QLabel*>(widget))
                text = label->text();
            else if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
                text = button->text();
            clipped.append(QStringLiteral("%1: \"%2\" (needs %3, has %4 pixels)")
                               .arg(widget->objectName(), text)
                               .arg(room->needs)
                               .arg(room->has));
        }
    }
    return clipped;
}

QString saveScreenshot(QWidget* window, const QString& name)
{
    const QString directory = qEnvironmentVariable("NC_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return {};
    QDir().mkpath(directory);
    const QString file = QDir(directory).filePath(name + QStringLiteral(".png"));
    // An empty result therefore also means that saving failed, for instance because the directory
    // could not be made.
    return window->grab().save(file) ? file : QString();
}
