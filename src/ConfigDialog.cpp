/*
 * Manages what an evaluation keeps inside the project: its results, Python scripts and XML
 * description. Each button leads to one slot. The slots that change something first alter the
 * project's content, stop with a message box if that fails, and then go through saveProject(),
 * which writes the archive. Exporting the XML and listing the scripts only read the project, so
 * they do not save.
 */
#include "ConfigDialog.h"
#include "ui_ConfigDialog.h"

#include "EvaluationConstants.h"
#include "InteractionLogFile.h"
#include "UserDialogs.h"

#include "KorvoProject.h"
#include "PluginProgress.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

ConfigDialog::ConfigDialog(kvo::KorvoProject* project, QWidget* parent)
    : QDialog(parent), _project(project), _ui(new Ui::ConfigDialog)
{
    _ui->setupUi(this);
    connect(_ui->buttons, &QDialogButtonBox::clicked, this, &QDialog::close);
    connect(_ui->resetResults, &QPushButton::clicked, this, &ConfigDialog::deleteResults);
    connect(_ui->addscript, &QPushButton::clicked, this, &ConfigDialog::addPythonScript);
    connect(_ui->updateXML, &QPushButton::clicked, this, &ConfigDialog::updateXML);
    connect(_ui->getXML, &QPushButton::clicked, this, &ConfigDialog::getXML);
    connect(_ui->listscripts, &QPushButton::clicked, this, &ConfigDialog::listscript);
    // Scripts are only ever replaced by adding one of the same name; removescript stays idle.
}

ConfigDialog::~ConfigDialog()
{
    delete _ui;
}

// The dialog does not look for results itself: its owner sets the starting state, and
// deleteResults() switches the button off.
void ConfigDialog::ResetResultsEnabled(bool enabled)
{
    _ui->resetResults->setEnabled(enabled);
}

void ConfigDialog::deleteResults()
{
    // Ok is the default button, so pressing Enter confirms the removal. Any other answer leaves
    // the project as it is.
    const QMessageBox::StandardButton answer = UserDialogs::question(
        this, tr("Remove all results"), tr("Do you really want to remove all previous evaluation results?"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
    if (answer != QMessageBox::Ok)
        return;
    _project->removeAllDir(EvaluationConstants::RESULTS_PATH);
    // The runs' interaction logs go with their results.
    if (_project->isDir(InteractionLogFile::LOGS_PATH))
        _project->removeAllDir(InteractionLogFile::LOGS_PATH);
    // Nothing is left to remove, so the button goes off before the save, whatever the save's
    // outcome.
    ResetResultsEnabled(false);
    saveProject();
}

void ConfigDialog::addPythonScript()
{
    const QString path = UserDialogs::getOpenFileName(parentWidget(), tr("Python file dialog chooser"), QString(),
                                                      tr("Python Files (*.py)"));
    // The folder is made even when the dialog is cancelled; it reaches the archive with the next save.
    if (!_project->exists(EvaluationConstants::PYTHON_PATH))
        _project->mkpath(EvaluationConstants::PYTHON_PATH);
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.isReadable()) {
        UserDialogs::critical(this, tr("Error when importing file"), tr("Cannot read ") + path);
        return;
    }
    // Only the file's name is kept, so a script picked as /tmp/a/run.py is stored as run.py, and a
    // second run.py from another folder takes its place. No separator is added here: PYTHON_PATH
    // has to end with one.
    if (!_project->replaceFile(path, EvaluationConstants::PYTHON_PATH + info.fileName())) {
        UserDialogs::critical(this, tr("Error when importing file"),
                              tr("Error when importing file in the kvox archive"));
        return;
    }
    saveProject();
}

void ConfigDialog::updateXML()
{
    const QString path = UserDialogs::getOpenFileName(parentWidget(), tr("XML file dialog chooser"), QString(),
                                                      tr("XML Files (*.xml)"));
    if (path.isEmpty())
        return;
    // Checked before the project is touched, so an unreadable choice leaves the present evaluation
    // file in place.
    if (!QFileInfo(path).isReadable()) {
        UserDialogs::critical(this, QStringLiteral("Error when importing file"), QStringLiteral("Cannot read ") + path);
        return;
    }
    if (!_project->replaceFile(path, EvaluationConstants::EVALUATION_XMLFILE)) {
        UserDialogs::critical(this, QStringLiteral("Error when importing file"),
                              QStringLiteral("Error when importing file in the kvox archive"));
        return;
    }
    // The signal comes last, so receivers find the new file in the project and the save already
    // attempted.
    saveProject();
    emit XMLChanged();
}

void ConfigDialog::getXML()
{
    const QString target = UserDialogs::getSaveFileName(parentWidget(), tr("Choose where to save the file"),
                                                        QString(), tr("XML Files (*.xml)"));
    if (target.isEmpty())
        return;
    // The caller owns the returned stream; the unique_ptr frees it on every return below.
    const std::unique_ptr<QIODevice> source(
        _project->fileStream(EvaluationConstants::EVALUATION_XMLFILE, QIODevice::ReadOnly));
    // Tested before the target is opened, so a project without an evaluation file never disturbs a
    // file on disk.
    if (!source) {
        UserDialogs::critical(this, tr("No evaluation file"),
                              tr("The project holds no evaluation file to export."));
        return;
    }
    // A byte copy keeps the file's own encoding and line ends; a failed write leaves whatever
    // was at the target untouched.
    QSaveFile out(target);
    // QSaveFile normally writes a temporary file beside the target and renames it on commit. Where
    // the folder does not allow a new file, this lets it write straight into the target, and the
    // replacement is then not atomic.
    out.setDirectWriteFallback(true);
    if (!out.open(QIODevice::WriteOnly)) {
        UserDialogs::critical(this, QStringLiteral("Cannot open"), QStringLiteral("Cannot open ") + target + QLatin1Char('.'));
        return;
    }
    out.write(source->readAll());
    // The result of write() needs no check of its own: QSaveFile remembers a write error and
    // commit() then fails.
    if (!out.commit()) {
        UserDialogs::critical(this, tr("Cannot write"),
                              tr("Cannot write ") + target + QStringLiteral(": ") + out.errorString());
    }
}

void ConfigDialog::listscript()
{
    // NoSort means the names are listed in whatever order the project returns them.
    const QStringList scripts =
        _project->entryList(EvaluationConstants::PYTHON_PATH, QStringList(QStringLiteral("*.py")),
                            QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    if (scripts.isEmpty()) {
        UserDialogs::information(this, tr("No Python script"), tr("The project file contains no Python script"));
        return;
    }
    QString text = QStringLiteral("The project file contains: \n");
    for (const QString& script : scripts)
        text += script + QLatin1Char('\n');
    UserDialogs::information(this, QStringLiteral("List of all scripts"), text);
}

// Common last step of every slot that changes the project. It returns nothing and reports a
// failure itself, so callers carry on either way, and a change already made to the project's
// content is not undone here.
void ConfigDialog::saveProject()
{
    // Passed in for its error text, which write() leaves there for the message below.
    kvo::SimplePluginProgress progress;
    // Changes made to the archive meanwhile (a participant's results) are never saved over.
    if (!_project->write(_project->projectFile(), &progress, kvo::SaveRule::RefuseIfChanged)) {
        UserDialogs::critical(this, tr("Cannot save kvox file"),
                              tr("Cannot save ") + _project->projectFile() + QStringLiteral(": ")
                                  + QString::fromStdString(progress.getError()));
    }
}
