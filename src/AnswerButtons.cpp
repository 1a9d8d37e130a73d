#include "AnswerButtons.h"

#include <QFontMetrics>
#include <QRadioButton>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>
#include <QVariant>

namespace AnswerButtons {

namespace {

const char* const ANSWER_PROPERTY = "answer";

// Lines of text no wider than width in font, broken between words where there is room, else
// anywhere. Line breaks of the text are kept.
QString wrapped(const QString& text, const QFont& font, int width)
{
    QStringList lines;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        if (paragraph.isEmpty()) {
            lines.append(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            // The blank a line breaks at stays at its end: drop it there.
            QString piece = paragraph.mid(line.textStart(), line.textLength());
            while (piece.size() > 1 && piece.endsWith(QLatin1Char(' ')) && line.textStart() + line.textLength() < paragraph.size())
                piece.chop(1);
            lines.append(piece);
        }
        layout.endLayout();
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QRadioButton* create(const QString& answer, int width, QWidget* parent)
{
    auto* button = new QRadioButton(parent);
    button->setProperty(ANSWER_PROPERTY, answer);
    QString shown = width > 0 ? wrapped(answer, button->font(), width) : answer;
    // A single "&" would mark a shortcut and vanish.
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(shown);
    return button;
}

QString answerOf(const QAbstractButton* button)
{
    const QVariant answer = button->property(ANSWER_PROPERTY);
    return answer.isValid() ? answer.toString() : button->text();
}

} // namespace AnswerButtons
