// Runs without QApplication on purpose: the lister creates one object of each plug-in to learn
// its name, possibly before the program has made its application object.
#include "Interactor.h"
#include "PluginLister.h"
#include "View.h"

#include <QtTest>

#include <memory>

using namespace kvo;

class BuiltinPluginsTest : public QObject {
    Q_OBJECT
private slots:
    void registered_data();
    void registered();
    void wrongTypeGivesNull();
};

// Columns have to be added before the rows, and each row streams its values in column order. The
// test function registered() then runs once per row, fetching the values by column name.
void BuiltinPluginsTest::registered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::newRow("view") << "NodeLinkDiagram" << VIEW_CATEGORY;
    QTest::newRow("navigation") << "InteractorNavigation" << INTERACTOR_CATEGORY;
    QTest::newRow("rectangle zoom") << "InteractorRectangleZoom" << INTERACTOR_CATEGORY;
    QTest::newRow("selection") << "InteractorSelection" << INTERACTOR_CATEGORY;
}

void BuiltinPluginsTest::registered()
{
    QFETCH(QString, name);
    QFETCH(QString, category);
    PluginLister* lister = PluginLister::instance();
    const std::string plugin = name.toStdString();
    QVERIFY(lister->pluginExists(plugin));
    QCOMPARE(QString::fromStdString(lister->pluginCategory(plugin)), category);
    const std::vector<std::string> names = lister->availablePlugins(category.toStdString());
    QVERIFY(std::find(names.begin(), names.end(), plugin) != names.end());

    // createPlugin hands over a new object, which the unique_ptr deletes even when a later check
    // returns early. The object's own name and category must agree with what the lister reported
    // above.
    std::unique_ptr<Plugin> object(lister->createPlugin(plugin));
    QVERIFY(object);
    QCOMPARE(QString::fromStdString(object->name()), name);
    QCOMPARE(QString::fromStdString(object->category()), category);
    // The cast yields null for the NodeLinkDiagram row, so that row skips the compatibility
    // checks.
    if (auto* interactor = dynamic_cast<Interactor*>(object.get())) {
        QVERIFY(interactor->isCompatible("NodeLinkDiagram"));
        QVERIFY(!interactor->isCompatible("SpreadsheetView"));
    }
}

void BuiltinPluginsTest::wrongTypeGivesNull()
{
    PluginLister* lister = PluginLister::instance();
    // The plug-in exists here but has another type, and the typed lookup must answer null instead
    // of a wrongly cast pointer.
    QVERIFY(!lister->getPluginObject<Interactor>("NodeLinkDiagram"));
    QVERIFY(!lister->getPluginObject<View>("InteractorNavigation"));
    std::unique_ptr<View> view(lister->getPluginObject<View>("NodeLinkDiagram"));
    QVERIFY(view);
    // A view has no widget until setupUi() is called, which lets it be created here without a
    // QApplication.
    QVERIFY(!view->graphicsView());
}

QTEST_APPLESS_MAIN(BuiltinPluginsTest)
#include "tst_builtinplugins.moc"
