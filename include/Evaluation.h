#pragma once

#include <functional>

#include <QAbstractMessageHandler>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVector>

#include <vector>

class QFile;
class QRadioButton;
class QWidget;
class Question;

namespace kvo {
class KorvoProject;
class View;
} // namespace kvo

// One study loaded from an evaluation file: validated against the embedded schema, read, and its
// presentation order drawn (training questions first, then every group shuffled). Owns its
// questions.
class Evaluation : public QAbstractMessageHandler {
    Q_OBJECT
public:
    // xmlFile: an unopened file on the evaluation file; m: the main window (object parent and
    // parent of the boxes shown while reading and during training); entry: the file's name in
    // the messages, the study's own entry ("/evaluation.xml") rather than the private working
    // folder it was unpacked to (by default the file's path).
    Evaluation(QFile& xmlFile, QWidget* m, const QString& entry = QString());
    ~Evaluation() override;

    bool isValid() const { return _isValid; }

    void setCandidateName(const QString& name) { _candidateName = name; }
    const QString& getCandidateName() const { return _candidateName; }

    unsigned int breakEvery() const { return unsigned(_breakEvery); }
    unsigned int breakTime() const { return unsigned(_breakTime); }
    unsigned int trainingQuestionsNumber() const { return _trainingQuestionsNumber; }
    bool showTimeLabel() const { return _showTimeLabel; }

    // The question ids of each group, in file order.
    QVector<QVector<unsigned int> > questionGroups() const;
    // Replaces the drawn order with a designed one: groups are group numbers (1 = the file's
    // first) in presentation order; questions, when not empty, the question ids of each entry of
    // groups in presentation order (otherwise each group keeps its drawn order). Only before the
    // first question is handed out; false, order unchanged, when the order does not fit.
    bool setOrder(const QVector<int>& groups, const QVector<QVector<unsigned int> >& questions);

    bool haveNextQuestion() const;
    // The next question in presentation order; null (with a warning) when none is left.
    Question* getNextQuestion();
    // What getNextQuestion() would hand out now, without handing it out; null when none is left.
    Question* peekNextQuestion() const;
    unsigned int numberOfQuestionsAnswered() const { return _numberOfQuestionsAnswered; }

    // Records the answer to the question last handed out. time: remaining seconds; radiobuttons:
    // its answer buttons in display order; p: the open project; v: the view showing it. With
    // judged, an evaluation question's check script runs in the background (see
    // Question::storeAnswerInBackground) and judged is called once the answer is judged; it is
    // called at once for every other question.
    void storeAnswer(unsigned int time, QList<QRadioButton*> radiobuttons, kvo::KorvoProject* p, kvo::View* v,
                     const std::function<void()>& judged = nullptr);

    // The participant's results file content.
    QString exportAnswers() const;

    // Continues an interrupted run: the groups take the order of orderLine (the results text's
    // first line), and the questions answered (in run order, training included) are handed out
    // again with their recorded answers. False, changing nothing that matters, when the journal
    // does not fit this study.
    bool resume(const QString& orderLine, const QList<unsigned int>& answered, const QStringList& lines, QString* error);

protected:
    void handleMessage(QtMsgType type, const QString& description, const QUrl& identifier,
                       const QSourceLocation& sourceLocation) override;

private:
    friend class EvaluationTest;

    // Reads the validated file; false (evaluation left invalid) when it is refused on reading.
    bool loadXML(QFile& xmlFile);
    void showRefusal(const QString& reason, qint64 line, qint64 column);
    // Moves group and index past empty groups to the next question; false when none is left.
    bool nextPosition(unsigned int* group, unsigned int* index) const;
    // Where a message points: the entry for the evaluation file, else the location as it is.
    QString locationName(const QUrl& uri) const;

    QWidget* _mainWindow;
    QUrl _documentUri;
    QString _entry;
    QVector<QVector<Question*> > _questions;
    QVector<std::vector<Question*> > _randomizedQuestions;
    Question* _currentQuestion;
    unsigned int _nextQuestionsVectorId;
    unsigned int _nextQuestionId;
    unsigned int _numberOfQuestionsAnswered;
    unsigned int _totalNumberOfQuestions;
    QString _candidateName;
    int _breakEvery;
    int _breakTime;
    int _answerDuration;
    unsigned int _trainingQuestionsNumber;
    bool _showTimeLabel;
    bool _isValid;
};
