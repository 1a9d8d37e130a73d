#pragma once

#include "Interactor.h"

#include <QPoint>

namespace kvo {

// Drag a rectangle with the left button to zoom to it. For NodeLinkDiagram.
class InteractorRectangleZoom : public Interactor {
    Q_OBJECT
public:
    explicit InteractorRectangleZoom(const PluginContext* context = nullptr);

    std::string name() const override;
    std::string info() const override;
    std::string release() const override;
    bool isCompatible(const std::string& viewName) const override;

protected:
    void setupAction(QAction* action) const override;
    bool viewportEvent(View* view, QEvent* event) override;
    void activated(View* view) override;
    void deactivated(View* view) override;

private:
    View* _dragView = nullptr;
    QPoint _origin;
};

} // namespace kvo
