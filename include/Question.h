#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDomElement;
class QWidget;

namespace kvo {
class Graph;
class KorvoProject;
} // namespace kvo

// One question element of an evaluation file, with the participant's answer once it is stored.
class Question {
public:
    // m is the window over which a loading warning is shown. answerDuration is the evaluation's
    // default limit (-1, no limit, arrives as UINT_MAX and is kept as -1).
    Question(QWidget* m, const QDomElement& element, unsigned int answerDuration, bool isTraining);

    unsigned int getId() const { return _id; }
    unsigned int viewId() const { return _viewId; }
    bool interactorVisible() const { return _interactorsVisible; }
    const QStringList& getInteractorNames() const { return _interactorNames; }
    const QString& text() const { return _text; }
    const QString& validAnswer() const { return _validAnswer; }
    const QString& validAnswerExplanation() const { return _validAnswerExplanation; }
    const QStringList& getAnswers() const { return _answers; }
    int TimeToAnswer() const { return _timetoanswer; }
    bool isTraining() const { return _isTrainingQuestion; }
    const QString& getScript() const { return _script; }
    const QStringList& getViewParameters() const { return _viewParameters; }
    const QString& getGraph() const { return _graph; }

    bool isStandard() const;

    void setTimeout(bool timeout) { _timeout = timeout; }
    // The answer a resumed run recorded for this question: exportAnswer() gives that line again.
    void restoreAnswer(int answerTime, bool correct, const QString& answer);
    bool isTimeout() const { return _timeout; }

    // Judges and records the answer. answerTime is the remaining time in seconds; g the graph of
    // the question's view; answer the chosen answer's text (empty for a script question).
    bool storeAnswer(unsigned int answerTime, kvo::Graph* g, kvo::KorvoProject* project, const QString& answer);
    // As storeAnswer(), but a check script judges the answer in the background, on g as it is
    // now, while g may return to its restore point: judged is called once the answer is judged
    // (at once when no script runs). What the script changes is not shown.
    void storeAnswerInBackground(unsigned int answerTime, kvo::Graph* g, kvo::KorvoProject* project,
                                 const QString& answer, const std::function<void()>& judged);

    // "id;answer time;true|false;answer", without line end.
    QString exportAnswer() const;

    // Reads the check script "/python/" + getScript() of project into code; false when the file
    // cannot be opened.
    bool readScript(kvo::KorvoProject* project, QString* code) const;

private:
    void takeVerdict(const QString& output);

    unsigned int _id;
    unsigned int _viewId;
    bool _interactorsVisible;
    bool _isTrainingQuestion;
    QStringList _interactorNames;
    QString _text;
    QString _ansType;
    QString _script;
    QString _graph;
    QString _validAnswer;
    QString _validAnswerExplanation;
    QStringList _answers;
    QStringList _viewParameters;
    int _timetoanswer;
    int _answerTimeResult;
    bool _correctAnswerResult;
    bool _timeout;
    QString _answerResult;
    // A check still running when the question goes finds it gone.
    std::shared_ptr<char> _alive = std::make_shared<char>();
};
