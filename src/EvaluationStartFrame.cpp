/*
 * Drives the start screen: button clicks go on to the frame's own members, while XMLValid, noFile
 * and hideExperimenterTools only show, hide or enable widgets. A language choice installs or
 * removes two application-wide translators, and the LanguageChange event that Qt then sends comes
 * back through changeEvent, which renews the texts.
 */
#include "EvaluationStartFrame.h"

#include "ui_EvaluationStartFrame.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QEvent>
#include <QLibraryInfo>
#include <QTranslator>

EvaluationStartFrame::EvaluationStartFrame(QWidget* parent)
    : QFrame(parent), _ui(new Ui::EvaluationStartFrame)
{
    _ui->setupUi(this);

    connect(_ui->evaluation, &QToolButton::clicked, this, &EvaluationStartFrame::evaluationClicked);
    connect(_ui->configureButton, &QToolButton::clicked, this, &EvaluationStartFrame::ConfigClicked);
    connect(_ui->AnalyzeResults, &QToolButton::clicked, this, &EvaluationStartFrame::AnalyzeClicked);
    connect(_ui->open, &QDialogButtonBox::clicked, this, &EvaluationStartFrame::openProject);

    _ui->XMLfileinvalidlabel->hide();

    // The parent (the main window) owns the translators; a frame without parent owns them itself.
    QObject* owner = parent ? static_cast<QObject*>(parent) : this;
    // Both must exist before the changeLanguage call below, which loads into them.
    trans1 = new QTranslator(owner);
    trans2 = new QTranslator(owner);

    // Every start begins in French, like the combo box's first item; the choice is not stored.
    changeLanguage(QStringLiteral("Français"));

    connect(_ui->languagecombobox, &QComboBox::textActivated, this,
            &EvaluationStartFrame::changeLanguage);
}

EvaluationStartFrame::~EvaluationStartFrame()
{
    delete _ui;
}

// The evaluation button is also set by noFile, so the later of the two calls decides its state.
void EvaluationStartFrame::XMLValid(bool valid)
{
    _ui->XMLfileinvalidlabel->setVisible(!valid);
    _ui->evaluation->setEnabled(valid);
}

void EvaluationStartFrame::noFile(bool noFile)
{
    _ui->label_nofile->setVisible(noFile);
    // The flag keeps a later noFile(true) from bringing back the button that hideExperimenterTools
    // hid.
    _ui->open->setVisible(noFile && _experimenterTools);
    _ui->evaluation->setEnabled(!noFile);
    _ui->AnalyzeResults->setEnabled(!noFile);
    _ui->configureButton->setEnabled(!noFile);
}

void EvaluationStartFrame::hideExperimenterTools()
{
    _experimenterTools = false;
    _ui->configureButton->hide();
    _ui->AnalyzeResults->hide();
    _ui->open->hide();
}

void EvaluationStartFrame::changeLanguage(const QString& lang)
{
    if (lang == QStringLiteral("Français")) {
        if (!trans1->load(QStringLiteral("qt_fr"), QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
            qDebug() << "error when loading qt translator file";
        QApplication::installTranslator(trans1);
        if (!trans2->load(QStringLiteral("eval"), QStringLiteral(":/korvo/evaluationperspective/qm/")))
            qDebug() << "error when loading application translator file";
        // Installed second, so Qt searches it before the translator of its own texts.
        QApplication::installTranslator(trans2);
    }
    // Without translators the interface falls back to the texts written in the sources.
    if (lang == QStringLiteral("English")) {
        QApplication::removeTranslator(trans1);
        QApplication::removeTranslator(trans2);
    }
}

void EvaluationStartFrame::changeEvent(QEvent* event)
{
    // Sent by Qt after each installed or removed translator, so the texts follow without a call
    // from changeLanguage.
    if (event->type() == QEvent::LanguageChange)
        _ui->retranslateUi(this);
    QFrame::changeEvent(event);
}
