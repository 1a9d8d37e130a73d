/*
 * Records a participant's session as text, one JSON object per line, kept in memory and passed on
 * to an optional sink and the recorded signal. Between questionShown and questionHidden it watches
 * the view, its graph and its widgets. Camera and selection changes are only marked as pending
 * when they happen; a timer or the view's next drawing writes them, and other records of the
 * question flush them first so that the lines stay in order. writeInto finally stores the whole
 * text in the project.
 */
#include "InteractionLog.h"

#include "InteractionLogFile.h"
#include "Question.h"
#include "ResultsFile.h"

#include "KorvoProject.h"
#include "NodeLinkDiagram.h"
#include "Property.h"
#include "View.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDevice>
#include <QGraphicsView>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// A coalesced record waits for the frame that shows it, or this long when none comes.
const int FrameWait = 40;
// Camera records come at most this often (and at most once a frame): an hour of constant
// panning then stays at a few MB.
const qint64 CameraSpacing = 100;

// Lets Qt do the escaping by wrapping the text in a one-element array, then cuts off the two
// brackets: [\"a\"] leaves \"a\" with its quotes.
QByteArray jsonString(const QString& text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// 17 significant digits read back as the same double: a replay puts the camera exactly there.
QByteArray number(double value)
{
    return QByteArray::number(value, 'g', 17);
}

// Ids 3 and 7 give [3,7]; no ids give [].
QByteArray idList(const std::vector<unsigned int>& ids)
{
    QByteArray list("[");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i)
            list += ',';
        list += QByteArray::number(ids[i]);
    }
    return list + ']';
}

} // namespace

InteractionLog::InteractionLog(const QString& userName, const QString& language, QObject* parent)
    : QObject(parent), _userName(userName)
{
    // Record times are milliseconds on this clock, plus _offset after a resumed session.
    _clock.start();
    _flushTimer.setSingleShot(true);
    connect(&_flushTimer, &QTimer::timeout, this, &InteractionLog::flushDue);

    QByteArray header("{\"format\":");
    header += jsonString(QString::fromLatin1(InteractionLogFile::Format));
    header += ",\"version\":" + QByteArray::number(InteractionLogFile::Version);
    header += ",\"started\":" + jsonString(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    header += ",\"user\":" + jsonString(userName);
    header += ",\"language\":" + jsonString(language) + '}';
    _text = header + '\n';
    // Goes through write, so it is the first record after the header; continueFrom looks for the
    // language there.
    write("language", ",\"language\":" + jsonString(language));
}

InteractionLog::~InteractionLog()
{
    // Only unhooks the observers and filters: pending changes are dropped and no question_hidden
    // is written.
    detach();
}

// With withWhatIsThere the sink first receives the whole text so far, header included, then each
// new line from write, so it misses nothing.
void InteractionLog::setSink(std::function<void(const QByteArray&)> sink, bool withWhatIsThere)
{
    _sink = std::move(sink);
    if (_sink && withWhatIsThere)
        _sink(_text);
}

// Puts an earlier session's lines in place of this one's and goes on after them. Content that
// cannot be read, or that has no records, leaves the new log as it is.
void InteractionLog::continueFrom(const QByteArray& previous)
{
    InteractionLogFile::Log log;
    QString error;
    if (!InteractionLogFile::read(previous, &log, &error) || log.records.isEmpty())
        return;
    // Only the whole lines the reader took: a line cut by the kill is left behind.
    QByteArray kept;
    // The header plus the records: with 3 records, 4 lines are copied.
    int lines = log.records.size() + 1;
    for (const QByteArray& line : previous.split('\n')) {
        if (lines-- <= 0)
            break;
        kept += line + '\n';
    }
    // Searching after the first line end skips the header's own language field. This must be read
    // before _text is replaced.
    const QByteArray language = _text.mid(_text.indexOf("\"language\":", _text.indexOf('\n')));
    _text = kept;
    // Times go on from the old log: with a last record at 5000 and the clock at 20, the offset is
    // 4981 and a record written now gets 5001.
    _offset = qint64(log.records.last().value(QStringLiteral("t")).toDouble()) + 1 - _clock.elapsed();
    _lastTime = 0;
    write("resumed", "," + language.left(language.indexOf('}')));
}

void InteractionLog::questionShown(const Question* question, unsigned int number, kvo::View* view)
{
    // Closes a question that is still open, so that its pending changes and connections never mix
    // with the new one's.
    questionHidden();
    _questionOn = true;
    _hadInput = false;
    _view = view;
    QByteArray fields = ",\"question\":" + QByteArray::number(question->getId());
    fields += ",\"number\":" + QByteArray::number(number);
    fields += question->isTraining() ? ",\"training\":true" : ",\"training\":false";
    fields += ",\"view\":" + QByteArray::number(question->viewId());
    if (view) {
        // The starting point for flushSelection, which writes a record only when the lists differ
        // from these.
        readSelection(&_lastNodes, &_lastEdges);
        fields += ",\"nodes\":" + idList(_lastNodes) + ",\"edges\":" + idList(_lastEdges);
    }
    fields += cameraFields();
    write("question_shown", fields);

    // Without a view, the question still gets its answer, validation and time-out records.
    if (!view)
        return;
    if (auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(view))
        _connections << connect(diagram, &kvo::NodeLinkDiagram::cameraChanged, this, &InteractionLog::cameraMoved);
    // A drawn frame flushes what is pending sooner than the timer would.
    _connections << connect(view, &kvo::View::drawn, this, &InteractionLog::flushDue);
    if (view->graph()) {
        // Kept so that detach can remove the observer; graphDestroyed clears it if the graph goes
        // first.
        _root = view->graph()->getRoot();
        _root->addObserver(this);
    }
    if (QGraphicsView* widget = view->graphicsView()) {
        // Clicks and wheel turns reach the viewport, keys the view that has the focus.
        _widget = widget;
        _widget->installEventFilter(this);
        _viewport = widget->viewport();
        _viewport->installEventFilter(this);
    }
}

void InteractionLog::questionHidden()
{
    if (!_questionOn)
        return;
    // Pending changes belong to this question and must be written before its closing record;
    // detach would drop them.
    flushPending();
    write("question_hidden", cameraFields());
    _questionOn = false;
    detach();
}

void InteractionLog::answerChosen(int index, const QString& text)
{
    if (!_questionOn)
        return;
    // Choosing an answer counts as the first input when no mouse, wheel or key event came before.
    // The flush below is still needed for later answers, where firstInput returns at once.
    firstInput("answer");
    flushPending();
    write("answer", ",\"index\":" + QByteArray::number(index) + ",\"text\":" + jsonString(text));
}

void InteractionLog::validated()
{
    if (!_questionOn)
        return;
    // Covers a submission without any earlier input.
    firstInput("answer");
    flushPending();
    write("validated");
}

void InteractionLog::timedOut()
{
    if (!_questionOn)
        return;
    // No first_input here: running out of time is not an act of the participant.
    flushPending();
    write("timeout");
}

void InteractionLog::breakStarted()
{
    questionHidden();
    write("break_start");
}

void InteractionLog::breakEnded()
{
    write("break_end");
}

bool InteractionLog::writeInto(kvo::KorvoProject* project, QString* reason)
{
    // Ends an open question first, so that the stored text includes its last changes and closing
    // record.
    questionHidden();
    // Remembered so that a failure removes the folder only if this call made it.
    const bool newFolder = !project->exists(InteractionLogFile::LOGS_PATH);
    if (newFolder)
        project->mkpath(InteractionLogFile::LOGS_PATH);
    const QString path = InteractionLogFile::logPath(_userName);
    QIODevice* device = project->fileStream(path, QIODevice::WriteOnly | QIODevice::Truncate);
    bool ok = device != nullptr;
    if (!device) {
        *reason = path + QStringLiteral(" cannot be created in the kvox file");
    } else {
        // A short write counts as a failure. The flush brings out errors that buffering would
        // hide, and stands first in its condition so that it runs even after a short write.
        ok = device->write(_text) == _text.size();
        if (auto* file = qobject_cast<QFileDevice*>(device))
            ok = file->flush() && ok;
        // Read before close, which resets the device's error string.
        if (!ok)
            *reason = device->errorString();
        device->close();
        delete device;
    }
    if (!ok) {
        // A cut log would pass for a damaged one: the archive gets none.
        project->removeFile(path);
        if (newFolder)
            project->removeAllDir(InteractionLogFile::LOGS_PATH);
    }
    return ok;
}

// Reads every element of the graph. Without a graph or a boolean selection property both lists end
// up empty.
void InteractionLog::selectedElements(const kvo::Graph* graph, std::vector<unsigned int>* nodes,
                                      std::vector<unsigned int>* edges)
{
    nodes->clear();
    edges->clear();
    if (!graph)
        return;
    // Read only: an observer must not create the property.
    const auto* selection = dynamic_cast<const kvo::BooleanProperty*>(graph->getProperty("selection"));
    if (!selection)
        return;
    for (const kvo::node n : graph->nodes()) {
        if (selection->getNodeValue(n))
            nodes->push_back(n.id);
    }
    for (const kvo::edge e : graph->edges()) {
        if (selection->getEdgeValue(e))
            edges->push_back(e.id);
    }
    // readSelection searches these lists by halves and flushSelection compares them, so both need
    // ascending ids.
    std::sort(nodes->begin(), nodes->end());
    std::sort(edges->begin(), edges->end());
}

// The lists are input as well as output: they must hold the result of the previous read, because
// the quick path only applies the changes made since then.
void InteractionLog::readSelection(std::vector<unsigned int>* nodes, std::vector<unsigned int>* edges)
{
    const kvo::Graph* graph = _view ? _view->graph() : nullptr;
    const auto* selection = graph ? dynamic_cast<const kvo::BooleanProperty*>(graph->getProperty("selection")) : nullptr;
    const SelectionRead before = _selectionRead;
    // Cleared first, so that after a read without a selection property the next one cannot build
    // on an old mark.
    _selectionRead = SelectionRead();
    if (!selection) {
        nodes->clear();
        edges->clear();
        return;
    }
    // The new mark is taken along with this read, so the next call asks only for later changes.
    _selectionRead = {graph, selection, graph->elementsId(), selection->journalMark()};
    // A graph of millions is read whole only when the journal cannot tell what changed: at a
    // selection the lists follow the elements set, and a selection property made after the
    // restore point (every question's first selection) holds only those.
    std::vector<unsigned int> setNodes, setEdges;
    // The old lists can be carried on only for the same graph, property and elementsId, and only
    // if the journal still reaches back to the old mark.
    const bool followed = graph == before.graph && selection == before.property
        && graph->elementsId() == before.elements && selection->changedSince(before.mark, &setNodes, &setEdges);
    if (!followed) {
        // Second choice: replay the journal from the property's creation onto empty lists. That
        // works only when both defaults are false, since elements never set would otherwise count
        // as selected. Failing that, the graph is read whole.
        if (selection->getNodeDefaultValue() || selection->getEdgeDefaultValue()
            || !selection->changedSince(selection->creationMark(), &setNodes, &setEdges)) {
            selectedElements(graph, nodes, edges);
            return;
        }
        nodes->clear();
        edges->clear();
    }
    // Brings a sorted list up to date with the touched ids. With the list 2, 5, 9 and the touched
    // ids 5, 7, 5, where 7 is now selected and 5 is not, duplicates go first, then 5 is erased and
    // 7 inserted, giving 2, 7, 9.
    const auto follow = [](std::vector<unsigned int>& set, std::vector<unsigned int>* ids, auto&& selected) {
        std::sort(set.begin(), set.end());
        set.erase(std::unique(set.begin(), set.end()), set.end());
        for (const unsigned int id : set) {
            const auto at = std::lower_bound(ids->begin(), ids->end(), id);
            const bool listed = at != ids->end() && *at == id;
            if (selected(id) && !listed)
                ids->insert(at, id);
            else if (!selected(id) && listed)
                ids->erase(at);
        }
    };
    follow(setNodes, nodes, [&](unsigned int id) {
        // Checked first, so that the property is not asked about an id outside this graph; such an
        // id leaves the list.
        return graph->isElement(kvo::node(id)) && selection->getNodeValue(kvo::node(id));
    });
    follow(setEdges, edges, [&](unsigned int id) {
        return graph->isElement(kvo::edge(id)) && selection->getEdgeValue(kvo::edge(id));
    });
}

// Only listens: it returns false in every case, so the widgets still get their events.
bool InteractionLog::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == _viewport || watched == _widget) && !_hadInput) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            firstInput("mouse");
            break;
        case QEvent::Wheel:
            firstInput("wheel");
            break;
        case QEvent::KeyPress:
            firstInput("key");
            break;
        default:
            break;
        }
    }
    return false;
}

void InteractionLog::graphChanged(kvo::Graph*)
{
    if (!_questionOn)
        return;
    _selectionPending = true;
    _selectionAt = _clock.elapsed();
    // A running timer is not restarted, so a steady stream of changes cannot put off the record
    // for ever. The selection itself is read only at the flush.
    if (!_flushTimer.isActive())
        _flushTimer.start(FrameWait);
}

void InteractionLog::graphDestroyed(kvo::Graph* root)
{
    // Keeps detach from calling removeObserver on a destroyed graph.
    if (root == _root)
        _root = nullptr;
}

void InteractionLog::cameraMoved()
{
    if (!_questionOn)
        return;
    _cameraPending = true;
    _cameraAt = _clock.elapsed();
    // After a camera record at 1000, a move at 1030 waits 70 ms, until 1100; a move at 1200 waits
    // just FrameWait.
    if (!_flushTimer.isActive())
        _flushTimer.start(int(std::max<qint64>(FrameWait, _lastCameraWrite + CameraSpacing - _cameraAt)));
}

// Writes both kinds at once, the older change first, without regard to CameraSpacing: the record
// that follows must not overtake them.
void InteractionLog::flushPending()
{
    _flushTimer.stop();
    if (_selectionPending && _cameraPending && _cameraAt < _selectionAt) {
        flushCamera();
        flushSelection();
    } else {
        flushSelection();
        flushCamera();
    }
}

void InteractionLog::flushDue()
{
    const qint64 wait = _lastCameraWrite + CameraSpacing - _clock.elapsed();
    // With no camera change pending, or its spacing already over, everything can go out now.
    if (!_cameraPending || wait <= 0) {
        flushPending();
        return;
    }
    // The camera waits for its turn; the selection does not.
    _flushTimer.stop();
    flushSelection();
    // Comes back for the camera when its spacing ends; a selection change until then finds the
    // timer running.
    _flushTimer.start(int(std::max<qint64>(wait, 1)));
}

void InteractionLog::flushCamera()
{
    if (!_cameraPending)
        return;
    _cameraPending = false;
    _lastCameraWrite = _clock.elapsed();
    // Position and zoom are those of this moment, the time that of the last move.
    write("camera", cameraFields(), _cameraAt);
}

void InteractionLog::flushSelection()
{
    if (!_selectionPending)
        return;
    _selectionPending = false;
    // Worked on as copies, since readSelection changes them in place and the old lists are needed
    // for the comparison.
    std::vector<unsigned int> nodes = _lastNodes;
    std::vector<unsigned int> edges = _lastEdges;
    readSelection(&nodes, &edges);
    if (nodes == _lastNodes && edges == _lastEdges)
        return; // another property changed
    _lastNodes.swap(nodes);
    _lastEdges.swap(edges);
    write("selection", ",\"nodes\":" + idList(_lastNodes) + ",\"edges\":" + idList(_lastEdges), _selectionAt);
}

void InteractionLog::firstInput(const char* kind)
{
    if (!_questionOn || _hadInput)
        return;
    _hadInput = true;
    // Changes from before this input go first. _hadInput is already set, so later inputs of the
    // question add no second record.
    flushPending();
    write("first_input", QByteArray(",\"input\":\"") + kind + '"');
}

// The fields are ready JSON text, either empty or starting with a comma. A negative t means now;
// otherwise t is a reading of _clock without the offset.
void InteractionLog::write(const char* type, const QByteArray& fields, qint64 t)
{
    // Coalesced records carry the time of their last change, never earlier than the line before.
    const qint64 now = (t < 0 ? _clock.elapsed() : t) + _offset;
    // If the last line has 500 and a delayed record 480, the record is written with 500.
    _lastTime = std::max(_lastTime, now);
    QByteArray line = "{\"t\":" + QByteArray::number(_lastTime) + ",\"type\":\"" + type + '"' + fields + '}';
    _text += line + '\n';
    if (_sink)
        _sink(line + '\n');
    emit recorded(line);
}

// Empty for a view that is not a node-link diagram, so the record simply has no camera. Otherwise
// it starts with a comma, as write expects.
QByteArray InteractionLog::cameraFields() const
{
    auto* diagram = qobject_cast<kvo::NodeLinkDiagram*>(_view.data());
    if (!diagram)
        return QByteArray();
    const QPointF center = diagram->cameraCenter();
    QByteArray fields = ",\"camera\":{\"x\":" + number(center.x()) + ",\"y\":" + number(center.y())
        + ",\"zoom\":" + number(diagram->cameraZoom()) + '}';
    if (QGraphicsView* widget = diagram->graphicsView()) {
        const QSize size = widget->viewport()->size();
        fields += ",\"viewport\":{\"w\":" + QByteArray::number(size.width()) + ",\"h\":"
            + QByteArray::number(size.height()) + '}';
    }
    return fields;
}

void InteractionLog::detach()
{
    // Whatever is still pending is dropped here, which is why questionHidden flushes before it
    // calls this.
    _flushTimer.stop();
    _cameraPending = false;
    _selectionPending = false;
    for (const QMetaObject::Connection& connection : qAsConst(_connections))
        disconnect(connection);
    _connections.clear();
    if (_root) {
        _root->removeObserver(this);
        _root = nullptr;
    }
    if (_viewport)
        _viewport->removeEventFilter(this);
    if (_widget)
        _widget->removeEventFilter(this);
    _viewport = nullptr;
    _widget = nullptr;
}
