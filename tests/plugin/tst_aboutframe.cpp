/*
 * Tests the frame shown for an archive without an evaluation file: its help text, the import of an
 * XML file and the saving of the sample. Each test gets a fresh archive, window and frame from
 * init(). A UserDialogs::Script, set up before the button is clicked, supplies the file names and
 * records the prompts and messages. The tests then compare the project in memory and the archive
 * on disk with what the chosen file should have led to.
 */
#include "AboutFrame.h"
#include "EvaluationConstants.h"
#include "KorvoProject.h"
#include "UserDialogs.h"

#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include <memory>

namespace {
const QString SAMPLE = QStringLiteral(":/korvo/evaluationperspective/xml/example.xml");

// An unreadable file gives an empty array, so a comparison of two results proves something only if
// one of them is known to have content.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
} // namespace

class AboutFrameTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void helpEndsWithTheSample();
    void import_data();
    void import();
    void importWritesTheArchiveBeforeSignalling();
    void saveSample_data();
    void saveSample();

private:
    // The name is the button's object name, not its label. click() runs directly connected slots
    // before it returns, so the checks can follow at once; an unknown name would dereference null.
    void click(const char* buttonName) { _frame->findChild<QPushButton*>(buttonName)->click(); }

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QWidget> _window;
    std::unique_ptr<kvo::KorvoProject> _project;
    QString _archive;
    // Owned by _window as its child. Set to null by the test that deletes it from the signal
    // handler.
    AboutFrame* _frame = nullptr;
};

// Qt Test calls this before each test function and each data row, so no row sees files left by
// another.
void AboutFrameTest::init()
{
    _dir.reset(new QTemporaryDir);
    QVERIFY(_dir->isValid());
    _archive = _dir->filePath(QStringLiteral("study.kvox"));
    _project.reset(kvo::KorvoProject::newProject());
    // Gives the archive some content but no evaluation file, which is the situation the frame is
    // made for.
    QVERIFY(_project->mkpath(QStringLiteral("/graphs/g")));
    _project->setProjectFile(_archive);
    QVERIFY(_project->write(_archive));
    _window.reset(new QWidget);
    _frame = new AboutFrame(_project.get(), _window.get());
}

// The window goes first, as its frame holds a pointer to the project; the folder goes last, after
// the project that was saved into it. The final check catches a dialog or window left open by a
// test.
void AboutFrameTest::cleanup()
{
    _window.reset();
    _project.reset();
    _dir.reset();
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void AboutFrameTest::helpEndsWithTheSample()
{
    // The empty check matters: any text ends with an empty string, so a missing resource would let
    // the last check below pass.
    const QString sample = QString::fromLatin1(readFile(SAMPLE));
    QVERIFY(!sample.isEmpty());

    const QString help = _frame->findChild<QTextBrowser*>("textBrowser")->toPlainText();
    QVERIFY(help.startsWith(QStringLiteral("Your kvox file is not compatible with this perspective. It misses an "
                                           "\"evaluation.xml\" file which describes the evaluation.\n\n")));
    QVERIFY(help.contains(
        QStringLiteral("\n  candidate_name;question_id;reading_time;answer_time;good_answer;user_answer_id\n")));
    // The last two help paragraphs are empty; the sample follows them directly.
    QVERIFY(help.endsWith(QStringLiteral("to save the file to your hard disk):\n\n") + sample));
}

void AboutFrameTest::import_data()
{
    // choice steers the script in import(), and message is the expected title and text joined by a
    // line break, empty when no box may appear.
    QTest::addColumn<QString>("choice"); // "file", "missing" or "" (cancelled)
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("message");

    QTest::newRow("evaluation file") << "file" << true << QString();
    QTest::newRow("file gone before the copy") << "missing" << false
                                               << "Error when importing file\nError when importing file in the kvox archive";
    QTest::newRow("cancelled") << "" << false << QString();
}

void AboutFrameTest::import()
{
    QFETCH(QString, choice);
    QFETCH(bool, imported);
    QFETCH(QString, message);

    // Any file is imported here: its validity is for the loader to judge.
    const QByteArray content("<evaluation>not checked here</evaluation>\n");
    const QString source = _dir->filePath(QStringLiteral("mine.xml"));
    QVERIFY(writeFile(source, content));
    const QByteArray archiveBefore = readFile(_archive);

    // For a cancelled dialog no file name is added to the script.
    UserDialogs::Script script;
    if (choice == QLatin1String("file"))
        script.addFileName(source);
    else if (choice == QLatin1String("missing"))
        script.addFileName(_dir->filePath(QStringLiteral("gone.xml")));
    // The copy of the missing file logs a warning. ignoreMessage() expects it, and the test fails
    // if it does not come.
    if (choice == QLatin1String("missing"))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^KorvoProject::copy: .*gone.xml")));
    QSignalSpy added(_frame, &AboutFrame::XMLadded);

    click("addFileButton");

    // The signal comes once in every row, also after a cancelled or failed import, so it does not
    // tell the receiver that a file was added.
    QCOMPARE(added.count(), 1);
    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts.first().kind, QStringLiteral("open"));
    QCOMPARE(script.prompts.first().parent, _window.get());
    QCOMPARE(script.prompts.first().caption, QStringLiteral("XML file dialog chooser"));
    QCOMPARE(script.prompts.first().filter, QStringLiteral("XML Files (*.xml)"));

    QStringList shown;
    for (const auto& m : script.messages)
        shown << m.title + '\n' + m.text;
    // With no messages the list is empty and joins to an empty string, which matches the rows that
    // expect silence.
    QCOMPARE(shown.join('\n'), message);

    QCOMPARE(_project->exists(EvaluationConstants::EVALUATION_XMLFILE), imported);
    // Opens the archive anew, because _project alone would not show whether the import was saved
    // to disk.
    std::unique_ptr<kvo::KorvoProject> saved(kvo::KorvoProject::openProject(_archive));
    QVERIFY(saved->isValid());
    QCOMPARE(saved->exists(EvaluationConstants::EVALUATION_XMLFILE), imported);
    if (imported)
        QCOMPARE(readFile(saved->toAbsolutePath(EvaluationConstants::EVALUATION_XMLFILE)), content);
    else
        QCOMPARE(readFile(_archive), archiveBefore);
}

// The receiver reloads from the archive's working tree and may delete the frame: both the
// project and the archive on disk hold the file when the signal arrives.
void AboutFrameTest::importWritesTheArchiveBeforeSignalling()
{
    const QString source = _dir->filePath(QStringLiteral("mine.xml"));
    QVERIFY(writeFile(source, "<evaluation/>\n"));
    UserDialogs::Script script;
    script.addFileName(source);

    bool inProject = false;
    bool inArchive = false;
    // The state is captured inside the handler, at the moment of the signal; checks after click()
    // would also pass if the archive were written later. Deleting the frame here means that it
    // must not touch its own members once it has emitted.
    connect(_frame, &AboutFrame::XMLadded, this, [&] {
        inProject = _project->exists(EvaluationConstants::EVALUATION_XMLFILE);
        std::unique_ptr<kvo::KorvoProject> saved(kvo::KorvoProject::openProject(_archive));
        inArchive = saved->isValid() && saved->exists(EvaluationConstants::EVALUATION_XMLFILE);
        delete _frame;
        _frame = nullptr;
    });

    click("addFileButton");

    QVERIFY(inProject);
    QVERIFY(inArchive);
    // Also shows that the handler ran. The deleted frame has left its parent's child list, so
    // cleanup() does not delete it again.
    QVERIFY(!_frame);
}

void AboutFrameTest::saveSample_data()
{
    QTest::addColumn<QString>("target"); // "new", "existing", "folder" or "" (cancelled)

    QTest::newRow("new file") << "new";
    QTest::newRow("over an existing file") << "existing";
    QTest::newRow("folder that does not exist") << "folder";
    QTest::newRow("cancelled") << "";
}

// Only a new path is written. An existing file is kept and a missing folder is not created; both
// give the same error box.
void AboutFrameTest::saveSample()
{
    QFETCH(QString, target);

    // Stays empty for the cancelled row, where the script hands back an empty file name.
    QString path;
    const QByteArray existing("my own evaluation\n");
    if (target == QLatin1String("new")) {
        path = _dir->filePath(QStringLiteral("sample.xml"));
    } else if (target == QLatin1String("existing")) {
        path = _dir->filePath(QStringLiteral("sample.xml"));
        QVERIFY(writeFile(path, existing));
    } else if (target == QLatin1String("folder")) {
        path = _dir->filePath(QStringLiteral("nowhere/sample.xml"));
    }
    const QByteArray archiveBefore = readFile(_archive);

    UserDialogs::Script script;
    script.addFileName(path);

    click("getevaluationxml");

    QCOMPARE(script.prompts.size(), 1);
    QCOMPARE(script.prompts.first().kind, QStringLiteral("save"));
    QCOMPARE(script.prompts.first().caption, QStringLiteral("Choose where to save the file"));
    QCOMPARE(script.prompts.first().filter, QStringLiteral("XML Files (*.xml)"));

    if (target == QLatin1String("new")) {
        QVERIFY(script.messages.isEmpty());
        QCOMPARE(readFile(path), readFile(SAMPLE));
        // Files in Qt resources are read-only and QFile::copy() carries permissions over, so a
        // plain copy would leave the user a file that cannot be edited.
        QVERIFY(QFileInfo(path).isWritable());
    } else if (target.isEmpty()) {
        QVERIFY(script.messages.isEmpty());
    } else {
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages.first().icon, QMessageBox::Critical);
        QCOMPARE(script.messages.first().parent, _window.get());
        QCOMPARE(script.messages.first().title, QStringLiteral("Cannot write"));
        QCOMPARE(script.messages.first().text, QStringLiteral("Cannot write ") + path + QStringLiteral("."));
        // The refused file keeps its old content, and for the missing folder nothing may have
        // appeared at the path.
        if (target == QLatin1String("existing"))
            QCOMPARE(readFile(path), existing);
        else
            QVERIFY(!QFileInfo::exists(path));
    }
    // Saving the sample is an export: whatever the outcome, neither the project nor the archive
    // may change.
    QVERIFY(!_project->exists(EvaluationConstants::EVALUATION_XMLFILE));
    QCOMPARE(readFile(_archive), archiveBefore);
}

QTEST_MAIN(AboutFrameTest)
#include "tst_aboutframe.moc"
