/*
 * Tells the user how many result files the project holds and exports them as a zip. The CSV files
 * are counted once, when the dialog is built, and that count also decides whether the export
 * button works. With none, the button is disabled and never connected, so getResults() runs only
 * if there was something to export.
 */
#include "AnalyzeDialog.h"
#include "ui_AnalyzeDialog.h"

#include "EvaluationConstants.h"
#include "UserDialogs.h"

#include "KorvoProject.h"
#include "QuaZIPFacade.h"

AnalyzeDialog::AnalyzeDialog(kvo::KorvoProject* project, QWidget* parent)
    : QDialog(parent), _project(project), _ui(new Ui::AnalyzeDialog)
{
    _ui->setupUi(this);
    connect(_ui->buttons, &QDialogButtonBox::clicked, this, &QDialog::close);

    const int results = _project->entryList(EvaluationConstants::RESULTS_PATH, QStringList(QStringLiteral("*.csv")),
                                            QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort)
                            .size();
    _ui->nb_results_label->setText(QString::number(results));
    if (results == 0)
        _ui->getResultsButton->setEnabled(false);
    else
        connect(_ui->getResultsButton, &QPushButton::clicked, this, &AnalyzeDialog::getResults);
}

AnalyzeDialog::~AnalyzeDialog()
{
    delete _ui;
}

void AnalyzeDialog::getResults()
{
    const QString target = UserDialogs::getSaveFileName(this, tr("Save results"), QString(), tr("zip Files (*.zip)"));
    if (target.isEmpty())
        return;
    // The whole folder goes into the zip, whatever the extensions: the count only looks at CSV files.
    const QString folder = _project->toAbsolutePath(EvaluationConstants::RESULTS_PATH);
    // zipDir() reads from the disk, hence the absolute path instead of the project's own relative
    // one.
    if (!QuaZIPFacade::zipDir(folder, target, nullptr))
        UserDialogs::critical(this, tr("Cannot save zip file"), tr("Error when saving zip file"));
}
