#pragma once

#include "ClickableFrame.h"

namespace Ui {
class EvaluationFinishedFrame;
}

// The end screen of a run; its click ends the program.
class EvaluationFinishedFrame : public ClickableFrame {
    Q_OBJECT
public:
    explicit EvaluationFinishedFrame(QWidget* parent = nullptr);
    ~EvaluationFinishedFrame() override;

private:
    Ui::EvaluationFinishedFrame* _ui;
};
