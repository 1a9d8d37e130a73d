// A saved view: view.xml through the program's reader and writer, set up as every way in sets
// it up, and applied to the view it names, which then paints a frame.
#include "FuzzSupport.h"

#include "DataSet.h"
#include "Graph.h"
#include "PluginLister.h"
#include "SavedView.h"
#include "View.h"

#include <QGraphicsView>
#include <QImage>
#include <QPainter>

#include <memory>

namespace {

// Three nodes in a row and a sub-graph 1 of the first two, as kvox import-graph writes them.
kvo::Graph* smallGraph()
{
    static const char json[] =
        "{\"directed\": false, \"graph\": {}, \"nodes\": [{\"id\": 0, \"x\": 0, \"y\": 0, \"label\": \"a\"},"
        " {\"id\": 1, \"x\": 10, \"y\": 5, \"color\": \"#ff0000\"}, {\"id\": 2, \"x\": 20, \"y\": 0, \"size\": 3}],"
        " \"links\": [{\"source\": 0, \"target\": 1}, {\"source\": 1, \"target\": 2}],"
        " \"subgraphs\": [{\"id\": 1, \"name\": \"left\", \"nodes\": [0, 1]}]}";
    return kvo::loadGraphFromData(json, sizeof json - 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzSupport::startApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvo::SavedView saved;
    QString error;
    if (!kvo::readSavedView(QByteArray(reinterpret_cast<const char*>(data), int(size)), &saved, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(saved.name.isEmpty() && saved.state.isEmpty());
        return 0;
    }
    // What the writer makes of it reads back as the same view.
    QByteArray text;
    if (kvo::savedViewText(saved, &text)) {
        kvo::SavedView again;
        FUZZ_CHECK(kvo::readSavedView(text, &again));
        FUZZ_CHECK(again.name == saved.name && again.root == saved.root && again.id == saved.id
                   && again.state == saved.state);
    }

    std::unique_ptr<kvo::Graph> root(smallGraph());
    FUZZ_CHECK(root);
    // Set up as every way in sets it up; the graph folder is whatever the view names.
    const kvo::OpenedView opened = kvo::openSavedView(saved, QStringLiteral("view 0"),
                                                      [&](const QString&, QString*) { return root.get(); });
    std::unique_ptr<kvo::View> view(opened.view);
    for (const kvo::SavedViewFault& fault : opened.faults)
        FUZZ_CHECK(!fault.reason.isEmpty());
    // The text form of the state reads back as the same data set.
    kvo::DataSet again;
    FUZZ_CHECK(kvo::DataSet::fromString(opened.state.toString(), again));
    FUZZ_CHECK(again == opened.state);
    if (!opened.canShow())
        return 0;
    FUZZ_CHECK(view && opened.graph);
    view->setupUi();
    view->graphicsView()->resize(48, 32);
    view->setGraph(opened.graph);
    view->setState(opened.state);
    view->draw();
    QImage frame(48, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    view->graphicsView()->render(&painter);
    painter.end();
    return 0;
}
