#include "PythonInterpreter.h"

#include "Graph.h"
#include "GraphState.h"
#include "WorkerProtocol.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace kvo {

using python::Message;
using python::MessageHeader;
using python::MessageReader;
using python::MessageWriter;

namespace {

using Clock = std::chrono::steady_clock;

// A killed worker's reply never comes: the program goes on this long after the limit.
const int KILL_GRACE_MS = 120;
// Python and the confinement take some 30 ms; a loaded machine may need much more.
const int START_TIMEOUT_MS = 20000;

// Waits up to ms for fd to have something to read. On the GUI thread the program's own events
// (frames, timers) are served meanwhile, not the participant's input, which waits until the
// answer is in: the window never freezes on a script. A wait inside such a wait only blocks.
void waitReadable(int fd, int ms)
{
    static int serving = 0;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || serving > 0 || QThread::currentThread() != app->thread()) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, ms);
        return;
    }
    ++serving;
    {
        QEventLoop loop;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    --serving;
}

qint64 numberFromEnvironment(const char* name, qint64 fallback)
{
    const QByteArray value = qgetenv(name);
    if (value.isEmpty())
        return fallback;
    bool ok = false;
    const qint64 number = value.trimmed().toLongLong(&ok);
    if (!ok || number < 0) {
        qWarning("PythonInterpreter: %s=%s is no number; using %lld", name, value.constData(),
                 static_cast<long long>(fallback));
        return fallback;
    }
    return number;
}

// KORVO_SCRIPT_WORKER, else beside this library as installed or as built.
QString workerProgram()
{
    const QByteArray set = qgetenv("KORVO_SCRIPT_WORKER");
    if (!set.isEmpty())
        return QString::fromLocal8Bit(set);
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&workerProgram), &info) == 0 || !info.dli_fname)
        return QString();
    const QDir libraries = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absoluteDir();
    for (const QString& candidate : {QStringLiteral("korvo/korvo-script-worker"),
                                     QStringLiteral("../libexec/korvo/korvo-script-worker"),
                                     QStringLiteral("../bin/korvo-script-worker")}) {
        const QString path = libraries.absoluteFilePath(candidate);
        if (QFileInfo(path).isExecutable())
            return QDir::cleanPath(path);
    }
    return QString();
}

QString deathText(int status)
{
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return QStringLiteral("killed by signal %1 (%2)").arg(sig).arg(QString::fromLocal8Bit(strsignal(sig)));
    }
    if (WIFEXITED(status))
        return QStringLiteral("exit status %1").arg(WEXITSTATUS(status));
    return QStringLiteral("status %1").arg(status);
}

} // namespace

// A Result message: false when it is none.
static bool readResult(const std::string& reply, PythonInterpreter::Outcome* outcome, std::string* changes, bool* restart)
{
    MessageReader in(reply);
    outcome->ok = in.u8() == 1;
    const std::string stdoutText = in.text();
    const std::string stderrText = in.text();
    *changes = in.text();
    *restart = in.u8() != 0;
    if (!in.ok() || !in.atEnd())
        return false;
    outcome->out = QString::fromUtf8(stdoutText.data(), static_cast<int>(stdoutText.size()));
    outcome->err = QString::fromUtf8(stderrText.data(), static_cast<int>(stderrText.size()));
    return true;
}

// A hierarchy read for the worker on the sending thread: its state and its values. Whatever
// changes the graph first waits for the read.
struct BackgroundRead {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    python::GraphValues values;
    void finish()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return done; });
    }
};

// What the worker's copy of a hierarchy is, so that only changes need to go. The worker keeps
// one copy per key.
struct GraphCache : GraphObserver {
    Graph* root = nullptr;
    std::uint32_t key = 0;
    unsigned int worker = 0; // the worker that holds the copy
    python::GraphValues values;
    std::shared_ptr<BackgroundRead> reading; // until its values are in values
    // The values of a read on the sending thread, once it is over.
    void settle()
    {
        if (reading) {
            reading->wait();
            values = std::move(reading->values);
            reading.reset();
        }
        values.settle();
    }

    ~GraphCache() override
    {
        if (root)
            root->removeObserver(this);
    }
    void graphChanged(Graph*) override {}
    void graphDestroyed(Graph*) override
    {
        // The graph's last change, its deletion, waited for a read under way.
        root = nullptr;
        reading.reset();
        values.clear();
    }
};

// Whole hierarchies on their way to the worker, sent by a thread of their own so that the GUI
// thread does not wait for the worker to read them. A piece with a graph is that graph's state,
// encoded on that thread first.
struct Shipment {
    struct Piece {
        std::string bytes;
        Graph* root = nullptr;
        std::uint32_t key = 0;
        std::shared_ptr<BackgroundRead> read;
    };
    std::vector<Piece> pieces;
};

// The header of a hierarchy's whole state, which follows it.
std::string loadGraphPrefix(std::uint32_t key, std::size_t stateSize)
{
    MessageWriter prefix;
    const MessageHeader header{static_cast<std::uint32_t>(Message::LoadGraph), 0, 4 + 8 + stateSize};
    prefix.buffer.assign(reinterpret_cast<const char*>(&header), sizeof header);
    prefix.u32(key);
    prefix.u64(stateSize);
    return std::move(prefix.buffer);
}

struct PythonInterpreter::Private {
    bool echo = false;
    int timeLimit = 10000;
    int cpuLimit = 10000;
    qint64 outputLimit = 64LL << 20;
    qint64 memoryLimit = 2048LL << 20;
    int threadLimit = 4;
    QString scriptFolder;
    QString out;
    QString err;

    pid_t pid = 0;
    int fd = -1;
    unsigned int generation = 0; // of the worker, counted from 1
    std::map<Graph*, std::unique_ptr<GraphCache>> caches; // by root
    // What is called back from the event loop or from a graph reaches this only while it lives.
    std::shared_ptr<char> alive = std::make_shared<char>();
    void settleCapture(Graph* root);
    void settleAll();
    void settleWhenSent(std::shared_ptr<std::atomic<bool>> finished);
    // Graphs up to this many nodes and edges are encoded here and have their values copied once
    // they are sent (about 27 ns an element: some 30 ms below the mark); larger ones are read on
    // the sending thread.
    unsigned int backgroundReadElements = 1000000;
    std::uint32_t nextKey = 1;
    std::vector<std::uint32_t> dropped; // keys of copies the worker can forget
    std::string updates;                // messages that bring the other copies up to date
    std::thread sender;
    bool ready = false;
    bool notesLogged = false;
    QStringList notes; // of the running worker
    bool unavailableLogged = false;
    // A run serves the program's events while it waits: one started from them would mix its
    // messages with the waiting run's, so it fails at once.
    bool running = false;
    struct Running {
        explicit Running(Private* p) : d(p) { d->running = true; }
        ~Running() { d->running = false; }
        Private* d;
    };
    bool refuseNested()
    {
        if (!running)
            return false;
        out.clear();
        err = QStringLiteral("Another script is still running.\n");
        qWarning("PythonInterpreter: a script was started while another one runs; it fails");
        return true;
    }

    std::vector<pid_t> dying; // killed workers not yet reaped


    bool start(QString* error);
    void stop();
    void finishSending();
    GraphCache* cacheFor(Graph* root);
    void dropDestroyed();
    void reapDying();
    bool waitReady(QString* error);
    bool sendAll(const std::string& data, Clock::time_point deadline, QString* error);
    enum class Wait { Done, TimeOut, CpuOut, Dead, Broken };
    Wait receive(std::string* payload, std::uint32_t* type, std::uint64_t maximum, Clock::time_point deadline,
                 qint64 cpuStart);
    qint64 workerCpuMs() const;
    bool run(Message type, const std::string& request, const std::string* body, std::string* changes,
             std::uint64_t maximumReply);
    bool sendDropped(Clock::time_point deadline, QString* error);
    void syncOthers(Graph* current);
    void ship(std::vector<Graph*> roots);

    // The check under way (queueGraphCheck): its two requests are with the worker, their
    // replies come in order.
    struct Pending {
        std::function<void(const Outcome&)> done;
        GraphCache* cache = nullptr;
        unsigned int worker = 0;
        int replies = 0;
        bool codeRan = false;
        bool restart = false;
        Outcome outcome;
        std::uint64_t maximum = 0; // of the reply awaited
        std::uint64_t graphMaximum = 0;
        Clock::time_point deadline;
        qint64 cpuStart = -1;
    };
    std::unique_ptr<Pending> pending;
    std::string inbox; // what the worker sent so far for it
    QSocketNotifier* notifier = nullptr;
    QTimer* watch = nullptr;
    void armPending(std::unique_ptr<Pending> check);
    void pumpPending();
    void checkPendingLimits();
    void takeReply(const std::string& reply);
    void failPending(Wait w);
    void completePending();
    void releaseWatchers();
    void finishQueued();
    QString replaceWorker(Wait w);
    // The request of function(graph), and the graph's state or changes to go with it.
    GraphCache* graphRequest(Graph* graph, const QString& module, const QString& function, std::string* request,
                             std::string* state, std::uint64_t* maximum);
    // The request of code run as a module (scriptFilePath: its file, for tracebacks), and the
    // largest reply it may have.
    std::string codeRequest(const QString& code, const QString& scriptFilePath) const;
    std::uint64_t codeReplyMaximum() const;
    void echoOutput() const;
};

bool PythonInterpreter::Private::start(QString* error)
{
    reapDying();
    const QString program = workerProgram();
    if (program.isEmpty()) {
        *error = QStringLiteral("the check-script worker (korvo-script-worker) was not found beside the library; "
                                "set KORVO_SCRIPT_WORKER to its path");
        return false;
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        *error = QStringLiteral("no socket for the check-script worker: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, sockets[1], python::WORKER_SOCKET_FD);
    // Signals the program ignores or blocks are the worker's own affair.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const QByteArray path = QFile::encodeName(program);
    const std::string parent = std::to_string(getpid());
    const std::string memory = std::to_string(memoryLimit);
    const std::string threads = std::to_string(threadLimit);
    const QByteArray folder = QFile::encodeName(scriptFolder);
    std::vector<const char*> argv = {path.constData(), "--parent", parent.c_str(), "--address-space", memory.c_str(),
                                     "--threads", threads.c_str()};
    if (!folder.isEmpty()) {
        argv.push_back("--script-folder");
        argv.push_back(folder.constData());
    }
    argv.push_back(nullptr);
    // Nothing of the program's environment: the worker's Python ignores it anyway.
    const char* env[] = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin", nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path.constData(), &actions, &attributes, const_cast<char**>(argv.data()),
                                    const_cast<char**>(env));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(sockets[1]);
    if (spawned != 0) {
        close(sockets[0]);
        *error = QStringLiteral("the check-script worker %1 cannot be started: %2")
                     .arg(program, QString::fromLocal8Bit(std::strerror(spawned)));
        return false;
    }
    fcntl(sockets[0], F_SETFL, fcntl(sockets[0], F_GETFL) | O_NONBLOCK);
    pid = child;
    fd = sockets[0];
    ++generation;
    // What was meant for the worker before goes with it.
    dropped.clear();
    updates.clear();
    ready = false;
    return true;
}

void PythonInterpreter::Private::stop()
{
    if (pid > 0)
        kill(pid, SIGKILL);
    finishSending();
    if (fd >= 0)
        close(fd);
    fd = -1;
    if (pid > 0) {
        // A killed worker with much memory takes a while to go: the run does not wait for it.
        kill(pid, SIGKILL);
        if (waitpid(pid, nullptr, WNOHANG) != pid)
            dying.push_back(pid);
    }
    pid = 0;
    ready = false;
}

void PythonInterpreter::Private::finishSending()
{
    if (sender.joinable()) {
        sender.join();
        settleAll();
    }
}

GraphCache* PythonInterpreter::Private::cacheFor(Graph* root)
{
    std::unique_ptr<GraphCache>& cache = caches[root];
    if (!cache) {
        cache.reset(new GraphCache);
        cache->root = root;
        cache->key = nextKey++;
        root->addObserver(cache.get());
    }
    return cache.get();
}

// Graphs deleted since: their entries go, and the worker is told to forget their copies.
void PythonInterpreter::Private::dropDestroyed()
{
    for (auto it = caches.begin(); it != caches.end();) {
        if (it->second->root) {
            ++it;
            continue;
        }
        if (it->second->worker == generation)
            dropped.push_back(it->second->key);
        it = caches.erase(it);
    }
}

void PythonInterpreter::Private::reapDying()
{
    for (std::size_t i = 0; i < dying.size();) {
        const pid_t done = waitpid(dying[i], nullptr, WNOHANG);
        if (done == dying[i] || (done < 0 && errno == ECHILD)) {
            dying[i] = dying.back();
            dying.pop_back();
        } else {
            ++i;
        }
    }
}

bool PythonInterpreter::Private::sendAll(const std::string& data, Clock::time_point deadline, QString* error)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                *error = QStringLiteral("timed out");
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            continue;
        }
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

qint64 PythonInterpreter::Private::workerCpuMs() const
{
    clockid_t clock;
    timespec t;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Reads one message; watches the wall-clock deadline and the worker's CPU time meanwhile.
PythonInterpreter::Private::Wait PythonInterpreter::Private::receive(std::string* payload, std::uint32_t* type,
                                                                     std::uint64_t maximum,
                                                                     Clock::time_point deadline, qint64 cpuStart)
{
    MessageHeader header{};
    std::size_t have = 0;
    bool inHeader = true;
    for (;;) {
        char* target;
        std::size_t wanted;
        if (inHeader) {
            target = reinterpret_cast<char*>(&header) + have;
            wanted = sizeof header - have;
        } else {
            target = &(*payload)[0] + have;
            wanted = payload->size() - have;
        }
        if (wanted == 0) {
            if (!inHeader)
                return Wait::Done;
            if (header.size > maximum)
                return Wait::Broken;
            *type = header.type;
            payload->assign(static_cast<std::size_t>(header.size), '\0');
            inHeader = false;
            have = 0;
            continue;
        }
        const ssize_t n = recv(fd, target, wanted, 0);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0)
            return Wait::Dead;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Wait::Dead;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return Wait::TimeOut;
        if (cpuStart >= 0 && cpuLimit > 0 && workerCpuMs() - cpuStart > cpuLimit)
            return Wait::CpuOut;
        waitReadable(fd, static_cast<int>(std::min<long long>(left, 20)));
    }
}

bool PythonInterpreter::Private::waitReady(QString* error)
{
    if (ready)
        return true;
    std::string notes;
    std::uint32_t type = 0;
    const Wait w = receive(&notes, &type, 1 << 20, Clock::now() + std::chrono::milliseconds(START_TIMEOUT_MS), -1);
    if (w != Wait::Done || type != static_cast<std::uint32_t>(Message::Hello)) {
        int status = 0;
        const bool ended = w == Wait::Dead && waitpid(pid, &status, 0) == pid;
        if (ended)
            pid = 0;
        *error = ended ? QStringLiteral("the check-script worker ended at start (%1)").arg(deathText(status))
                       : QStringLiteral("the check-script worker did not start");
        stop();
        return false;
    }
    ready = true;
    this->notes = QString::fromStdString(notes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!notesLogged) {
        notesLogged = true;
        for (const QString& note : this->notes)
            qWarning("PythonInterpreter: check scripts run with one protection less: %s", qPrintable(note));
    }
    return true;
}

// The worker's other copies follow their graphs too, so that a script that kept one sees it as
// it is now (a deleted sub-graph gone).
void PythonInterpreter::Private::syncOthers(Graph* current)
{
    for (auto& entry : caches) {
        GraphCache* cache = entry.second.get();
        if (!cache->root || cache->root == current || cache->worker != generation)
            continue;
        std::string changes;
        if (!cache->values.sync(cache->root, &changes)) {
            cache->worker = 0;
            dropped.push_back(cache->key);
            continue;
        }
        MessageWriter message;
        const MessageHeader header{static_cast<std::uint32_t>(Message::UpdateGraph), 0, 4 + 8 + changes.size()};
        message.buffer.assign(reinterpret_cast<const char*>(&header), sizeof header);
        message.u32(cache->key);
        message.text(changes);
        updates += message.buffer;
    }
}

bool PythonInterpreter::Private::sendDropped(Clock::time_point deadline, QString* error)
{
    if (!updates.empty()) {
        const std::string pending = std::move(updates);
        updates.clear();
        if (!sendAll(pending, deadline, error))
            return false;
    }
    for (; !dropped.empty(); dropped.pop_back()) {
        MessageWriter message;
        const MessageHeader header{static_cast<std::uint32_t>(Message::ForgetGraph), 0, 4};
        message.buffer.assign(reinterpret_cast<const char*>(&header), sizeof header);
        message.u32(dropped.back());
        if (!sendAll(message.buffer, deadline, error))
            return false;
    }
    return true;
}

// Encodes each hierarchy here (the graphs are the GUI thread's) and lets a thread send them.
void PythonInterpreter::Private::ship(std::vector<Graph*> roots)
{
    finishSending();
    dropDestroyed();
    QString error;
    if (pid == 0 && !start(&error))
        return;
    Shipment shipment;
    // Copies of graphs not named go first (a study loaded again replaces its graphs): the worker
    // need not hold two studies at once.
    for (auto& entry : caches) {
        GraphCache* cache = entry.second.get();
        if (cache->worker != generation || std::find(roots.begin(), roots.end(), entry.first) != roots.end())
            continue;
        cache->worker = 0;
        cache->values.clear();
        dropped.push_back(cache->key);
    }
    for (; !dropped.empty(); dropped.pop_back()) {
        MessageWriter message;
        const MessageHeader header{static_cast<std::uint32_t>(Message::ForgetGraph), 0, 4};
        message.buffer.assign(reinterpret_cast<const char*>(&header), sizeof header);
        message.u32(dropped.back());
        shipment.pieces.push_back({std::move(message.buffer)});
    }
    for (Graph* root : roots) {
        GraphCache* cache = cacheFor(root);
        if (cache->worker == generation)
            continue;
        cache->worker = generation;
        // Until the graph is read (here, or on the sending thread), its next change waits.
        root->beforeNextChange([alive = std::weak_ptr<char>(alive), self = this, root] {
            if (alive.lock())
                self->settleCapture(root);
        });
        if (root->numberOfNodes() + root->numberOfEdges() >= backgroundReadElements) {
            // Encoding and copying a graph of millions of elements holds the window for over
            // half a second: the sending thread reads it, as nothing changes it meanwhile.
            cache->values.clear();
            cache->reading = std::make_shared<BackgroundRead>();
            Shipment::Piece piece;
            piece.root = root;
            piece.key = cache->key;
            piece.read = cache->reading;
            shipment.pieces.push_back(std::move(piece));
            continue;
        }
        std::string state = python::encodeGraph(root);
        // Its values are taken once the state is sent, or before the graph's next change if that
        // comes first: the state and the values at once would double what the graph costs while
        // the study loads.
        cache->values.captureLater(root);
        shipment.pieces.push_back({loadGraphPrefix(cache->key, state.size())});
        shipment.pieces.push_back({std::move(state)});
    }
    if (shipment.pieces.empty())
        return;
    const int socket = fd;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    sender = std::thread([socket, shipment = std::move(shipment), finished]() mutable {
        // However the send ends: a worker gone has no copy to keep up with.
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag = true; }
        } done{*finished};
        // Every graph is read first, so that none waits on the worker's reading of another.
        std::vector<std::string> pieces;
        for (Shipment::Piece& piece : shipment.pieces) {
            if (!piece.read) {
                pieces.push_back(std::move(piece.bytes));
                continue;
            }
            std::string state = python::encodeGraph(piece.root);
            piece.read->values.capture(piece.root);
            piece.read->finish();
            piece.read.reset();
            pieces.push_back(loadGraphPrefix(piece.key, state.size()));
            pieces.push_back(std::move(state));
        }
        // No deadline: a worker that stops reading is killed by stop(), which ends the send.
        for (std::string& piece : pieces) {
            std::size_t sent = 0;
            while (sent < piece.size()) {
                const ssize_t n = send(socket, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
                if (n > 0) {
                    sent += static_cast<std::size_t>(n);
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    pollfd p{socket, POLLOUT, 0};
                    poll(&p, 1, 100);
                } else {
                    return; // the worker is gone: the next script finds out and starts another
                }
            }
            piece = std::string();
        }
    });
    settleWhenSent(finished);
}

// Once the shipment is sent (and its pieces freed), the values it promised are taken, from the
// event loop; a change of a graph or the next script takes them earlier.
void PythonInterpreter::Private::settleWhenSent(std::shared_ptr<std::atomic<bool>> finished)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    QTimer::singleShot(20, app, [alive = std::weak_ptr<char>(alive), self = this, finished] {
        if (!alive.lock())
            return;
        if (!*finished)
            self->settleWhenSent(finished);
        else
            self->settleAll();
    });
}

void PythonInterpreter::Private::settleAll()
{
    for (auto& entry : caches)
        entry.second->settle();
}

void PythonInterpreter::Private::settleCapture(Graph* root)
{
    const auto it = caches.find(root);
    if (it != caches.end() && it->second->root == root)
        it->second->settle();
}

bool PythonInterpreter::Private::run(Message type, const std::string& request, const std::string* body,
                                     std::string* changes, std::uint64_t maximumReply)
{
    out.clear();
    err.clear();
    finishSending();
    QString error;
    if (pid == 0 && !start(&error)) {
        err = QStringLiteral("Python is not available: %1.\n").arg(error);
        if (!unavailableLogged) {
            unavailableLogged = true;
            qWarning("PythonInterpreter: %s", qPrintable(error));
        }
        return false;
    }
    if (!waitReady(&error)) {
        err = QStringLiteral("Python is not available: %1.\n").arg(error);
        return false;
    }

    // The body (a whole graph state) goes as it is: one copy of it is enough.
    MessageHeader header{static_cast<std::uint32_t>(type), 0, request.size() + (body ? body->size() : 0)};
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += request;
    const qint64 cpuStart = workerCpuMs();
    // The worker interrupts the script itself at the limit; past the grace it is killed.
    const Clock::time_point deadline = timeLimit > 0
        ? Clock::now() + std::chrono::milliseconds(static_cast<qint64>(timeLimit) + KILL_GRACE_MS)
        : Clock::time_point::max();

    Wait w = Wait::Broken;
    std::string reply;
    std::uint32_t replyType = 0;
    if (sendDropped(deadline, &error) && sendAll(message, deadline, &error) && (!body || sendAll(*body, deadline, &error)))
        w = receive(&reply, &replyType, maximumReply, deadline, cpuStart);
    else if (error == QLatin1String("timed out"))
        w = Wait::TimeOut;
    else
        w = Wait::Dead;
    if (w == Wait::Done && replyType == static_cast<std::uint32_t>(Message::Result)) {
        Outcome outcome;
        std::string graphChanges;
        bool restart = false;
        if (readResult(reply, &outcome, &graphChanges, &restart)) {
            const bool ok = outcome.ok;
            out = std::move(outcome.out);
            err = std::move(outcome.err);
            if (changes)
                *changes = std::move(graphChanges);
            if (restart) {
                stop();
                QString ignored;
                start(&ignored);
            }
            return ok;
        }
        w = Wait::Broken;
    } else if (w == Wait::Done) {
        w = Wait::Broken;
    }

    err = replaceWorker(w);
    return false;
}

// No usable answer: the worker goes, a new one starts at once for the next script. Says why.
QString PythonInterpreter::Private::replaceWorker(Wait w)
{
    QString why;
    switch (w) {
    case Wait::TimeOut:
        why = QStringLiteral("The script was stopped: it ran longer than the time limit of %1 ms.\n").arg(timeLimit);
        break;
    case Wait::CpuOut:
        why = QStringLiteral("The script was stopped: it used more than the CPU time limit of %1 ms.\n").arg(cpuLimit);
        break;
    case Wait::Broken:
        why = QStringLiteral("The script was stopped: its process sent something that is no answer, or an answer "
                             "over the output limit of %1 bytes.\n").arg(outputLimit);
        break;
    case Wait::Dead:
    case Wait::Done: {
        close(fd);
        fd = -1;
        int status = 0;
        // The script may have closed the socket and still run.
        kill(pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = 0;
        why = QStringLiteral("The script's process ended during the run (%1): the script failed.\n").arg(deathText(status));
        break;
    }
    }
    stop();
    QString ignored;
    start(&ignored);
    return why;
}

PythonInterpreter* PythonInterpreter::getInstance()
{
    static PythonInterpreter* instance = new PythonInterpreter();
    return instance;
}

PythonInterpreter::PythonInterpreter()
    : d(new Private)
{
    d->timeLimit = static_cast<int>(std::min<qint64>(numberFromEnvironment("KORVO_SCRIPT_TIME_LIMIT_MS", 10000), INT_MAX));
    d->cpuLimit = static_cast<int>(std::min<qint64>(numberFromEnvironment("KORVO_SCRIPT_CPU_LIMIT_MS", 10000), INT_MAX));
    // Clamped where a product would overflow; such values mean "no practical limit" anyway.
    d->outputLimit = std::min<qint64>(numberFromEnvironment("KORVO_SCRIPT_OUTPUT_LIMIT_KB", 65536), 1LL << 30) * 1024;
    d->memoryLimit = std::min<qint64>(numberFromEnvironment("KORVO_SCRIPT_MEMORY_LIMIT_MB", 2048), 1LL << 30) << 20;
    d->threadLimit = static_cast<int>(std::min<qint64>(numberFromEnvironment("KORVO_SCRIPT_THREAD_LIMIT", 4), 1024));
    // Started now, so that the first script does not wait for Python.
    QString ignored;
    d->start(&ignored);
}

PythonInterpreter::~PythonInterpreter()
{
    d->pending.reset();
    d->releaseWatchers();
    d->stop();
    delete d;
}

bool PythonInterpreter::runString(const QString& code, const QString& scriptFilePath)
{
    d->finishQueued();
    if (d->refuseNested())
        return false;
    const Private::Running running(d);
    const bool ok = d->run(Message::RunString, d->codeRequest(code, scriptFilePath), nullptr, nullptr, d->codeReplyMaximum());
    d->echoOutput();
    return ok;
}

GraphCache* PythonInterpreter::Private::graphRequest(Graph* graph, const QString& module, const QString& function,
                                                    std::string* request, std::string* state, std::uint64_t* maximum)
{
    // The worker keeps its copy between runs: when it still matches this graph, only what
    // changed since goes.
    Graph* root = graph->getRoot();
    finishSending();
    dropDestroyed();
    QString ignored;
    if (pid == 0)
        start(&ignored);
    GraphCache* cache = cacheFor(root);
    syncOthers(root);
    const bool update = pid != 0 && cache->worker == generation && cache->values.sync(root, state);
    if (!update) {
        *state = python::encodeGraph(graph);
        cache->values.capture(root);
    }
    MessageWriter writer;
    writer.u32(static_cast<std::uint32_t>(timeLimit));
    writer.u64(static_cast<std::uint64_t>(outputLimit));
    writer.u8(update ? 1 : 0);
    writer.u32(cache->key);
    writer.u32(graph->getId());
    writer.text(module.toStdString());
    writer.text(function.toStdString());
    writer.u64(state->size()); // the state itself follows
    *request = std::move(writer.buffer);
    const std::uint64_t graphSize = update ? root->numberOfNodes() * 64ULL + root->numberOfEdges() * 64ULL : state->size();
    // Changes can set every value of every property once more, with some room for new ones.
    *maximum = outputLimit > 0 ? 2 * static_cast<std::uint64_t>(outputLimit) + 4 * graphSize + (16 << 20)
                               : std::uint64_t(1) << 40;
    return cache;
}

std::string PythonInterpreter::Private::codeRequest(const QString& code, const QString& scriptFilePath) const
{
    MessageWriter writer;
    writer.u32(static_cast<std::uint32_t>(timeLimit));
    writer.u64(static_cast<std::uint64_t>(outputLimit));
    writer.text(code.toStdString());
    writer.text(scriptFilePath.toStdString());
    return std::move(writer.buffer);
}

std::uint64_t PythonInterpreter::Private::codeReplyMaximum() const
{
    return outputLimit > 0 ? 2 * static_cast<std::uint64_t>(outputLimit) + (1 << 20) : std::uint64_t(1) << 40;
}

void PythonInterpreter::Private::echoOutput() const
{
    if (!echo)
        return;
    std::fputs(out.toUtf8().constData(), stdout);
    std::fflush(stdout);
    std::fputs(err.toUtf8().constData(), stderr);
    std::fflush(stderr);
}

bool PythonInterpreter::runGraphScript(const QString& module, const QString& function, Graph* graph,
                                       const QString& scriptFilePath)
{
    Q_UNUSED(scriptFilePath);
    d->finishQueued();
    if (d->refuseNested())
        return false;
    const Private::Running running(d);
    if (!graph) {
        qWarning("PythonInterpreter::runGraphScript: no graph");
        d->out.clear();
        d->err = QStringLiteral("No graph was given to %1().\n").arg(function);
        return false;
    }
    Graph* root = graph->getRoot();
    std::string request, state;
    std::uint64_t maximum = 0;
    GraphCache* cache = d->graphRequest(graph, module, function, &request, &state, &maximum);
    const unsigned int worker = d->generation;
    std::string changes;
    bool ok = d->run(Message::RunGraph, request, &state, &changes, maximum);
    state = std::string();
    std::string error;
    if (!changes.empty() && !python::applyChanges(graph, changes.data(), changes.size(), &error)) {
        d->err += QString::fromStdString(error) + QLatin1Char('\n');
        ok = false;
    }
    // The copy now equals the graph, unless the worker went or its changes did not fit.
    if (d->pid != 0 && d->generation == worker && error.empty() && cache->values.record(root, changes)) {
        cache->worker = d->generation;
    } else {
        cache->values.clear();
        cache->worker = 0;
    }
    d->echoOutput();
    return ok;
}

void PythonInterpreter::queueGraphCheck(const QString& code, const QString& function, Graph* graph,
                                        std::function<void(const Outcome&)> done)
{
    d->finishQueued();
    QCoreApplication* app = QCoreApplication::instance();
    if (d->running || !graph || !app || QThread::currentThread() != app->thread()) {
        // Nothing to answer it from the event loop: it runs now.
        Outcome outcome;
        outcome.codeRan = runString(code);
        outcome.ok = outcome.codeRan && runGraphScript(QStringLiteral("__main__"), function, graph);
        outcome.out = d->out;
        outcome.err = d->err;
        done(outcome);
        return;
    }
    const Private::Running running(d);
    auto check = std::make_unique<Private::Pending>();
    check->done = std::move(done);
    d->out.clear();
    d->err.clear();
    QString error;
    if (!d->waitReady(&error)) {
        // waitReady may have started a new worker: try once more, as run() would.
        if (d->pid == 0)
            d->start(&error);
        if (!d->waitReady(&error)) {
            check->outcome.err = QStringLiteral("Python is not available: %1.\n").arg(error);
            d->pending = std::move(check);
            d->completePending();
            return;
        }
    }
    const std::string codeRequest = d->codeRequest(code, QString());
    const MessageHeader codeHeader{static_cast<std::uint32_t>(Message::RunString), 0, codeRequest.size()};
    std::string message(reinterpret_cast<const char*>(&codeHeader), sizeof codeHeader);
    message += codeRequest;

    std::string request, state;
    check->cache = d->graphRequest(graph, QStringLiteral("__main__"), function, &request, &state, &check->graphMaximum);
    check->worker = d->generation;
    const MessageHeader graphHeader{static_cast<std::uint32_t>(Message::RunGraph), 0, request.size() + state.size()};
    message.append(reinterpret_cast<const char*>(&graphHeader), sizeof graphHeader);
    message += request;
    check->maximum = d->codeReplyMaximum();
    check->cpuStart = d->workerCpuMs();
    check->deadline = d->timeLimit > 0
        ? Clock::now() + std::chrono::milliseconds(static_cast<qint64>(d->timeLimit) + KILL_GRACE_MS)
        : Clock::time_point::max();
    d->inbox.clear();
    d->pending = std::move(check);
    if (!d->sendDropped(d->pending->deadline, &error) || !d->sendAll(message, d->pending->deadline, &error)
        || !d->sendAll(state, d->pending->deadline, &error)) {
        d->failPending(error == QLatin1String("timed out") ? Private::Wait::TimeOut : Private::Wait::Dead);
        return;
    }
    d->armPending(nullptr);
}

bool PythonInterpreter::hasQueued() const
{
    return d->pending != nullptr;
}

void PythonInterpreter::finishQueued()
{
    d->finishQueued();
}

// Watches the socket and the limits of the pending check from the event loop.
void PythonInterpreter::Private::armPending(std::unique_ptr<Pending> check)
{
    if (check)
        pending = std::move(check);
    releaseWatchers();
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this] { pumpPending(); });
    watch = new QTimer;
    QObject::connect(watch, &QTimer::timeout, watch, [this] { checkPendingLimits(); });
    watch->start(20);
}

void PythonInterpreter::Private::releaseWatchers()
{
    // Their signals may be what called: they go once back in the event loop.
    if (notifier) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    if (watch) {
        watch->stop();
        watch->deleteLater();
        watch = nullptr;
    }
}

// Reads what the worker sent and takes each whole reply.
void PythonInterpreter::Private::pumpPending()
{
    while (pending) {
        if (inbox.size() >= sizeof(MessageHeader)) {
            MessageHeader header;
            std::memcpy(&header, inbox.data(), sizeof header);
            if (header.type != static_cast<std::uint32_t>(Message::Result) || header.size > pending->maximum) {
                failPending(Wait::Broken);
                return;
            }
            if (inbox.size() - sizeof header >= header.size) {
                const std::string reply = inbox.substr(sizeof header, static_cast<std::size_t>(header.size));
                inbox.erase(0, sizeof header + static_cast<std::size_t>(header.size));
                takeReply(reply);
                continue;
            }
        }
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            inbox.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        failPending(Wait::Dead);
        return;
    }
}

void PythonInterpreter::Private::checkPendingLimits()
{
    if (!pending)
        return;
    if (Clock::now() >= pending->deadline)
        failPending(Wait::TimeOut);
    else if (pending->cpuStart >= 0 && cpuLimit > 0 && workerCpuMs() - pending->cpuStart > cpuLimit)
        failPending(Wait::CpuOut);
}

void PythonInterpreter::Private::takeReply(const std::string& reply)
{
    Outcome outcome;
    std::string changes;
    bool restart = false;
    if (!readResult(reply, &outcome, &changes, &restart)) {
        failPending(Wait::Broken);
        return;
    }
    pending->restart = pending->restart || restart;
    if (pending->replies++ == 0) {
        // The code's run: the function is called only when it succeeded, as a caller of
        // runString() then runGraphScript() would.
        pending->codeRan = outcome.ok;
        pending->outcome = std::move(outcome);
        pending->maximum = pending->graphMaximum;
        pending->cpuStart = workerCpuMs();
        pending->deadline = timeLimit > 0
            ? Clock::now() + std::chrono::milliseconds(static_cast<qint64>(timeLimit) + KILL_GRACE_MS)
            : Clock::time_point::max();
        return;
    }
    // What the script changed stays in the copy; the next sync takes it back to the graph.
    GraphCache* cache = pending->cache;
    if (pending->worker == generation && cache->root && cache->values.record(cache->root, changes, false)) {
        cache->worker = generation;
    } else {
        cache->values.clear();
        cache->worker = 0;
    }
    if (pending->codeRan)
        pending->outcome = std::move(outcome);
    pending->outcome.codeRan = pending->codeRan;
    completePending();
}

void PythonInterpreter::Private::failPending(Wait w)
{
    const QString why = replaceWorker(w); // the copies went with the worker
    pending->outcome = Outcome();
    pending->outcome.codeRan = pending->codeRan;
    pending->outcome.err = why;
    completePending();
}

void PythonInterpreter::Private::completePending()
{
    std::unique_ptr<Pending> check = std::move(pending);
    releaseWatchers();
    inbox.clear();
    if (check->restart) {
        // A thread the script left running: the next script gets a new worker.
        stop();
        QString ignored;
        start(&ignored);
    }
    out = check->outcome.out;
    err = check->outcome.err;
    echoOutput();
    if (check->done)
        check->done(check->outcome);
}

void PythonInterpreter::Private::finishQueued()
{
    if (!pending)
        return;
    // The wait below serves events: the notifier stays out of it, this loop reads.
    if (notifier)
        notifier->setEnabled(false);
    while (pending) {
        pumpPending();
        if (!pending)
            break;
        checkPendingLimits();
        if (!pending)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending->deadline - Clock::now()).count();
        waitReadable(fd, static_cast<int>(std::max<long long>(1, std::min<long long>(left, 20))));
    }
}

void PythonInterpreter::setBackgroundReadElements(unsigned int elements)
{
    d->backgroundReadElements = elements;
}

void PythonInterpreter::prepareGraphs(const QList<Graph*>& graphs)
{
    d->finishQueued();
    std::vector<Graph*> roots;
    for (Graph* graph : graphs) {
        if (graph && std::find(roots.begin(), roots.end(), graph->getRoot()) == roots.end())
            roots.push_back(graph->getRoot());
    }
    d->ship(std::move(roots));
}

QStringList PythonInterpreter::missingProtections()
{
    d->finishQueued();
    QString error;
    if (d->pid == 0 && !d->start(&error))
        return {error};
    if (!d->waitReady(&error))
        return {error};
    return d->notes;
}

void PythonInterpreter::setOutputEnabled(bool enabled)
{
    d->echo = enabled;
}

bool PythonInterpreter::outputEnabled() const
{
    return d->echo;
}

QString PythonInterpreter::getStandardOutput() const
{
    return d->out;
}

QString PythonInterpreter::getStandardErrorOutput() const
{
    return d->err;
}

void PythonInterpreter::setTimeLimit(int milliseconds)
{
    if (milliseconds < 0) {
        qWarning("PythonInterpreter::setTimeLimit: negative limit %d refused", milliseconds);
        return;
    }
    d->timeLimit = milliseconds;
}

int PythonInterpreter::timeLimit() const
{
    return d->timeLimit;
}

void PythonInterpreter::setCpuLimit(int milliseconds)
{
    if (milliseconds < 0) {
        qWarning("PythonInterpreter::setCpuLimit: negative limit %d refused", milliseconds);
        return;
    }
    d->cpuLimit = milliseconds;
}

int PythonInterpreter::cpuLimit() const
{
    return d->cpuLimit;
}

void PythonInterpreter::setOutputLimit(qint64 bytes)
{
    if (bytes < 0) {
        qWarning("PythonInterpreter::setOutputLimit: negative limit refused");
        return;
    }
    d->outputLimit = bytes;
}

qint64 PythonInterpreter::outputLimit() const
{
    return d->outputLimit;
}

void PythonInterpreter::setMemoryLimit(qint64 bytes)
{
    if (bytes < 0) {
        qWarning("PythonInterpreter::setMemoryLimit: negative limit refused");
        return;
    }
    if (bytes == d->memoryLimit)
        return;
    d->finishQueued();
    d->memoryLimit = bytes;
    d->stop();
}

qint64 PythonInterpreter::memoryLimit() const
{
    return d->memoryLimit;
}

void PythonInterpreter::setThreadLimit(int threads)
{
    if (threads < 0) {
        qWarning("PythonInterpreter::setThreadLimit: negative limit %d refused", threads);
        return;
    }
    if (threads == d->threadLimit)
        return;
    d->finishQueued();
    d->threadLimit = threads;
    d->stop();
}

int PythonInterpreter::threadLimit() const
{
    return d->threadLimit;
}

void PythonInterpreter::setScriptFolder(const QString& folder)
{
    const QString absolute = folder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (absolute == d->scriptFolder)
        return;
    d->finishQueued();
    d->scriptFolder = absolute;
    d->stop();
    QString ignored;
    d->start(&ignored);
}

QString PythonInterpreter::scriptFolder() const
{
    return d->scriptFolder;
}

} // namespace kvo
