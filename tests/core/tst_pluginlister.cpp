/*
 * Checks that plug-in factories can be registered, found by name or category and removed, and that
 * objects come back with the requested type or not at all. Factories register themselves on
 * construction: two static ones serve the whole run, while a test that adds its own removes it
 * again. Every test plug-in counts itself in one shared counter, which must be back at zero after
 * each test.
 */
#include "PluginLister.h"

#include <QRegularExpression>
#include <QTest>

using namespace kvo;

namespace {

int liveObjects = 0;

class CountedPlugin : public Plugin {
public:
    CountedPlugin() { ++liveObjects; }
    ~CountedPlugin() override { --liveObjects; }
};

class TestView : public CountedPlugin {
public:
    std::string category() const override { return VIEW_CATEGORY; }
    std::string name() const override { return "TestView"; }
    std::string release() const override { return "2.7.1"; }
};

class TestInteractor : public CountedPlugin {
public:
    std::string category() const override { return INTERACTOR_CATEGORY; }
    std::string name() const override { return "TestInteractor"; }
};

// Hands its own bare address to the registry, so a factory that lives shorter than the run has to
// be removed before it is destroyed.
template <typename P>
class TestFactory : public FactoryInterface {
public:
    TestFactory() { PluginLister::registerPlugin(this); }
    Plugin* createPluginObject(PluginContext* context) override
    {
        lastContext = context;
        return new P;
    }
    PluginContext* lastContext = nullptr;
};

// Registered from static initialisers, as plug-in libraries do.
TestFactory<TestView> viewFactory;
TestFactory<TestInteractor> interactorFactory;

// Only its address matters: typedCreation compares it with the pointer the factory received.
class TestContext : public PluginContext {};

} // namespace

class tst_PluginLister : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test function and each data row, so a leaked object is blamed
    // on the test that made it.
    void cleanup() { QCOMPARE(liveObjects, 0); }

    void typedCreation()
    {
        TestContext context;
        TestView* view = PluginLister::instance()->getPluginObject<TestView>("TestView", &context);
        QVERIFY(view);
        QCOMPARE(viewFactory.lastContext, &context);
        QCOMPARE(view->name(), std::string("TestView"));
        // The caller owns the object; without this delete, cleanup would find one still alive.
        delete view;
    }

    void wrongTypeOrUnknownNameGivesNullAndLeaksNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("wrong type") << "TestInteractor";
        QTest::newRow("unknown name") << "NoSuchPlugin";
        QTest::newRow("empty name") << "";
    }
    void wrongTypeOrUnknownNameGivesNullAndLeaksNothing()
    {
        QFETCH(QString, name);
        TestView* view = PluginLister::instance()->getPluginObject<TestView>(name.toStdString());
        QVERIFY(!view);
        QCOMPARE(liveObjects, 0);
    }

    void listsByCategory()
    {
        PluginLister* lister = PluginLister::instance();
        QVERIFY(lister->pluginExists("TestView"));
        QVERIFY(!lister->pluginExists("NoSuchPlugin"));
        const std::vector<std::string> views = lister->availablePlugins(VIEW_CATEGORY);
        QCOMPARE(views, std::vector<std::string>{"TestView"});
        const std::vector<std::string> all = lister->availablePlugins();
        // The expected order is by name, not by registration: viewFactory is constructed first.
        QCOMPARE(all, (std::vector<std::string>{"TestInteractor", "TestView"}));
        QCOMPARE(lister->pluginCategory("TestInteractor"), std::string(INTERACTOR_CATEGORY));
        QCOMPARE(lister->pluginCategory("NoSuchPlugin"), std::string());
    }

    void duplicateNameKeepsTheFirst()
    {
        TestFactory<TestView> second;
        // Set after the constructor and before the lookup, so the clash must be reported by the
        // lookup, not by registration.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("already registered"));
        QCOMPARE(PluginLister::instance()->availablePlugins(VIEW_CATEGORY).size(), std::size_t(1));
        delete PluginLister::instance()->createPlugin("TestView");
        QVERIFY(!second.lastContext);
        PluginLister::removePlugin(&second);
    }

    void removedFactoryIsForgotten()
    {
        {
            class Gone : public CountedPlugin {
            public:
                std::string category() const override { return VIEW_CATEGORY; }
                std::string name() const override { return "Gone"; }
            };
            TestFactory<Gone> factory;
            // Proves the factory was taken in; otherwise the checks after its removal would pass
            // for nothing.
            QVERIFY(PluginLister::instance()->pluginExists("Gone"));
            PluginLister::removePlugin(&factory);
        }
        QVERIFY(!PluginLister::instance()->pluginExists("Gone"));
        QVERIFY(!PluginLister::instance()->createPlugin("Gone"));
    }

    void identityFollowsRelease()
    {
        TestView view;
        QCOMPARE(view.major(), std::string("2"));
        QCOMPARE(view.minor(), std::string("7"));
        QCOMPARE(view.korvoRelease(), std::string(KORVO_RELEASE));
        // The second object is a temporary alive at the same time, so the id cannot depend on the
        // object's address.
        QCOMPARE(view.id(), TestView().id());
    }
};

QTEST_MAIN(tst_PluginLister)
#include "tst_pluginlister.moc"
