#pragma once

#include <QFrame>

class QEvent;
class QString;
class QTranslator;

namespace Ui {
class EvaluationStartFrame;
}

// The start screen: configure, start and results buttons, the invalid-file and no-project lines
// and the interface language chooser. Each button only re-emits a signal of the frame.
class EvaluationStartFrame : public QFrame {
    Q_OBJECT
public:
    explicit EvaluationStartFrame(QWidget* parent = nullptr);
    ~EvaluationStartFrame() override;

    void XMLValid(bool valid);
    void noFile(bool noFile);
    // Participants at a lab station see no way to the configuration, the results or another
    // archive: only the experimenter, outside the station, reaches them.
    void hideExperimenterTools();

signals:
    void evaluationClicked();
    void ConfigClicked();
    void AnalyzeClicked();
    void openProject();

private slots:
    void changeLanguage(const QString& lang);
    void changeEvent(QEvent* event) override;

private:
    Ui::EvaluationStartFrame* _ui;
    // Owned by the frame's parent, so they stay installed as long as the main window lives.
    QTranslator* trans1; // the toolkit's own French catalogue
    QTranslator* trans2; // the plug-in's catalogue
    bool _experimenterTools = true;
};
