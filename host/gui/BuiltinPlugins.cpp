// The GUI library's own plug-ins, registered when the library is loaded.
#include "InteractorNavigation.h"
#include "InteractorRectangleZoom.h"
#include "InteractorSelection.h"
#include "NodeLinkDiagram.h"
#include "PluginLister.h"

namespace kvo {

namespace {

// The constructor enters the factory in PluginLister and the destructor takes it out again, so the
// entry lasts as long as the object does.
template <typename T>
class BuiltinFactory : public FactoryInterface {
public:
    BuiltinFactory() { PluginLister::registerPlugin(this); }
    ~BuiltinFactory() override { PluginLister::removePlugin(this); }
    Plugin* createPluginObject(PluginContext* context) override { return new T(context); }
};

// Objects in this file are constructed in the order written and destroyed in reverse.
BuiltinFactory<NodeLinkDiagram> nodeLinkDiagramFactory;
BuiltinFactory<InteractorNavigation> navigationFactory;
BuiltinFactory<InteractorRectangleZoom> rectangleZoomFactory;
BuiltinFactory<InteractorSelection> selectionFactory;

} // namespace

} // namespace kvo
