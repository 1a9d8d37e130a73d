#pragma once

#include <QDialog>

namespace kvo {
class KorvoProject;
}

namespace Ui {
class ConfigDialog;
}

// The experimenter's maintenance dialog: check scripts, the evaluation file and stored results.
// Every change to the project's working tree is saved into its archive at once.
class ConfigDialog : public QDialog {
    Q_OBJECT
public:
    ConfigDialog(kvo::KorvoProject* project, QWidget* parent = nullptr);
    ~ConfigDialog() override;

    void ResetResultsEnabled(bool enabled);

signals:
    void XMLChanged();

private slots:
    void deleteResults();
    void addPythonScript();
    void updateXML();
    void getXML();
    void listscript();

private:
    void saveProject();

    kvo::KorvoProject* _project;
    Ui::ConfigDialog* _ui;
};
