#pragma once

#include "Interactor.h"

#include <QPoint>

namespace kvo {

// Drag (left or middle button) to pan, wheel to zoom about the pointer. For NodeLinkDiagram.
class InteractorNavigation : public Interactor {
    Q_OBJECT
public:
    explicit InteractorNavigation(const PluginContext* context = nullptr);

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
    QPoint _lastPos;
};

} // namespace kvo
