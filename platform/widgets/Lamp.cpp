#include <widgets/Lamp.h>

#include <QPainter>
#include <QRadialGradient>

namespace platform {


namespace {

QPixmap drawLamp(Lamp lamp, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);  // corners stay transparent
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(0.5, 0.5, size - 1.0, size - 1.0);
    // Rim: black outside, grey inside.
    painter.setPen(QPen(QColor(0x00, 0x00, 0x00), 1.0));
    painter.setBrush(QColor(0x80, 0x80, 0x80));
    painter.drawEllipse(outer);
    const QColor body = lamp == Lamp::On ? QColor(0x00, 0xFF, 0x00) : QColor(0x00, 0x80, 0x00);
    painter.setPen(Qt::NoPen);
    painter.setBrush(body);
    painter.drawEllipse(outer.adjusted(1.5, 1.5, -1.5, -1.5));
    // The small white highlight at the upper left.
    const qreal h = size / 5.0;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(size * 0.28, size * 0.24, h, h));
    return pixmap;
}

}  // namespace

QPixmap lampImage(Lamp lamp, int size)
{
    // Drawn once per image: the device list shows one lamp per device.
    if (size == 16) {
        static const QPixmap off = drawLamp(Lamp::Off, 16);
        static const QPixmap on = drawLamp(Lamp::On, 16);
        return lamp == Lamp::On ? on : off;
    }
    return drawLamp(lamp, size);
}

const QIcon& lampIcon(Lamp lamp)
{
    static const QIcon off(lampImage(Lamp::Off));
    static const QIcon on(lampImage(Lamp::On));
    return lamp == Lamp::On ? on : off;
}

}  // namespace platform
