#pragma once

#include <QIcon>
#include <QPixmap>

namespace platform {

// The two lamp images of the tools' image lists, addressed as the windows do:
// 1 is the dark-green lamp (no link), 2 the same lamp lit bright green.
enum class Lamp { Off = 1, On = 2 };

QPixmap lampImage(Lamp lamp, int size = 16);
// 1-based image index as the windows use it; anything but 2 gives the dark lamp.
// The same images as icons, for list items.
const QIcon& lampIcon(Lamp lamp);

inline QPixmap lampImage(int index) { return lampImage(index == 2 ? Lamp::On : Lamp::Off); }

}  // namespace platform
