#pragma once

#include <QLabel>
#include <QStatusBar>

#include <array>

namespace platform {

// A status bar of three panels addressed 1 to 3, as the configuration tool uses
// it: panel 1 and 2 fit their contents (panel 2 with a 16 x 16 picture before
// its text), panel 3 takes the rest of the bar.
class StatusBar3 : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusBar3(QWidget* parent = nullptr);

    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;
    // The tooltip of the whole panel, its picture and text included.
    void setPanelToolTip(int panel, const QString& text);
    QString panelToolTip(int panel) const;
    void setPanelPicture(int panel, const QPixmap& picture);
    // Which lamp panel 2 shows: 1 or 2, 0 for none.
    int panelPictureIndex() const { return m_pictureIndex; }
    void setPanelLamp(int imageIndex);

private:
    struct Panel {
        QWidget* box = nullptr;
        QLabel* picture = nullptr;
        QLabel* text = nullptr;
    };
    const Panel* panelAt(int index) const;
    std::array<Panel, 3> m_panels;
    int m_pictureIndex = 0;
};

}  // namespace platform
