#pragma once

#include "GraphElements.h"
#include "Interactor.h"

#include <QPoint>

#include <vector>

namespace kvo {

class Graph;

// Click a node or an edge to select it, drag a rectangle to select the nodes inside; writes the
// boolean property "selection". Without modifier the selection is replaced, Shift adds to it,
// Ctrl toggles. For NodeLinkDiagram.
class InteractorSelection : public Interactor {
    Q_OBJECT
public:
    enum class Mode { Replace, Add, Toggle };

    explicit InteractorSelection(const PluginContext* context = nullptr);

    std::string name() const override;
    std::string info() const override;
    std::string release() const override;
    bool isCompatible(const std::string& viewName) const override;

    // Applies a pick to the graph's "selection" (created when absent); false, with a warning,
    // when the graph has a "selection" property of another type.
    static bool select(Graph* graph, Mode mode, const std::vector<node>& nodes, const std::vector<edge>& edges);

protected:
    void setupAction(QAction* action) const override;
    bool viewportEvent(View* view, QEvent* event) override;
    void activated(View* view) override;
    void deactivated(View* view) override;

private:
    View* _dragView = nullptr;
    QPoint _origin;
    bool _rubberBand = false;
};

} // namespace kvo
