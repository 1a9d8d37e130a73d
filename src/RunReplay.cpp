/*
 * Plays back the recorded interaction log of one participant on the study's own views. create
 * loads the log and the evaluation file, builds the widgets and seeks to the first record. Every
 * movement, by button, slider or play timer, goes through seek, which finds the question in force
 * at a record, shows it if needed, and applies the last selection and camera up to that point.
 * Because seek rebuilds the state from the question's start, going back works like going forward.
 * A shown question holds a pushed graph state that leaveQuestion pops, so the two must stay
 * paired.
 */
#include "RunReplay.h"

#include "Graph.h"
#include "KorvoProject.h"
#include "NodeLinkDiagram.h"
#include "Property.h"
#include "View.h"

#include <QComboBox>
#include <QFile>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Sets only how often tick looks at the clock. Replay time comes from _playClock, so late ticks do
// not slow the replay down.
const int TickMs = 15;

QString typeOf(const QJsonObject& record)
{
    return record.value(QStringLiteral("type")).toString();
}

double timeOf(const QJsonObject& record)
{
    return record.value(QStringLiteral("t")).toDouble();
}

void applyCamera(kvo::View* view, const QJsonObject& record)
{
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(view);
    const QJsonObject camera = record.value(QStringLiteral("camera")).toObject();
    // A view of another type, or a record without a camera, leaves the current camera as it is.
    if (!diagram || camera.isEmpty())
        return;
    diagram->setCamera(QPointF(camera.value(QStringLiteral("x")).toDouble(), camera.value(QStringLiteral("y")).toDouble()),
                       camera.value(QStringLiteral("zoom")).toDouble());
}

void applySelection(kvo::Graph* graph, const QJsonObject& record)
{
    if (!graph)
        return;
    const QJsonArray nodes = record.value(QStringLiteral("nodes")).toArray();
    const QJsonArray edges = record.value(QStringLiteral("edges")).toArray();
    auto* selection = dynamic_cast<kvo::BooleanProperty*>(graph->getProperty("selection"));
    // With no boolean selection property and nothing to select, there is nothing to clear or set,
    // so the graph is left untouched.
    if (!selection && nodes.isEmpty() && edges.isEmpty())
        return;
    selection = graph->getProperty<kvo::BooleanProperty>("selection");
    if (!selection)
        return;
    // Observers are held over the clearing and the setting, so they are not told of each of these
    // changes in turn. No return may be added between here and unholdObservers.
    graph->holdObservers();
    for (const kvo::node n : graph->nodes())
        selection->setNodeValue(n, false);
    for (const kvo::edge e : graph->edges())
        selection->setEdgeValue(e, false);
    for (const QJsonValue id : nodes) {
        const kvo::node n(unsigned(id.toDouble()));
        // The ids come from the log, so one that the graph does not hold is skipped.
        if (graph->isElement(n))
            selection->setNodeValue(n, true);
    }
    for (const QJsonValue id : edges) {
        const kvo::edge e(unsigned(id.toDouble()));
        if (graph->isElement(e))
            selection->setEdgeValue(e, true);
    }
    graph->unholdObservers();
}

} // namespace

RunReplay* RunReplay::create(kvo::KorvoProject* project, const QString& userName, QString* error, QWidget* parent)
{
    auto* replay = new RunReplay(project, parent);
    // load comes before buildUi because the slider's range needs the record count and seek needs
    // the questions. On failure the half-built widget is deleted, and error tells the caller why.
    if (!replay->load(userName, error)) {
        delete replay;
        return nullptr;
    }
    replay->buildUi();
    replay->seek(0);
    return replay;
}

RunReplay::RunReplay(kvo::KorvoProject* project, QWidget* parent)
    : QWidget(parent), _project(project)
{
    _playTimer.setInterval(TickMs);
    connect(&_playTimer, &QTimer::timeout, this, &RunReplay::tick);
}

RunReplay::~RunReplay()
{
    // The pushed state has to be popped while the view and its graph still exist, so this precedes
    // both deletions.
    leaveQuestion();
    // Views before graphs: a view may still show one.
    qDeleteAll(StudyLoading::heldViews(_views));
    qDeleteAll(StudyLoading::heldGraphs(_graphs, _views));
}

bool RunReplay::load(const QString& userName, QString* error)
{
    const QString logPath = InteractionLogFile::logPath(userName);
    QFile logFile(_project->toAbsolutePath(logPath));
    if (!logFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 has no interaction log (%2)").arg(userName, logPath);
        return false;
    }
    // read puts its own reason into error; the path is then set in front of it.
    if (!InteractionLogFile::read(logFile.readAll(), &_log, error)) {
        *error = logPath + QStringLiteral(": ") + *error;
        return false;
    }
    // An empty log is refused here, because seek, play and the slider rely on a record 0 and a
    // last index of at least 0.
    if (_log.records.isEmpty()) {
        *error = logPath + QStringLiteral(": no record");
        return false;
    }
    QFile evaluationFile(_project->toAbsolutePath(QStringLiteral("/evaluation.xml")));
    SafeXml::Refusal refusal;
    if (!evaluationFile.open(QIODevice::ReadOnly) || !EvaluationFile::read(evaluationFile.readAll(), &_contents, &refusal)) {
        *error = QStringLiteral("/evaluation.xml cannot be read");
        return false;
    }
    // Training and group questions go into one table keyed by id, since a log record names its
    // question by id alone.
    for (const EvaluationFile::QuestionRecord& question : qAsConst(_contents.training))
        _questions.insert(question.idValue(), question);
    for (const QList<EvaluationFile::QuestionRecord>& group : qAsConst(_contents.groups)) {
        for (const EvaluationFile::QuestionRecord& question : group)
            _questions.insert(question.idValue(), question);
    }
    return true;
}

void RunReplay::buildUi()
{
    auto* layout = new QVBoxLayout(this);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("replayTitle"));
    layout->addWidget(_title);
    _viewLayout = new QVBoxLayout;
    layout->addLayout(_viewLayout, 1);
    StudyLoading::loadGraphs(_project, _graphs, this);
    StudyLoading::loadViews(_project, _graphs, _views, this);

    auto* panel = new QHBoxLayout;
    auto* questionBox = new QVBoxLayout;
    _questionText = new QLabel(this);
    _questionText->setObjectName(QStringLiteral("replayQuestion"));
    _questionText->setWordWrap(true);
    questionBox->addWidget(_questionText);
    _answerLayout = new QVBoxLayout;
    questionBox->addLayout(_answerLayout);
    panel->addLayout(questionBox, 1);
    _status = new QLabel(this);
    _status->setObjectName(QStringLiteral("replayStatus"));
    panel->addWidget(_status);
    layout->addLayout(panel);

    auto* controls = new QHBoxLayout;
    auto button = [this, controls](const QString& name, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(tip);
        controls->addWidget(b);
        return b;
    };
    connect(button(QStringLiteral("previousQuestion"), QStringLiteral("|◀"), tr("Previous question")),
            &QToolButton::clicked, this, &RunReplay::previousQuestion);
    connect(button(QStringLiteral("stepBack"), QStringLiteral("◀"), tr("Previous event")), &QToolButton::clicked,
            this, &RunReplay::stepBack);
    _playButton = button(QStringLiteral("play"), tr("Play"), tr("Play or pause"));
    connect(_playButton, &QToolButton::clicked, this, [this] { isPlaying() ? pause() : play(); });
    connect(button(QStringLiteral("stepForward"), QStringLiteral("▶"), tr("Next event")), &QToolButton::clicked,
            this, &RunReplay::stepForward);
    connect(button(QStringLiteral("nextQuestion"), QStringLiteral("▶|"), tr("Next question")), &QToolButton::clicked,
            this, &RunReplay::nextQuestion);
    _speedBox = new QComboBox(this);
    _speedBox->setObjectName(QStringLiteral("speed"));
    for (double speed : {1.0, 2.0, 4.0, 10.0})
        _speedBox->addItem(QStringLiteral("%1×").arg(speed), speed);
    // activated fires only on a choice by the user, so setSpeed can change the box's index without
    // being called back.
    connect(_speedBox, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { setSpeed(_speedBox->itemData(index).toDouble()); });
    controls->addWidget(_speedBox);
    _timeline = new QSlider(Qt::Horizontal, this);
    _timeline->setObjectName(QStringLiteral("timeline"));
    _timeline->setRange(0, recordCount() - 1);
    // updatePanel moves the slider after _position is set, so value equals _position then and the
    // check stops seek from calling itself through the slider.
    connect(_timeline, &QSlider::valueChanged, this, [this](int value) {
        if (value != _position)
            seek(value);
    });
    controls->addWidget(_timeline, 1);
    layout->addLayout(controls);
}

int RunReplay::questionStart(int index) const
{
    // Walks back to the question_shown record that governs index, or gives -1 between questions. A
    // question_hidden at index itself still belongs to its question: shown at 4 and hidden at 9,
    // index 9 gives 4 and index 10 gives -1.
    for (int i = index; i >= 0; --i) {
        const QString type = typeOf(record(i));
        if (type == QLatin1String("question_shown"))
            return i;
        if (type == QLatin1String("question_hidden") && i < index)
            return -1;
    }
    return -1;
}

void RunReplay::leaveQuestion()
{
    if (_view) {
        // Back to the restore point: the replay changes nothing of the study.
        if (kvo::Graph* graph = _view->graph())
            graph->pop();
        _view->graphicsView()->hide();
    }
    _view = nullptr;
    _shownIndex = -1;
}

void RunReplay::showQuestion(int shownIndex)
{
    // The question on display is left first, even if the new one turns out not to be showable;
    // then _view stays null and _shownIndex -1.
    leaveQuestion();
    const QJsonObject& shown = record(shownIndex);
    const unsigned int id = unsigned(shown.value(QStringLiteral("question")).toDouble());
    const unsigned int viewNumber = unsigned(shown.value(QStringLiteral("view")).toDouble());
    const auto entry = _views.constFind(viewNumber);
    const auto question = _questions.constFind(id);
    // The log may name a view or question the project does not have. Then no question is shown,
    // and updatePanel treats the position as outside a question.
    if (entry == _views.constEnd() || !entry->first || question == _questions.constEnd())
        return;
    kvo::View* view = entry->first;
    StudyLoading::placeView(view, _viewLayout);
    // A question that names no graph uses the one stored with its view; an unknown name gives
    // null, caught by the next check.
    view->setGraph(question->graph.isEmpty() ? entry->third : _graphs.value(question->graph, nullptr));
    // Must come before the push and before _view is set; otherwise leaveQuestion would pop a state
    // that was never pushed.
    if (!view->graph())
        return;
    view->graph()->push();
    view->setState(StudyLoading::questionViewState(entry->second, question->viewParameters()));
    view->graphicsView()->show();
    _view = view;
    _shownIndex = shownIndex;

    _questionText->setText(question->text);
    qDeleteAll(_answerButtons);
    _answerButtons.clear();
    for (const QString& answer : question->answers) {
        auto* button = new QRadioButton(answer, this);
        // The buttons only display the recorded choice, so the viewer cannot change them.
        button->setEnabled(false);
        _answerLayout->addWidget(button);
        _answerButtons << button;
    }
}

void RunReplay::seek(int index)
{
    // Clamped, so stepBack at record 0 and stepForward at the last record stay where they are.
    index = std::max(0, std::min(index, recordCount() - 1));
    const int start = questionStart(index);
    if (start < 0) {
        leaveQuestion();
    } else if (start != _shownIndex) {
        showQuestion(start);
    }
    _picked = -1;
    if (_view) {
        // The last camera and the last selection up to index; each record holds the whole state.
        int camera = start;
        int selection = start;
        for (int i = start + 1; i <= index; ++i) {
            const QString type = typeOf(record(i));
            if (record(i).contains(QStringLiteral("camera")))
                camera = i;
            if (type == QLatin1String("selection"))
                selection = i;
            if (type == QLatin1String("answer"))
                _picked = record(i).value(QStringLiteral("index")).toInt();
        }
        applySelection(_view->graph(), record(selection));
        applyCamera(_view, record(camera));
    }
    // Has to be set before updatePanel, which reads it and moves the slider to it.
    _position = index;
    updatePanel();
    emit positionChanged(index);
}

void RunReplay::updatePanel()
{
    const QJsonObject& current = record(_position);
    // Log times are in milliseconds; the panel shows seconds with three decimals, so 12345 reads
    // as 12.345.
    const double seconds = timeOf(current) / 1000.0;
    QString state;
    if (_view && _shownIndex >= 0) {
        const QJsonObject& shown = record(_shownIndex);
        state = tr("Question %1 (id %2)%3")
                    .arg(shown.value(QStringLiteral("number")).toInt())
                    .arg(shown.value(QStringLiteral("question")).toInt())
                    .arg(shown.value(QStringLiteral("training")).toBool() ? tr(", training") : QString());
    } else {
        state = typeOf(current).startsWith(QLatin1String("break")) ? tr("Break") : tr("Between questions");
        _questionText->clear();
        qDeleteAll(_answerButtons);
        _answerButtons.clear();
    }
    _title->setText(QStringLiteral("%1 — %2").arg(_log.header.value(QStringLiteral("user")).toString(), state));
    for (int i = 0; i < _answerButtons.size(); ++i)
        _answerButtons.at(i)->setChecked(i == _picked);
    if (_picked < 0) {
        // Radio buttons keep one checked in their group: clear it without a group.
        for (QRadioButton* button : qAsConst(_answerButtons)) {
            button->setAutoExclusive(false);
            button->setChecked(false);
            button->setAutoExclusive(true);
        }
    }
    _status->setText(tr("%1 s · %2 / %3 · %4").arg(seconds, 0, 'f', 3).arg(_position + 1).arg(recordCount())
                         .arg(typeOf(current)));
    // The slider may not exist yet, and moving it only on a difference avoids a needless signal.
    if (_timeline && _timeline->value() != _position)
        _timeline->setValue(_position);
}

void RunReplay::stepForward()
{
    seek(_position + 1);
}

void RunReplay::stepBack()
{
    seek(_position - 1);
}

void RunReplay::nextQuestion()
{
    for (int i = _position + 1; i < recordCount(); ++i) {
        if (typeOf(record(i)) == QLatin1String("question_shown")) {
            seek(i);
            return;
        }
    }
    // With no later question, jump to the end of the log.
    seek(recordCount() - 1);
}

void RunReplay::previousQuestion()
{
    const int start = questionStart(_position);
    // Inside a question the first press returns to its start, and the next press goes to the
    // question before. Example: shown at 10, position 15: the search begins at 10 and finds it. At
    // position 10 it begins at 9.
    const int from = start >= 0 && start < _position ? start + 1 : _position;
    for (int i = from - 1; i >= 0; --i) {
        if (typeOf(record(i)) == QLatin1String("question_shown")) {
            seek(i);
            return;
        }
    }
    seek(0);
}

void RunReplay::play()
{
    // Play at the last record starts over from the first.
    if (_position >= recordCount() - 1)
        seek(0);
    // tick adds the clock's elapsed time to this log time, so both have to be set together.
    _playFrom = timeOf(record(_position));
    _playClock.start();
    _playTimer.start();
    if (_playButton)
        _playButton->setText(tr("Pause"));
}

void RunReplay::pause()
{
    _playTimer.stop();
    if (_playButton)
        _playButton->setText(tr("Play"));
}

void RunReplay::setSpeed(double speed)
{
    // A speed of zero or less would keep replay time from advancing, so it is ignored.
    if (speed <= 0)
        return;
    if (isPlaying()) {
        // Go on from where the replay stands, at the new pace.
        _playFrom += _playClock.elapsed() * _speed;
        _playClock.start();
    }
    _speed = speed;
    if (_speedBox) {
        const int index = _speedBox->findData(speed);
        if (index >= 0)
            _speedBox->setCurrentIndex(index);
    }
}

void RunReplay::tick()
{
    const double now = _playFrom + _playClock.elapsed() * _speed;
    int target = _position;
    // Several records may fall due in one tick; they are passed in one go and seek runs once, for
    // the last. Example: position 3, next records at 1004, 1010 and 1030, now at 1015: target is
    // 5.
    while (target + 1 < recordCount() && timeOf(record(target + 1)) <= now)
        ++target;
    if (target != _position)
        seek(target);
    // Checked on each tick, also without a move, so the timer stops once the last record is
    // reached.
    if (_position >= recordCount() - 1)
        pause();
}
