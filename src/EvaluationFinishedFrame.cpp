/*
 * Fills a clickable frame with the widgets of its generated form.
 */
#include "EvaluationFinishedFrame.h"

#include "ui_EvaluationFinishedFrame.h"

EvaluationFinishedFrame::EvaluationFinishedFrame(QWidget* parent)
    : ClickableFrame(parent), _ui(new Ui::EvaluationFinishedFrame)
{
    _ui->setupUi(this);
}

EvaluationFinishedFrame::~EvaluationFinishedFrame()
{
    // The widgets go later, with their parent frame.
    delete _ui;
}
