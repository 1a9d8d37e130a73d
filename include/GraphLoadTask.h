#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kvo {
class Graph;
}

// Loads graph files on a worker thread, as kvo::loadGraphs does, and tells the thread that
// started it how far it has got, so that a window can show it while the files load.
class GraphLoadTask : public QObject {
    Q_OBJECT
public:
    explicit GraphLoadTask(std::vector<std::string> paths, QObject* parent = nullptr);
    ~GraphLoadTask() override; // waits for the worker; deletes the graphs not taken

    void start();
    // Blocks until the worker is done, then reports as the event loop would have (at once when
    // finished already).
    void wait();
    bool isFinished() const { return _finished; }
    // The files' sizes in all, and what has been read of them.
    unsigned long long totalBytes() const { return _total; }
    unsigned long long bytesRead() const { return _bytesRead; }

    // After finished(): one graph or null per path, in the order given, now the caller's.
    std::vector<kvo::Graph*> takeGraphs();
    // After finished(): the reason for each null graph, empty for the others.
    const std::vector<std::string>& errors() const { return _errors; }

signals:
    // Percent of the text read, 0 to 100; 100 comes once, just before finished().
    void progress(int percent);
    void finished();

private:
    void report();
    void done();

    std::vector<std::string> _paths;
    unsigned long long _total = 0;
    std::atomic<unsigned long long> _bytesRead{0};
    std::vector<kvo::Graph*> _graphs;
    std::vector<std::string> _errors;
    std::thread _worker;
    QTimer _poll;
    int _percent = -1;
    bool _started = false;
    bool _finished = false;
};
