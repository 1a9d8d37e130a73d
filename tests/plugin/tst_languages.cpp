/*
 * Checks French and English texts at run time by calling QCoreApplication::translate after a start
 * frame has installed its translators. Qt Test calls init before each test function or data row
 * and cleanup after it, so every check begins with a new window and frame, with French in force.
 * Tests change language through choose and then repeat the lookup or build a new AboutFrame. Two
 * tests also parse .ts catalogues as XML: one compares the French source catalogue with what
 * translate returns, the other compares it with a fresh list of texts produced by lupdate.
 */
#include "AboutFrame.h"
#include "EvaluationStartFrame.h"
#include "KorvoProject.h"
#include "UserDialogs.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

// The French catalogue as the application sees it once the start frame has switched languages.
class LanguagesTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void catalogue_data();
    void catalogue();
    void everySourceEntryIsCompiled();
    void everyTextShownHasFrench();
    void aboutHeadingMatchesTheForm();
    void otherChoicesChangeNothing();

private:
    // Emits the combo box's signal directly instead of selecting an item, so the text need not be
    // in the list and the same language can be chosen twice in a row. The callers look texts up
    // right after this returns, so they depend on the switch being done within the emit.
    void choose(const QString& language) { emit _frame->findChild<QComboBox*>("languagecombobox")->textActivated(language); }

    std::unique_ptr<QWidget> _window;
    // Not owned here: the frame is a child of _window, which deletes it. It is valid only between
    // init and cleanup.
    EvaluationStartFrame* _frame = nullptr;
};

void LanguagesTest::init()
{
    // The window has to exist first because it becomes the frame's parent. It is never shown.
    _window.reset(new QWidget);
    _frame = new EvaluationStartFrame(_window.get());
}

void LanguagesTest::cleanup()
{
    // Deleting the window also deletes the frame, so a language chosen in one test cannot carry
    // over to the next.
    _window.reset();
    // The translators went with their parent: nothing is translated any more.
    QCOMPARE(QCoreApplication::translate("EvaluationStartFrame", "Evaluation start"), QStringLiteral("Evaluation start"));
}

// Qt Test pairs this with catalogue() by the _data suffix and runs that test once per row. A
// lookup matches context and source exactly, so the rows favour texts where one character matters:
// blanks at the ends, line breaks, a mnemonic's ampersand, markup.
void LanguagesTest::catalogue_data()
{
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("french");

    QTest::newRow("AboutFrame, trailing blank dropped in French")
        << "AboutFrame" << "Get sample evaluation.xml " << "Sauvegarder un exemple de fichier evaluation.xml";
    QTest::newRow("AnalyzeDialog, leading blank") << "AnalyzeDialog" << " result(s)." << " résultat(s).";
    QTest::newRow("AnalyzeDialog, trailing blank") << "AnalyzeDialog" << "The kvox file has " << "Le fichier kvox contient ";
    QTest::newRow("BreakFrame") << "BreakFrame" << "Small break" << "Pause";
    QTest::newRow("ConfigDialog, mnemonic") << "ConfigDialog" << "&Delete all stored results"
                                            << "&Supprimer tous les résultats enregistrés";
    QTest::newRow("ConfigDialog, odd spelling") << "ConfigDialog" << "No Python script" << "Pas de scrupt Python";
    QTest::newRow("Evaluation") << "Evaluation" << "Explanation" << "Explication";
    QTest::newRow("EvaluationFinishedFrame") << "EvaluationFinishedFrame" << "Thank for your participation"
                                             << "Merci de votre participation";
    QTest::newRow("EvaluationPerspective, line breaks first") << "EvaluationPerspective" << "\n\nExiting..."
                                                              << "\n\nQuitte...";
    QTest::newRow("EvaluationPerspective, line breaks inside") << "EvaluationPerspective"
                                                               << ". Cannnot continue\n\nExiting..."
                                                               << ". Ne peut pas continuer\n\nQuitte...";
    QTest::newRow("EvaluationPerspective, blanks both ends") << "EvaluationPerspective" << " is not compatible with "
                                                             << " n'est pas compatible avec ";
    // The spelling with three n's is part of the lookup key. A source text spelled differently
    // would find no entry and come back in English.
    QTest::newRow("EvaluationPerspective, odd spelling") << "EvaluationPerspective" << "Cannnot open kvox file"
                                                         << "Ne peut pas ouvrir le fichier kvox";
    QTest::newRow("EvaluationPerspectiveMainWindowData") << "EvaluationPerspectiveMainWindowData" << "Training: "
                                                         << "Entrainement : ";
    QTest::newRow("EvaluationStartFrame, rich text tool tip")
        << "EvaluationStartFrame" << "<html><head/><body><p>Evaluation configuration</p></body></html>"
        << "<html><head/><body><p>Configuration de l'évaluation</p></body></html>";
    QTest::newRow("EvaluationPerspective, user name too long")
        << "EvaluationPerspective" << "This user name is too long to name a results file. Please choose a shorter name."
        << "Ce nom d'utilisateur est trop long pour nommer un fichier de résultats. Veuillez choisir un nom plus court.";
    QTest::newRow("EvaluationPerspective, invisible characters in a user name")
        << "EvaluationPerspective"
        << "A user name cannot hold invisible characters such as direction marks or zero-width spaces. Please choose another name."
        << "Un nom d'utilisateur ne peut pas contenir de caractères invisibles, comme des marques de direction ou des espaces "
           "sans largeur. Veuillez choisir un autre nom.";
    QTest::newRow("TimeOutWidget") << "TimeOutWidget" << "TIMEOUT" << "Trop tard";
    QTest::newRow("TrainingFrame") << "TrainingFrame" << "Training questions" << "Entrainement";
}

void LanguagesTest::catalogue()
{
    QFETCH(QString, context);
    QFETCH(QString, source);
    QFETCH(QString, french);
    // translate takes UTF-8 char pointers, so these arrays are named locals that keep the bytes
    // alive for all three lookups below.
    const QByteArray contextBytes = context.toUtf8();
    const QByteArray sourceBytes = source.toUtf8();

    // No language has been chosen yet: building the frame in init is enough to get French.
    QCOMPARE(QCoreApplication::translate(contextBytes.constData(), sourceBytes.constData()), french);

    choose(QStringLiteral("English"));
    // With no translator holding an entry, translate returns its source argument, so the expected
    // English is the key itself, blanks and line breaks included.
    QCOMPARE(QCoreApplication::translate(contextBytes.constData(), sourceBytes.constData()), source);

    choose(QStringLiteral("Français"));
    QCOMPARE(QCoreApplication::translate(contextBytes.constData(), sourceBytes.constData()), french);
}

// lrelease drops unfinished or malformed entries silently: every entry of the source catalogue
// must come out of the compiled one.
void LanguagesTest::everySourceEntryIsCompiled()
{
    QFile ts(QStringLiteral(KORVO_SOURCE_DIR "/resources/eval_fr.ts"));
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QDomDocument document;
    QVERIFY(document.setContent(&ts));

    // Counted so that a catalogue yielding no messages cannot pass by skipping the loops. The
    // expected sum below is 147 and has to change whenever an entry is added or removed.
    int entries = 0;
    const QDomNodeList contexts = document.documentElement().elementsByTagName(QStringLiteral("context"));
    for (int c = 0; c < contexts.count(); ++c) {
        const QDomElement context = contexts.at(c).toElement();
        const QByteArray name = context.firstChildElement(QStringLiteral("name")).text().toUtf8();
        for (QDomElement message = context.firstChildElement(QStringLiteral("message")); !message.isNull();
             message = message.nextSiblingElement(QStringLiteral("message"))) {
            const QByteArray source = message.firstChildElement(QStringLiteral("source")).text().toUtf8();
            const QString translation = message.firstChildElement(QStringLiteral("translation")).text();
            // An entry absent from the compiled catalogue comes back as its source: "Small break"
            // would return unchanged instead of "Pause", and the comparison would fail.
            QCOMPARE(QCoreApplication::translate(name.constData(), source.constData()), translation);
            ++entries;
        }
    }
    // The 66 of the design, the refusals of user names, the texts added since, and those that
    // say what is wrong with an XML document (the evaluation file's message and the guarded
    // reader's refusals).
    QCOMPARE(entries, 66 + 4 + 66 + 11);
}

namespace {

// (context, source) of every entry of a catalogue in the .ts format.
QSet<QPair<QString, QString>> entriesOf(const QString& path)
{
    // Stays empty if the file cannot be opened or parsed, so callers must notice failure from the
    // result. Repeated pairs collapse into one.
    QSet<QPair<QString, QString>> entries;
    QFile file(path);
    QDomDocument document;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file))
        return entries;
    const QDomNodeList contexts = document.documentElement().elementsByTagName(QStringLiteral("context"));
    for (int c = 0; c < contexts.count(); ++c) {
        const QDomElement context = contexts.at(c).toElement();
        const QString name = context.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement message = context.firstChildElement(QStringLiteral("message")); !message.isNull();
             message = message.nextSiblingElement(QStringLiteral("message")))
            entries.insert({name, message.firstChildElement(QStringLiteral("source")).text()});
    }
    return entries;
}

} // namespace

// Every text that the plug-in and the host's views and interactors look up has a French entry,
// as the catalogue tool finds them in the sources. The long help texts of the setup frame and
// the configuration dialog stay English, as designed. (The Viewer, an experimenter's tool of
// the host program, is not part of the study's interface.)
void LanguagesTest::everyTextShownHasFrench()
{
    // lupdate updates a .ts file that already exists, so it is given a new path in a temporary
    // directory. The list then holds only what the sources contain now, and the real catalogue is
    // left untouched.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString listed = dir.filePath(QStringLiteral("all.ts"));
    QStringList arguments;
    // Only these folders are scanned; texts in a new source folder go unchecked until it is added
    // here.
    for (const char* folder : {"src", "include", "forms", "host/core", "host/gui", "host/python"})
        arguments << QStringLiteral(KORVO_SOURCE_DIR "/") + QLatin1String(folder);
    // The output file comes last because lupdate reads the names after -ts as catalogues, not as
    // sources.
    arguments << QStringLiteral("-silent") << QStringLiteral("-ts") << listed;
    QProcess lupdate;
    lupdate.start(QStringLiteral(KORVO_LUPDATE), arguments);
    // Waits up to two minutes; the result is also false if the tool could not be started.
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);

    const QSet<QPair<QString, QString>> texts = entriesOf(listed);
    // An empty list would leave nothing missing and let the test pass without checking anything.
    QVERIFY2(texts.size() > 100, "the catalogue tool found too few texts");
    const QSet<QPair<QString, QString>> french = entriesOf(QStringLiteral(KORVO_SOURCE_DIR "/resources/eval_fr.ts"));
    QStringList missing;
    for (const auto& text : texts) {
        // Both conditions are needed: a long help text in another context, or a short text in
        // these two, still requires French.
        const bool longHelp = (text.first == QLatin1String("AboutFrame") || text.first == QLatin1String("ConfigDialog"))
            && text.second.startsWith(QLatin1String("<!DOCTYPE HTML"));
        // The pair must match, so the same English text translated under another context does not
        // count.
        if (!longHelp && !french.contains(text))
            missing << text.first + QStringLiteral(": ") + text.second;
    }
    // QSet iterates in no fixed order; sorting keeps the failure message the same from run to run.
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("no French for:\n") + missing.join('\n')));
}

// The heading's catalogue source is the rich text exactly as the form's generated code asks for it.
void LanguagesTest::aboutHeadingMatchesTheForm()
{
    // Declared before the frames, which receive a raw pointer to it, so that it is destroyed after
    // them.
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::newProject());
    UserDialogs::Script script;

    {
        // On the stack despite having a parent: it is destroyed at the end of this block, well
        // before cleanup deletes the window, so it is not deleted twice. The English frame below
        // is built only after the switch.
        AboutFrame french(project.get(), _window.get());
        auto* heading = french.findChild<QTextBrowser*>("textBrowser_2");
        QCOMPARE(heading->toPlainText(), QStringLiteral("A propos de la perspective Evaluation"));
        // The plain text comparison cannot see formatting; this shows that the translated heading
        // kept its rich text.
        QVERIFY(heading->toHtml().contains(QStringLiteral("font-size:16pt")));
        QCOMPARE(french.windowTitle(), QStringLiteral("A propos"));
    }

    choose(QStringLiteral("English"));
    AboutFrame english(project.get(), _window.get());
    QCOMPARE(english.findChild<QTextBrowser*>("textBrowser_2")->toPlainText(),
             QStringLiteral("About Evaluation perspective"));
    QCOMPARE(english.windowTitle(), QStringLiteral("About"));
    QVERIFY(script.messages.isEmpty());
}

// Covers an unknown language, which must leave French in place, and the same language chosen
// twice, which must give the same result as choosing it once.
void LanguagesTest::otherChoicesChangeNothing()
{
    const char* context = "EvaluationStartFrame";
    const char* source = "Interface language:";

    choose(QStringLiteral("Deutsch"));
    QCOMPARE(QCoreApplication::translate(context, source), QStringLiteral("Langue de l'interface :"));

    choose(QStringLiteral("English"));
    // By now the translators are already removed, so the second choice must cope with having
    // nothing to remove.
    choose(QStringLiteral("English"));
    QCOMPARE(QCoreApplication::translate(context, source), QString::fromLatin1(source));

    // Choosing French again reloads and reinstalls both catalogues; one English still removes them.
    choose(QStringLiteral("Français"));
    choose(QStringLiteral("Français"));
    QCOMPARE(QCoreApplication::translate(context, source), QStringLiteral("Langue de l'interface :"));
    // One English choice follows two French ones: a translator left over from the first would
    // still answer "Langue de l'interface :" here.
    choose(QStringLiteral("English"));
    QCOMPARE(QCoreApplication::translate(context, source), QString::fromLatin1(source));
}

// Supplies main() with the application object that must exist before any QWidget. The .moc include
// after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(LanguagesTest)
#include "tst_languages.moc"
