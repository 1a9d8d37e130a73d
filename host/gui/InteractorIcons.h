#pragma once

#include <QIcon>

namespace kvo {

// Icons of the built-in interactors, painted at run time (no image files to ship). Need a
// QGuiApplication.
namespace InteractorIcons {
QIcon navigation();
QIcon rectangleZoom();
QIcon selection();
} // namespace InteractorIcons

} // namespace kvo
