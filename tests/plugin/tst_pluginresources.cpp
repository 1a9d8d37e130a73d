// The loadable plug-in alone: this program does not link the plug-in's code, so the resources
// can only come from loading the library.
#include <QLibrary>
#include <QtTest>

namespace {
const QString SCHEMA = QStringLiteral(":/korvo/evaluationperspective/xml/evaluation.xsd");
}

class TestPluginResources : public QObject {
    Q_OBJECT

private slots:
    void registeredWhenLoaded();
};

void TestPluginResources::registeredWhenLoaded()
{
    QVERIFY(!QFile::exists(SCHEMA));
    QLibrary plugin(QStringLiteral(KORVO_PLUGIN_FILE));
    QVERIFY2(plugin.load(), qPrintable(plugin.errorString()));
    QVERIFY(QFile::exists(SCHEMA));

    using Registration = int (*)();
    const auto cleanup = reinterpret_cast<Registration>(plugin.resolve("_Z39qCleanupResources_EvaluationPerspectivev"));
    const auto init = reinterpret_cast<Registration>(plugin.resolve("_Z36qInitResources_EvaluationPerspectivev"));
    QVERIFY(cleanup);
    QVERIFY(init);
    QCOMPARE(cleanup(), 1);
    QVERIFY(!QFile::exists(SCHEMA));
    QCOMPARE(init(), 1);
    QVERIFY(QFile::exists(SCHEMA));
}

QTEST_GUILESS_MAIN(TestPluginResources)
#include "tst_pluginresources.moc"
