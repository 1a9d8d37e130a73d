/*
 * Shows an example evaluation file and lets the user bring one into the project or take the
 * example away as a starting point. The constructor appends the example to the text already in the
 * browser and wires the two buttons. Importing copies the chosen file into the project, saves the
 * project and then signals the owner, while exporting touches only the disk.
 */
#include "AboutFrame.h"

#include "ui_AboutFrame.h"

#include "EvaluationConstants.h"
#include "KorvoProject.h"
#include "UserDialogs.h"

#include <QFile>

namespace {
// The ":/" prefix makes this a Qt resource, read from the program itself and not from the disk.
const QString SAMPLE_FILE = QStringLiteral(":/korvo/evaluationperspective/xml/example.xml");
}

AboutFrame::AboutFrame(kvo::KorvoProject* project, QWidget* parent)
    : QFrame(parent), _project(project), _ui(new Ui::AboutFrame)
{
    _ui->setupUi(this);

    QFile sample(SAMPLE_FILE);
    if (sample.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // The sample declares ISO-8859-1.
        const QString text = QString::fromLatin1(sample.readAll());
        // setPlainText() replaces the whole content, so the form's own text is read back first and
        // put in front of the sample.
        _ui->textBrowser->setPlainText(_ui->textBrowser->document()->toPlainText() + text);
    } else {
        UserDialogs::critical(parentWidget(), QStringLiteral("Error when reading example xml file"),
                              QStringLiteral("Cannot read the example XML file. Exiting..."));
    }

    connect(_ui->addFileButton, &QPushButton::clicked, this, &AboutFrame::addXmlFile);
    connect(_ui->getevaluationxml, &QPushButton::clicked, this, &AboutFrame::getEvalXML);
}

AboutFrame::~AboutFrame()
{
    // The generated Ui object is no QObject, so no parent deletes it; the widgets it points to
    // belong to the frame.
    delete _ui;
}

void AboutFrame::addXmlFile()
{
    const QString file = UserDialogs::getOpenFileName(parentWidget(), tr("XML file dialog chooser"), QString(),
                                                      tr("XML Files (*.xml)"));
    if (!file.isEmpty()) {
        // The archive is written only once the copy has succeeded.
        if (_project->copy(file, EvaluationConstants::EVALUATION_XMLFILE))
            _project->write(_project->projectFile());
        else
            UserDialogs::critical(parentWidget(), QStringLiteral("Error when importing file"),
                                  QStringLiteral("Error when importing file in the kvox archive"));
    }
    // Last step: the receiver deletes this frame.
    emit XMLadded();
}

void AboutFrame::getEvalXML()
{
    const QString path = UserDialogs::getSaveFileName(parentWidget(), tr("Choose where to save the file"), QString(),
                                                      tr("XML Files (*.xml)"));
    if (path.isEmpty())
        return;
    // QFile::copy never replaces an existing file, even after the dialog asked to overwrite it.
    if (!QFile::copy(SAMPLE_FILE, path)) {
        // Also reached when the target already exists; that file is left as it was.
        UserDialogs::critical(parentWidget(), QStringLiteral("Cannot write"),
                              QStringLiteral("Cannot write ") + path + QStringLiteral("."));
        return;
    }
    // The copy takes the resource's read-only permissions; the sample is meant to be edited.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
}
