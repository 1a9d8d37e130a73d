#pragma once

#include "ClickableFrame.h"

namespace Ui {
class TrainingFrame;
}

// The intro screen shown before the training and again before the evaluation proper.
class TrainingFrame : public ClickableFrame {
    Q_OBJECT
public:
    explicit TrainingFrame(QWidget* parent = nullptr);
    ~TrainingFrame() override;

    void showEvaluation(bool evaluation);

private:
    Ui::TrainingFrame* _ui;
};
