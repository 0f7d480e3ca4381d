#include <widgets/StatusBar.h>

#include <widgets/Lamp.h>

#include <QHBoxLayout>

namespace platform {

namespace {
constexpr int kMinWidth[3] = {7, 67, 96};
}

StatusBar3::StatusBar3(QWidget* parent) : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < 3; ++i) {
        Panel& p = m_panels[static_cast<size_t>(i)];
        p.box = new QWidget(this);
        p.box->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        auto* layout = new QHBoxLayout(p.box);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(2);
        if (i == 1) {
            p.picture = new QLabel(p.box);
            p.picture->setFixedSize(16, 16);
            layout->addWidget(p.picture);
        }
        p.text = new QLabel(p.box);
        p.text->setTextFormat(Qt::PlainText);
        layout->addWidget(p.text, 1);
        p.box->setMinimumWidth(kMinWidth[i]);
        // Panels 1 and 2 fit their contents; panel 3 stretches over the rest.
        addWidget(p.box, i == 2 ? 1 : 0);
    }
}

const StatusBar3::Panel* StatusBar3::panelAt(int index) const
{
    if (index < 1 || index > 3)
        return nullptr;
    return &m_panels[static_cast<size_t>(index - 1)];
}

void StatusBar3::setPanelText(int index, const QString& text)
{
    if (const Panel* p = panelAt(index))
        p->text->setText(text);
}

QString StatusBar3::panelText(int index) const
{
    const Panel* p = panelAt(index);
    return p ? p->text->text() : QString();
}

void StatusBar3::setPanelToolTip(int index, const QString& text)
{
    if (const Panel* p = panelAt(index))
        p->box->setToolTip(text);
}

QString StatusBar3::panelToolTip(int index) const
{
    const Panel* p = panelAt(index);
    return p ? p->box->toolTip() : QString();
}

void StatusBar3::setPanelPicture(int index, const QPixmap& picture)
{
    if (const Panel* p = panelAt(index); p && p->picture)
        p->picture->setPixmap(picture);
}

void StatusBar3::setPanelLamp(int imageIndex)
{
    m_pictureIndex = imageIndex;
    setPanelPicture(2, lampImage(imageIndex));
}

}  // namespace platform
