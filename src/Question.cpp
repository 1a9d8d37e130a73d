#include "Question.h"

#include "EvaluationConstants.h"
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

const QString STANDARD = QStringLiteral("Standard");

} // namespace

Question::Question(QWidget* m, const QDomElement& element, unsigned int answerDuration, bool isTraining)
    : _id(unsigned(element.attribute(QStringLiteral("id")).toInt()))
    , _viewId(0)
    , _interactorsVisible(true)
    , _isTrainingQuestion(isTraining)
    , _ansType(element.attribute(QStringLiteral("anstype")))
    , _timetoanswer(int(answerDuration))
    , _answerTimeResult(0)
    , _correctAnswerResult(false)
    , _timeout(false)
{
    // Integers of the file are 32-bit signed decimals; anything else reads as 0.
    const QString duration = element.attribute(QStringLiteral("duration"));
    if (!duration.isEmpty())
        _timetoanswer = duration.toInt();

    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("view")) {
            _viewId = unsigned(child.attribute(QStringLiteral("kvoxid")).toInt());
            _interactorsVisible = child.attribute(QStringLiteral("interactorVisible")) == QLatin1String("true");
            _viewParameters = child.attribute(QStringLiteral("parameters")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            _graph = child.attribute(QStringLiteral("graph"));
            for (QDomElement interactor = child.firstChildElement(); !interactor.isNull();
                 interactor = interactor.nextSiblingElement()) {
                if (interactor.tagName() == QLatin1String("interactor"))
                    _interactorNames.append(interactor.text());
            }
        }
        if (tag == QLatin1String("text"))
            _text = child.text();
        if (tag == QLatin1String("answers")) {
            if (isStandard())
                _validAnswer = child.attribute(QStringLiteral("valid"));
            else
                _script = child.attribute(QStringLiteral("script"));
            for (QDomElement item = child.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
                if (item.tagName() == QLatin1String("validanswerexplanation"))
                    _validAnswerExplanation = item.text();
                else if (item.tagName() == QLatin1String("answer"))
                    _answers.append(item.text());
            }
            if (isStandard() && !_answers.contains(_validAnswer)) {
                UserDialogs::critical(m, QStringLiteral("Error when reading XML file"),
                                      QStringLiteral("There is no valid answer for question id") + QString::number(_id));
            }
        }
    }
}

bool Question::isStandard() const
{
    return _ansType == STANDARD;
}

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
    if (!readScript(project, &code) || !python->runString(code, QString())) {
        qDebug("problem when reading python script");
    } else if (!python->runGraphScript(QStringLiteral("__main__"), QStringLiteral("main"), g, QString())) {
        qDebug("problem when executing python script");
    } else {
        const QString output = python->getStandardOutput().trimmed();
        _answerResult = QStringLiteral("Python");
        _correctAnswerResult = output.endsWith(QLatin1String("correct"), Qt::CaseInsensitive);
    }
    return _correctAnswerResult;
}

QString Question::exportAnswer() const
{
    return ResultsText::line(_id, _timetoanswer - _answerTimeResult, _correctAnswerResult, _answerResult);
}
