/*
 * Loads an evaluation from its XML file, hands out its questions one by one, takes the answers and
 * exports them as text. _questions keeps the groups in file order, while _randomizedQuestions
 * holds the order shown, with the training questions as entry 0; both point to the same Question
 * objects. The constructor validates, reads and shuffles. After that setOrder() or resume() may
 * replace the order, but setOrder() only before the first getNextQuestion(). storeAnswer() applies
 * to the question handed out last.
 */
#include "Evaluation.h"

#include "AnswerButtons.h"
#include "EvaluationFile.h"
#include "Question.h"
#include "ResultsText.h"
#include "SafeXml.h"
#include "UserDialogs.h"

#include <KorvoProject.h>
#include <PythonInterpreter.h>
#include <View.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFont>
#include <QRadioButton>
#include <QSourceLocation>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

// Swaps each element with one at or before its own place. For three questions the draws have 2 and
// then 3 outcomes, six paths for the six possible orders. The numbers come from rand(), so the
// order follows the program's seed.
void shuffle(std::vector<Question*>& group)
{
    for (std::size_t i = 1; i < group.size(); ++i) {
        const std::size_t j = std::size_t(rand()) % (i + 1);
        std::swap(group[i], group[j]);
    }
}

} // namespace

Evaluation::Evaluation(QFile& xmlFile, QWidget* m, const QString& entry)
    : QAbstractMessageHandler(m)
    , _mainWindow(m)
    , _documentUri(QUrl::fromLocalFile(xmlFile.fileName()))
    , _entry(entry.isEmpty() ? xmlFile.fileName() : entry)
    , _currentQuestion(nullptr)
    , _nextQuestionsVectorId(0)
    , _nextQuestionId(0)
    , _numberOfQuestionsAnswered(0)
    , _totalNumberOfQuestions(0)
    , _breakEvery(-1)
    , _breakTime(-1)
    , _answerDuration(-1)
    , _trainingQuestionsNumber(0)
    , _showTimeLabel(false)
    , _isValid(false)
{
    // This object is the message handler, so handleMessage() can be called while the constructor
    // is still running.
    const EvaluationFile::Schema schema(this);
    if (!schema.isLoaded())
        exit(1);

    if (!xmlFile.open(QIODevice::ReadOnly)) {
        showRefusal(tr("The file cannot be opened: %1").arg(xmlFile.errorString()), 0, 0);
        // The object exists but stays invalid, with no questions in it.
        return;
    }
    const QByteArray document = xmlFile.readAll();
    xmlFile.close();
    SafeXml::Refusal refusal;
    // Only a refusal is shown here. The validator reports an invalid document through
    // handleMessage() itself, so a second message would repeat it.
    switch (schema.validate(document, _documentUri, this, &refusal)) {
    case EvaluationFile::Schema::Valid:
        _isValid = loadXML(xmlFile);
        break;
    case EvaluationFile::Schema::Refused:
        showRefusal(refusal.reason, refusal.line, refusal.column);
        break;
    case EvaluationFile::Schema::Invalid:
    case EvaluationFile::Schema::Unusable:
        break;
    }
}

Evaluation::~Evaluation()
{
    // Deletes through this list alone: it has the training questions, which _questions lacks, and
    // the others would be deleted twice if both lists were walked. This relies on setOrder() and
    // resume() only rearranging the questions, without losing or repeating one.
    for (const std::vector<Question*>& entry : qAsConst(_randomizedQuestions)) {
        for (Question* question : entry)
            delete question;
    }
}

// The box shows rich text and the description goes in unescaped, so a caller with plain text must
// escape it first, as showRefusal() does.
void Evaluation::handleMessage(QtMsgType type, const QString& description, const QUrl& identifier,
                               const QSourceLocation& sourceLocation)
{
    Q_UNUSED(type); // a warning is shown like an error
    Q_UNUSED(identifier);
    // The words around the description stay as they always were, in English; the description
    // comes from the schema engine (the toolkit's catalogue) or the XML reader, in the interface
    // language.
    QString where = locationName(sourceLocation.uri()).toHtmlEscaped();
    // A line or column of zero means that the position is unknown, and it is left out.
    if (sourceLocation.line() > 0) {
        where += QStringLiteral(", line ") + QString::number(sourceLocation.line());
        if (sourceLocation.column() > 0)
            where += QStringLiteral(", column ") + QString::number(sourceLocation.column());
    }
    const QString text = QStringLiteral("Problem with ") + where + QStringLiteral(":\n ") + description;
    // The perspective's title, as on its main window.
    UserDialogs::message(QMessageBox::Critical, nullptr,
                         QCoreApplication::translate("EvaluationPerspectiveMainWindowData", "Evaluation"), text,
                         QMessageBox::Ok, QMessageBox::NoButton, Qt::RichText);
}

QString Evaluation::locationName(const QUrl& uri) const
{
    // For the evaluation itself the message names the entry given to the constructor, which may
    // differ from the path of the file being read.
    if (uri == _documentUri)
        return _entry;
    return uri.isLocalFile() ? uri.toLocalFile() : uri.toString();
}

void Evaluation::showRefusal(const QString& reason, qint64 line, qint64 column)
{
    handleMessage(QtFatalMsg, reason.toHtmlEscaped(), QUrl(), QSourceLocation(_documentUri, int(line), int(column)));
}

bool Evaluation::loadXML(QFile& xmlFile)
{
    // Opened a second time, since the constructor closed the file after validation; the contents
    // are therefore parsed and checked afresh.
    if (!xmlFile.open(QIODevice::ReadOnly)) {
        UserDialogs::critical(_mainWindow, QStringLiteral("Error when reading evaluation xml file"),
                              QStringLiteral("Cannot read the evaluation XML file. Exiting..."));
        exit(1);
    }
    EvaluationFile::Contents contents;
    SafeXml::Refusal refusal;
    const bool read = EvaluationFile::read(xmlFile.readAll(), &contents, &refusal);
    xmlFile.close();
    if (!read) {
        // The file changed since it was validated.
        showRefusal(refusal.reason, refusal.line, refusal.column);
        return false;
    }

    const EvaluationFile::Configuration& configuration = contents.configuration;
    _breakEvery = configuration.breakEvery;
    _breakTime = configuration.breakTime;
    _answerDuration = configuration.answerDuration;
    _showTimeLabel = configuration.showRemainingQuestionTime;

    std::vector<Question*> training;
    for (const EvaluationFile::QuestionRecord& record : qAsConst(contents.training))
        training.push_back(new Question(_mainWindow, record.element, unsigned(record.answerDuration), true));
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(contents.groups)) {
        _questions.append(QVector<Question*>());
        _randomizedQuestions.append(std::vector<Question*>());
        for (const EvaluationFile::QuestionRecord& record : group) {
            Question* question = new Question(_mainWindow, record.element, unsigned(record.answerDuration), false);
            _questions.last().append(question);
            _randomizedQuestions.last().push_back(question);
            // Training questions are not counted here; haveNextQuestion() adds their number
            // separately.
            ++_totalNumberOfQuestions;
        }
    }
    _trainingQuestionsNumber = unsigned(training.size());
    // The shuffle runs before the training questions are put in front, so these keep their file
    // order. After the prepend, group g of _questions is entry g + 1 of _randomizedQuestions.
    for (std::vector<Question*>& group : _randomizedQuestions)
        shuffle(group);
    _randomizedQuestions.prepend(training);
    return true;
}

// Gives the ids in file order, untouched by the shuffle, so a design can be verified against the
// file itself.
QVector<QVector<unsigned int> > Evaluation::questionGroups() const
{
    QVector<QVector<unsigned int> > groups;
    for (const QVector<Question*>& group : _questions) {
        groups.append(QVector<unsigned int>());
        for (const Question* question : group)
            groups.last().append(question->getId());
    }
    return groups;
}

// Group numbers count from 1 and must name each group once. An empty questions list keeps the
// drawn order inside the groups. The new order is built aside and assigned at the end, so a
// refused one changes nothing.
bool Evaluation::setOrder(const QVector<int>& groups, const QVector<QVector<unsigned int> >& questions)
{
    if (_numberOfQuestionsAnswered != 0 || _randomizedQuestions.isEmpty()) {
        qWarning("Evaluation::setOrder: the run has begun or nothing was read");
        return false;
    }
    const int count = _questions.size();
    if (groups.size() != count || (!questions.isEmpty() && questions.size() != count)) {
        qWarning("Evaluation::setOrder: the order does not hold every group once");
        return false;
    }
    QVector<std::vector<Question*> > ordered;
    ordered.append(_randomizedQuestions.first());
    QVector<bool> used(count, false);
    for (int i = 0; i < count; ++i) {
        // For groups {2, 1} the first pass gives g = 1, which is entry 2 of _randomizedQuestions
        // because entry 0 is training.
        const int g = groups.at(i) - 1;
        if (g < 0 || g >= count || used.at(g)) {
            qWarning("Evaluation::setOrder: the order does not hold every group once");
            return false;
        }
        used[g] = true;
        if (questions.isEmpty()) {
            ordered.append(_randomizedQuestions.at(g + 1));
            continue;
        }
        // By id, each question of the group once (ids may repeat: the first unused one is taken).
        QVector<Question*> left = _questions.at(g);
        std::vector<Question*> entry;
        // The id lists follow the new order: list i belongs to the group named at position i, not
        // to group i of the file.
        for (unsigned int id : questions.at(i)) {
            const auto it = std::find_if(left.begin(), left.end(), [id](const Question* q) { return q && q->getId() == id; });
            if (it == left.end()) {
                qWarning("Evaluation::setOrder: the questions of a group do not match the file");
                return false;
            }
            entry.push_back(*it);
            *it = nullptr;
        }
        // Fewer ids than questions would drop a question from the run, and also from the list
        // through which the destructor deletes.
        if (int(entry.size()) != left.size()) {
            qWarning("Evaluation::setOrder: the questions of a group do not match the file");
            return false;
        }
        ordered.append(entry);
    }
    _randomizedQuestions = ordered;
    return true;
}

bool Evaluation::haveNextQuestion() const
{
    return _numberOfQuestionsAnswered < _trainingQuestionsNumber + _totalNumberOfQuestions;
}

// Moves the pair on to the next existing question and returns false when none is left. The index
// may stand one past the end: with two questions in entry 0, position (0, 2) becomes (1, 0).
bool Evaluation::nextPosition(unsigned int* group, unsigned int* index) const
{
    // Empty groups are passed over.
    while (*group < unsigned(_randomizedQuestions.size()) && *index >= _randomizedQuestions.at(int(*group)).size()) {
        *index = 0;
        ++*group;
    }
    return *group < unsigned(_randomizedQuestions.size());
}

Question* Evaluation::peekNextQuestion() const
{
    // Works on copies, so looking ahead does not move the run.
    unsigned int group = _nextQuestionsVectorId, index = _nextQuestionId;
    return nextPosition(&group, &index) ? _randomizedQuestions.at(int(group)).at(index) : nullptr;
}

Question* Evaluation::getNextQuestion()
{
    if (!nextPosition(&_nextQuestionsVectorId, &_nextQuestionId)) {
        qWarning("Evaluation::getNextQuestion: no question left");
        return nullptr;
    }
    _currentQuestion = _randomizedQuestions.at(int(_nextQuestionsVectorId)).at(_nextQuestionId);
    ++_nextQuestionId;
    // Counts the question when it is handed out, not when its answer is stored. From the first one
    // on, setOrder() refuses.
    ++_numberOfQuestionsAnswered;
    return _currentQuestion;
}

// Each path either calls judged once, if it is set, or passes it on to the question, so a caller
// waiting for it is not left hanging when there is no current question.
void Evaluation::storeAnswer(unsigned int time, QList<QRadioButton*> radiobuttons, kvo::KorvoProject* p, kvo::View* v,
                             const std::function<void()>& judged)
{
    if (!_currentQuestion) {
        qWarning("Evaluation::storeAnswer: no question was handed out");
        if (judged)
            judged();
        return;
    }
    QString answer;
    QRadioButton* validButton = nullptr;
    // One pass finds both the checked answer and the button of the valid one. With nothing checked
    // the answer stays empty.
    for (QRadioButton* button : qAsConst(radiobuttons)) {
        const QString text = AnswerButtons::answerOf(button);
        if (button->isChecked())
            answer = text;
        if (text == _currentQuestion->validAnswer())
            validButton = button;
    }

    if (!_currentQuestion->isTraining()) {
        kvo::Graph* graph = v ? v->graph() : nullptr;
        // A question that is not standard has no chosen button to record, so an empty answer is
        // passed with the graph.
        const QString given = _currentQuestion->isStandard() ? answer : QString();
        if (judged)
            _currentQuestion->storeAnswerInBackground(time, graph, p, given, judged);
        else
            _currentQuestion->storeAnswer(time, graph, p, given);
        return;
    }

    // Training answers are not stored. The participant is shown the solution instead: the valid
    // button in bold, or the effect of the check script on the graph.
    if (_currentQuestion->isStandard()) {
        if (validButton) {
            QFont font = validButton->font();
            font.setWeight(75);
            validButton->setFont(font);
        }
    } else {
        // Run the check script where the participant sees what it does to the graph.
        kvo::PythonInterpreter* python = kvo::PythonInterpreter::getInstance();
        python->setOutputEnabled(true);
        QString code;
        // The script text is run first so that its main function exists in __main__, where
        // runGraphScript() then looks it up. A failure is only logged, and the view is redrawn and
        // the explanation shown all the same.
        if (!_currentQuestion->readScript(p, &code) || !python->runString(code, QString())) {
            qDebug("problem when executing python script");
        } else if (!python->runGraphScript(QStringLiteral("__main__"), QStringLiteral("main"),
                                           v ? v->graph() : nullptr, QString())) {
            qDebug().noquote().nospace() << "problem when reading python script: " << python->getStandardOutput();
            qDebug().noquote().nospace() << "problem when reading python script: " << python->getStandardErrorOutput();
        }
        if (v)
            v->draw();
    }
    UserDialogs::information(_mainWindow, tr("Explanation"), _currentQuestion->validAnswerExplanation());
    if (judged)
        judged();
}

QString Evaluation::exportAnswers() const
{
    // The order as shown; the lines in file order.
    QList<unsigned int> order;
    // Starts at 1 to leave out the training questions in entry 0.
    for (int entry = 1; entry < _randomizedQuestions.size(); ++entry) {
        for (const Question* question : _randomizedQuestions.at(entry))
            order.append(question->getId());
    }
    QStringList lines;
    for (const QVector<Question*>& group : _questions) {
        for (const Question* question : group)
            lines.append(question->exportAnswer());
    }
    return ResultsText::text(order, lines);
}

// Checks the whole record before changing anything, so a false return leaves the run as it was. It
// expects an evaluation from which no question has been handed out, because the replay at the end
// goes on from the current position.
bool Evaluation::resume(const QString& orderLine, const QList<unsigned int>& answered, const QStringList& lines, QString* error)
{
    ResultsText::Contents recorded;
    int errorLine = 0;
    // Puts the recorded pieces together in the layout of a results text, so that
    // ResultsText::parse() does the checking of the format.
    if (!ResultsText::parse(orderLine + QLatin1Char('\n') + ResultsText::HEADER + QLatin1Char('\n') + lines.join(QLatin1Char('\n'))
                                + (lines.isEmpty() ? QString() : QStringLiteral("\n")),
                            &recorded, &errorLine, error))
        return false;
    // The drawn order, group by group, as it was.
    QVector<std::vector<Question*>> order = _randomizedQuestions;
    // Runs on across the groups: with sizes 2 and 3, the first takes recorded ids 0 and 1 and the
    // second 2 to 4. Ids are matched only inside the group at that position, so the groups must
    // already stand in the recorded order.
    int at = 0;
    for (int entry = 1; entry < order.size(); ++entry) {
        std::vector<Question*>& group = order[entry];
        std::vector<Question*> placed;
        for (std::size_t k = 0; k < group.size(); ++k, ++at) {
            // When the record is too short the id becomes 0. Should a question have that id, the
            // count after the loop still refuses the record.
            const unsigned int id = at < recorded.order.size() ? recorded.order.at(at) : 0;
            const auto found = std::find_if(group.begin(), group.end(), [id](Question* q) { return q && q->getId() == id; });
            if (found == group.end()) {
                *error = QStringLiteral("the recorded order does not fit the study's questions");
                return false;
            }
            placed.push_back(*found);
            *found = nullptr;
        }
        group = placed;
    }
    // Catches ids left over after every group is filled.
    if (at != recorded.order.size()) {
        *error = QStringLiteral("the recorded order does not fit the study's questions");
        return false;
    }
    // The questions answered, handed out again in the same order.
    std::vector<Question*> sequence;
    // Training comes first, as in the run itself, so answered must list the training questions
    // too.
    for (const std::vector<Question*>& entry : qAsConst(order))
        sequence.insert(sequence.end(), entry.begin(), entry.end());
    if (answered.size() > int(sequence.size())) {
        *error = QStringLiteral("more answers were recorded than the study has questions");
        return false;
    }
    int line = 0;
    for (int k = 0; k < answered.size(); ++k) {
        Question* question = sequence[std::size_t(k)];
        if (question->getId() != answered.at(k)) {
            *error = QStringLiteral("answer %1 was given to question %2, which the study does not have there").arg(k + 1).arg(answered.at(k));
            return false;
        }
        if (!question->isTraining()) {
            if (line >= recorded.lines.size() || recorded.lines.at(line).question != question->getId()) {
                *error = QStringLiteral("the answer to question %1 is missing").arg(question->getId());
                return false;
            }
            ++line;
        }
    }
    // Every check has passed, and from here on nothing can fail.
    _randomizedQuestions = order;
    line = 0;
    for (int k = 0; k < answered.size(); ++k) {
        // Replaying through getNextQuestion() moves the position and the count along, so the run
        // continues with the first unanswered question.
        Question* question = getNextQuestion();
        if (!question->isTraining()) {
            const ResultsText::Line& given = recorded.lines.at(line++);
            question->restoreAnswer(given.time, given.correct, given.answer);
        }
    }
    return true;
}
