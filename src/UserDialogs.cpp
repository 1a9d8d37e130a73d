/*
 * Asks for file names, texts and button answers, either through Qt's modal dialogs or, while a
 * Script object exists, from that object. The functions that ask look at the shared pointer
 * g_script first: with a script they record what would have been shown and take the next answer
 * from the front of a queue, so no dialog opens and no event loop runs. The three message
 * shortcuts differ in their icon alone and go through message. Answers have to be queued before
 * the call that takes them.
 */
#include "UserDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>

namespace UserDialogs {

namespace {
// Not owned. The Script object puts itself here when constructed and clears the pointer when
// destroyed.
Script* g_script = nullptr;

// A queued button is returned even if it is not among those offered. With the queue empty, the
// default button is the answer, and without a default the lowest button offered.
QMessageBox::StandardButton scriptedButton(QMessageBox::StandardButtons offered,
                                           QMessageBox::StandardButton defaultButton)
{
    if (!g_script->buttons.isEmpty())
        return g_script->buttons.takeFirst();
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    // Standard buttons are single bits, so doubling visits them in order of value: with Ok and
    // Cancel offered and no default, Ok comes first.
    for (unsigned int bit = QMessageBox::FirstButton; bit <= QMessageBox::LastButton; bit <<= 1) {
        if (offered & bit)
            return QMessageBox::StandardButton(bit);
    }
    return QMessageBox::NoButton;
}

QString scriptedFileName(const char* kind, QWidget* parent, const QString& caption, const QString& filter)
{
    // Recorded before the answer is taken, so a call that finds the queue empty is on record too.
    // The null string it then returns is what a cancelled QFileDialog gives.
    g_script->prompts.append({QString::fromLatin1(kind), parent, caption, filter});
    return g_script->fileNames.isEmpty() ? QString() : g_script->fileNames.takeFirst();
}
} // namespace

Script::Script()
{
    // One script at a time: with two, the first to be destroyed would clear the pointer for both.
    Q_ASSERT(!g_script);
    g_script = this;
}

Script::~Script()
{
    g_script = nullptr;
}

Script* Script::current()
{
    return g_script;
}

// The open and the save dialog take from this one queue, in the order of the calls.
void Script::addFileName(const QString& path)
{
    fileNames.append(path);
}

void Script::addText(const QString& text)
{
    texts.append(text);
}

void Script::addButton(QMessageBox::StandardButton button)
{
    buttons.append(button);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (g_script)
        return scriptedFileName("open", parent, caption, filter);
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
    if (g_script)
        return scriptedFileName("save", parent, caption, filter);
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

QString getText(QWidget* parent, const QString& title, const QString& label, bool* ok, Qt::WindowFlags flags)
{
    if (g_script) {
        g_script->prompts.append({QStringLiteral("text"), parent, title, label});
        // A null text means Cancel, whether it was queued or the queue ran out. A queued text that
        // is empty but not null counts as accepted, like OK on an empty field.
        const QString text = g_script->texts.isEmpty() ? QString() : g_script->texts.takeFirst();
        if (ok)
            *ok = !text.isNull();
        return text.isNull() ? QString() : text;
    }
    QInputDialog dialog(parent, flags);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(QString());
    // The window manager cuts a title wider than the window ("Saisir ... e nom"): room for it
    // and for the title bar's own buttons. (The dialog's layout sets its minimum size from its
    // contents, so the text field is made wide enough.)
    if (auto* field = dialog.findChild<QLineEdit*>())
        field->setMinimumWidth(dialog.fontMetrics().horizontalAdvance(title) + 160);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok)
        *ok = accepted;
    return accepted ? dialog.textValue() : QString();
}

QMessageBox::StandardButton message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton, Qt::TextFormat format)
{
    if (g_script) {
        g_script->messages.append({icon, parent, title, text, format});
        return scriptedButton(buttons, defaultButton);
    }
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(format);
    // With NoButton the choice of a default is left to QMessageBox.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int pressed = box.exec();
    return QMessageBox::StandardButton(pressed);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return message(QMessageBox::Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return message(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return message(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

} // namespace UserDialogs
