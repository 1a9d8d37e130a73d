/*
 * Wraps the form made in Qt Designer and shows either its evaluation part or its training part,
 * never both.
 */
#include "TrainingFrame.h"

#include "ui_TrainingFrame.h"

TrainingFrame::TrainingFrame(QWidget* parent)
    : ClickableFrame(parent), _ui(new Ui::TrainingFrame)
{
    _ui->setupUi(this);
}

TrainingFrame::~TrainingFrame()
{
    delete _ui;
}

void TrainingFrame::showEvaluation(bool evaluation)
{
    _ui->evaluation->setVisible(evaluation);
    _ui->training->setVisible(!evaluation);
}
