#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

class QWidget;

// Every file dialog, text prompt and message box of the plug-in goes through here. The product
// opens the ordinary modal Qt dialogs; a test can script the answers instead (see Script).
namespace UserDialogs {

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);

// A modal text prompt; ok is false when cancelled. flags are the dialog's window flags
// (0 keeps Qt's defaults).
QString getText(QWidget* parent, const QString& title, const QString& label, bool* ok,
                Qt::WindowFlags flags = Qt::WindowFlags());

// A modal message box; returns the button pressed.
QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                    Qt::TextFormat format = Qt::AutoText);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok | QMessageBox::Cancel,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// Scripted answers for tests. While a Script exists, no dialog is opened: each call takes the
// next answer of its kind (a file name: empty means cancelled; a text: a null QString means
// cancelled; a button), or, when none is left, cancels (file, text) or presses the default
// button, else the first of the buttons offered. Every message is recorded.
class Script {
public:
    struct Message {
        QMessageBox::Icon icon;
        QWidget* parent;
        QString title;
        QString text;
        Qt::TextFormat format;
    };
    struct Prompt {
        QString kind; // "open", "save" or "text"
        QWidget* parent;
        QString caption;
        QString filter; // the filter, or for "text" the label
    };

    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    static Script* current();

    void addFileName(const QString& path);
    void addText(const QString& text);
    void addButton(QMessageBox::StandardButton button);

    QList<Message> messages;
    QList<Prompt> prompts;
    QList<QString> fileNames;
    QList<QString> texts;
    QList<QMessageBox::StandardButton> buttons;
};

} // namespace UserDialogs
