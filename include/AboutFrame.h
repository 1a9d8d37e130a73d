#pragma once

#include <QFrame>

namespace Ui {
class AboutFrame;
}

namespace kvo {
class KorvoProject;
}

// Shown instead of the start frame while the project has no evaluation file: explains what is
// needed, imports an evaluation file into the project and saves the sample one to disk.
class AboutFrame : public QFrame {
    Q_OBJECT
public:
    AboutFrame(kvo::KorvoProject* project, QWidget* parent);
    ~AboutFrame() override;

signals:
    // Emitted at the end of every import attempt; the receiver may delete the frame.
    void XMLadded();

private slots:
    void addXmlFile();
    void getEvalXML();

private:
    kvo::KorvoProject* _project; // borrowed
    Ui::AboutFrame* _ui;
};
