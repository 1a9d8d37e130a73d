// A saved view: view.xml through the guarded reader, its state text as a data set, and that
// state applied to the view it names, which then paints a frame.
#include "FuzzSupport.h"

#include "DataSet.h"
#include "Graph.h"
#include "PluginLister.h"
#include "SafeXml.h"
#include "View.h"

#include <QDomDocument>
#include <QDomElement>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>

#include <memory>
#include <sstream>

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
    QDomDocument document;
    SafeXml::Refusal refusal;
    if (!SafeXml::readDocument(QByteArray(reinterpret_cast<const char*>(data), int(size)), &document, &refusal)) {
        FUZZ_CHECK(!refusal.reason.isEmpty());
        return 0;
    }
    // Read as the perspective reads it when it loads a study.
    const QDomElement description = document.documentElement();
    const QString name = description.attribute(QStringLiteral("name"));
    const QString id = description.attribute(QStringLiteral("id"));
    QString stateText;
    for (QDomNode child = description.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement() && child.toElement().tagName() == QLatin1String("data")) {
            stateText = child.toElement().text();
            break;
        }
    }
    kvo::DataSet state;
    std::istringstream stream(stateText.toUtf8().toStdString());
    std::string error;
    if (!kvo::DataSet::read(stream, state, &error))
        FUZZ_CHECK(state.empty());
    // The text form reads back as the same data set.
    kvo::DataSet again;
    FUZZ_CHECK(kvo::DataSet::fromString(state.toString(), again));
    FUZZ_CHECK(again == state);

    static kvo::PluginContext context;
    std::unique_ptr<kvo::View> view(kvo::PluginLister::instance()->getPluginObject<kvo::View>(name.toStdString(), &context));
    if (!view)
        return 0;
    std::unique_ptr<kvo::Graph> root(smallGraph());
    FUZZ_CHECK(root);
    kvo::Graph* shown = root->getSubGraph(id.toUInt());
    view->setupUi();
    view->graphicsView()->resize(48, 32);
    view->setGraph(shown ? shown : root.get());
    view->setState(state);
    view->draw();
    QImage frame(48, 32, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&frame);
    view->graphicsView()->render(&painter);
    painter.end();
    return 0;
}
