#include "GraphLoadTask.h"

#include <Graph.h>

#include <QFileInfo>
#include <QString>

#include <algorithm>

GraphLoadTask::GraphLoadTask(std::vector<std::string> paths, QObject* parent)
    : QObject(parent)
    , _paths(std::move(paths))
{
    for (const std::string& path : _paths)
        _total += (unsigned long long)std::max<qint64>(0, QFileInfo(QString::fromStdString(path)).size());
    // Often enough for a bar that moves smoothly, seldom enough to cost nothing.
    _poll.setInterval(50);
    connect(&_poll, &QTimer::timeout, this, &GraphLoadTask::report);
}

GraphLoadTask::~GraphLoadTask()
{
    if (_worker.joinable())
        _worker.join();
    for (kvo::Graph* graph : _graphs)
        delete graph;
}

void GraphLoadTask::start()
{
    if (_started) {
        qWarning("GraphLoadTask::start: already started");
        return;
    }
    _started = true;
    report();
    _poll.start();
    _worker = std::thread([this] {
        _graphs = kvo::loadGraphs(_paths, &_errors, &_bytesRead);
        // Back on the thread of the task: the results are read there once the worker is done.
        QMetaObject::invokeMethod(this, [this] { done(); }, Qt::QueuedConnection);
    });
}

void GraphLoadTask::wait()
{
    if (_started)
        done();
}

std::vector<kvo::Graph*> GraphLoadTask::takeGraphs()
{
    std::vector<kvo::Graph*> graphs;
    graphs.swap(_graphs);
    return graphs;
}

void GraphLoadTask::report()
{
    const unsigned long long read = std::min<unsigned long long>(_bytesRead, _total);
    // 100 only when done: a file's last bytes are not its graph yet.
    const int percent = _total ? std::min(99, int(read * 100 / _total)) : 0;
    if (percent != _percent) {
        _percent = percent;
        emit progress(percent);
    }
}

void GraphLoadTask::done()
{
    if (_finished)
        return;
    if (_worker.joinable())
        _worker.join();
    _poll.stop();
    _finished = true;
    _percent = 100;
    emit progress(100);
    emit finished();
}
