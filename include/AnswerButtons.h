#pragma once

#include <QString>

class QAbstractButton;
class QRadioButton;
class QWidget;

// The radio buttons that offer a question's answers. A button shows its answer exactly as written
// (an "&" is no shortcut marker, tags are not rendered), wrapped into lines no wider than the
// width given; the answer it stands for is kept as written.
namespace AnswerButtons {

// width: the widest a line of text may be, in pixels; 0 or less: no wrapping.
QRadioButton* create(const QString& answer, int width, QWidget* parent = nullptr);

// The answer that button stands for; for a button made elsewhere, its text.
QString answerOf(const QAbstractButton* button);

} // namespace AnswerButtons
