#pragma once

#include "Graph.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class Question;

namespace kvo {
class KorvoProject;
class View;
} // namespace kvo

// Records what the participant does during a run, one line per event in the format of
// InteractionLogFile: questions shown and hidden, the first input on each, camera moves (at most
// one record per painted frame), selections, answers chosen, validations, time-outs and breaks.
// Only the run's own widgets are watched, and only that an input came, never which key.
class InteractionLog : public QObject, private kvo::GraphObserver {
    Q_OBJECT
public:
    // The clock starts here: the run begins when the name is accepted.
    InteractionLog(const QString& userName, const QString& language, QObject* parent = nullptr);
    ~InteractionLog() override;

    // Every complete line (its '\n' included) also goes to sink, as it is made; a journal kept
    // on disk loses at most the line being written.
    void setSink(std::function<void(const QByteArray&)> sink, bool withWhatIsThere = true);
    // Goes on from the log of the interrupted run being resumed (when it reads as a log): its
    // records first, then a "resumed" record, with times going on after its last one.
    void continueFrom(const QByteArray& previous);

    void questionShown(const Question* question, unsigned int number, kvo::View* view);
    // Once the participant leaves the question (before its graph returns to its restore point).
    void questionHidden();
    void answerChosen(int index, const QString& text);
    void validated();
    void timedOut();
    void breakStarted();
    void breakEnded();

    // The log so far.
    const QByteArray& text() const { return _text; }
    qint64 elapsed() const { return _clock.elapsed(); }

    // Writes the log into project at InteractionLogFile::logPath; the archive is saved by the
    // caller, with the results. False with the reason.
    bool writeInto(kvo::KorvoProject* project, QString* reason);

    // The selection of a graph as a log record gives it: ids of the nodes and edges whose
    // "selection" is true, in increasing order.
    static void selectedElements(const kvo::Graph* graph, std::vector<unsigned int>* nodes,
                                 std::vector<unsigned int>* edges);

signals:
    // A line was added (without its '\n').
    void recorded(const QByteArray& line);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void graphChanged(kvo::Graph* root) override;
    void graphDestroyed(kvo::Graph* root) override;

    void cameraMoved();
    // Everything waiting, now (before another record).
    void flushPending();
    // What a frame may show: the selection, and the camera when its turn has come.
    void flushDue();
    void flushCamera();
    void flushSelection();
    // selectedElements() of the view's graph, from the lists last read (_lastNodes, _lastEdges
    // as they were then) and the elements set since, when the selection's journal tells them.
    void readSelection(std::vector<unsigned int>* nodes, std::vector<unsigned int>* edges);
    void firstInput(const char* kind);
    void write(const char* type, const QByteArray& fields = QByteArray(), qint64 t = -1);
    QByteArray cameraFields() const;
    void detach();

    QString _userName;
    QElapsedTimer _clock;
    qint64 _lastTime = 0;
    qint64 _offset = 0; // of a resumed run: the time its log had reached
    QByteArray _text;
    std::function<void(const QByteArray&)> _sink;

    bool _questionOn = false;
    bool _hadInput = false;
    QPointer<kvo::View> _view;
    kvo::Graph* _root = nullptr;
    QList<QMetaObject::Connection> _connections;
    QPointer<QObject> _viewport;
    QPointer<QObject> _widget;

    bool _cameraPending = false;
    qint64 _cameraAt = 0;
    qint64 _lastCameraWrite = -1000;
    bool _selectionPending = false;
    qint64 _selectionAt = 0;
    std::vector<unsigned int> _lastNodes;
    std::vector<unsigned int> _lastEdges;
    // What the lists were read from.
    struct SelectionRead {
        const kvo::Graph* graph = nullptr;
        const kvo::PropertyInterface* property = nullptr;
        unsigned long long elements = 0;
        kvo::PropertyMark mark;
    } _selectionRead;
    // Coalesced records wait for the frame that shows them, or this much when none comes.
    QTimer _flushTimer;
};
