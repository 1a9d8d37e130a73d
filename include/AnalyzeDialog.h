#pragma once

#include <QDialog>

namespace kvo {
class KorvoProject;
}

namespace Ui {
class AnalyzeDialog;
}

// Shows how many results files the project holds and saves its whole results folder as a zip.
class AnalyzeDialog : public QDialog {
    Q_OBJECT
public:
    AnalyzeDialog(kvo::KorvoProject* project, QWidget* parent = nullptr);
    ~AnalyzeDialog() override;

private slots:
    void getResults();

private:
    kvo::KorvoProject* _project;
    Ui::AnalyzeDialog* _ui;
};
