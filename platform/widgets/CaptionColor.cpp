#include <widgets/CaptionColor.h>

#include <QApplication>
#include <QGroupBox>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionGroupBox>

namespace platform {

namespace {

constexpr char kProperty[] = "captionColor";

// Paints the caption of a frame that carries a colour in that colour;
// everything else is the application's own style.
class CaptionColorStyle : public QProxyStyle {
public:
    CaptionColorStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* frame = control == CC_GroupBox ? qstyleoption_cast<const QStyleOptionGroupBox*>(option) : nullptr;
        const QVariant color = frame && widget ? widget->property(kProperty) : QVariant();
        if (!color.isValid()) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // Styles take the caption's colour from the text colour or from the
        // palette's window text, depending on the style: give both.
        QStyleOptionGroupBox coloured(*frame);
        coloured.textColor = color.value<QColor>();
        coloured.palette.setColor(QPalette::WindowText, coloured.textColor);
        QProxyStyle::drawComplexControl(control, &coloured, painter, widget);
    }
};

}  // namespace

void setCaptionColor(QGroupBox* frame, const QColor& color)
{
    // One style for every coloured caption, owned by the application.
    static QPointer<CaptionColorStyle> style;
    if (!style) {
        style = new CaptionColorStyle;
        style->setParent(qApp);
    }
    frame->setProperty(kProperty, color);
    frame->setStyle(style);
}

}  // namespace platform
