/*
 * Holds one question of an evaluation, from its XML element to its line in the results. The
 * constructor fills it from a parsed record. Judging then compares texts for a "Standard" question
 * and runs a Python script for the others, either at once or through a queue. Both ways leave the
 * time, the verdict and the answer text in the same three fields, which are exported as a results
 * line and can be filled again from one.
 */
#include "Question.h"

#include "EvaluationConstants.h"
#include "EvaluationFile.h"
#include "ResultsText.h"
#include "UserDialogs.h"

#include <KorvoProject.h>
#include <PythonInterpreter.h>

#include <QDebug>
#include <QDomElement>
#include <QIODevice>
#include <QTextStream>

#include <memory>

namespace {

// A text of its own: one shared with the document's tree would keep the tree's memory, scattered
// between its nodes, after the tree is gone.
QString own(const QString& text)
{
    // The constructor from characters and a size makes a copy, where returning the argument would
    // only share its buffer. Null stays null instead of turning into an empty text.
    return text.isNull() ? QString() : QString(text.unicode(), text.size());
}

QStringList own(const QStringList& texts)
{
    QStringList owned;
    owned.reserve(texts.size());
    for (const QString& text : texts)
        owned.append(own(text));
    return owned;
}

} // namespace

Question::Question(QWidget* m, const QDomElement& element, unsigned int answerDuration, bool isTraining)
    : _id(0)
    , _viewId(0)
    , _interactorsVisible(true)
    , _isTrainingQuestion(isTraining)
    , _timetoanswer(int(answerDuration))
    , _answerTimeResult(0)
    , _correctAnswerResult(false)
    , _timeout(false)
{
    const EvaluationFile::QuestionRecord record = EvaluationFile::readQuestion(element, isTraining);
    _id = record.idValue();
    // Must be set before the answers are read: isStandard() looks at it to choose between a valid
    // answer and a script.
    _ansType = own(record.ansType);
    _timetoanswer = record.timeToAnswer(int(answerDuration));
    if (record.hasView) {
        _viewId = record.viewNumber();
        _interactorsVisible = record.interactorBarShown();
        _viewParameters = own(record.viewParameters());
        _graph = own(record.graph);
    }
    _interactorNames = own(record.interactors);
    _text = own(record.text);
    if (record.hasAnswers) {
        if (isStandard())
            _validAnswer = own(record.valid);
        else
            _script = own(record.script);
        _validAnswerExplanation = own(record.explanation);
        _answers = own(record.answers);
        // Only a standard question has an expected answer to look up in the list. The question is
        // still built after the message.
        if (isStandard() && !record.validAnswerListed()) {
            UserDialogs::critical(m, QStringLiteral("Error when reading XML file"),
                                  QStringLiteral("There is no valid answer for question id") + QString::number(_id));
        }
    }
}

bool Question::isStandard() const
{
    return _ansType == QLatin1String("Standard");
}

// Fills *code only on success; without a project, a stream or read access it returns false and
// leaves *code alone.
bool Question::readScript(kvo::KorvoProject* project, QString* code) const
{
    if (!project)
        return false;
    std::unique_ptr<QIODevice> device(
        project->fileStream(EvaluationConstants::PYTHON_PATH + _script, QIODevice::ReadOnly | QIODevice::Text));
    if (!device || !device->isReadable())
        return false;
    QTextStream stream(device.get());
    *code = stream.readAll();
    device->close();
    return true;
}

// A check script's verdict: right when what it printed ends with "correct".
void Question::takeVerdict(const QString& output)
{
    // A script question has no chosen text, so this fixed word stands in the answer column. Left
    // empty, it would be exported as NO_ANSWER.
    _answerResult = QStringLiteral("Python");
    _correctAnswerResult = output.trimmed().endsWith(QLatin1String("correct"), Qt::CaseInsensitive);
}

// Judges at once and returns the verdict. After a timeout the answer is dropped, and the empty
// text is exported as NO_ANSWER. When the script fails, verdict and text keep their earlier
// values: false and empty on a question not judged before.
bool Question::storeAnswer(unsigned int answerTime, kvo::Graph* g, kvo::KorvoProject* project, const QString& answer)
{
    _answerTimeResult = int(answerTime);
    if (_timeout) {
        _correctAnswerResult = false;
        _answerResult.clear();
        return _correctAnswerResult;
    }
    if (isStandard()) {
        _correctAnswerResult = answer == _validAnswer;
        _answerResult = answer;
        return _correctAnswerResult;
    }

    // A script that cannot be read fails like one that does not run.
    QString code;
    kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
    // The order matters: the script's text has to run before its "main" can be called on the
    // graph.
    if (!readScript(project, &code) || !python->runString(code, QString())) {
        qDebug("problem when reading python script");
    } else if (!python->runGraphScript(QStringLiteral("__main__"), QStringLiteral("main"), g, QString())) {
        qDebug("problem when executing python script");
    } else {
        takeVerdict(python->getStandardOutput());
    }
    return _correctAnswerResult;
}

void Question::storeAnswerInBackground(unsigned int answerTime, kvo::Graph* g, kvo::KorvoProject* project,
                                       const QString& answer, const std::function<void()>& judged)
{
    QString code;
    // These cases need no queue or cannot use it, so judged() runs before this method returns.
    // readScript() comes last, so the file is read only when a script is really to be queued.
    if (isStandard() || _timeout || !g || !readScript(project, &code)) {
        storeAnswer(answerTime, g, project, answer);
        judged();
        return;
    }
    _answerTimeResult = int(answerTime);
    // The callback holds a plain pointer to this question. The weak reference tells it whether the
    // question still exists; if not, nothing is stored and judged() is not called.
    const std::weak_ptr<char> alive = _alive;
    kvo::PythonInterpreter::getInstance()->queueGraphCheck(
        code, QStringLiteral("main"), g, [this, alive, judged](const kvo::PythonInterpreter::Outcome& outcome) {
            if (alive.expired())
                return;
            if (!outcome.codeRan) {
                qDebug("problem when reading python script");
            } else if (!outcome.ok) {
                qDebug("problem when executing python script");
            } else {
                takeVerdict(outcome.out);
            }
            judged();
        });
}

void Question::restoreAnswer(int answerTime, bool correct, const QString& answer)
{
    // The results hold the time left, the field holds the time used. With 60 allowed and 48 in the
    // file, 12 is stored, and exportAnswer() gives 48 again.
    _answerTimeResult = _timetoanswer - answerTime;
    _correctAnswerResult = correct;
    _answerResult = answer == ResultsText::NO_ANSWER ? QString() : answer;
}

QString Question::exportAnswer() const
{
    return ResultsText::line(_id, _timetoanswer - _answerTimeResult, _correctAnswerResult, _answerResult);
}
