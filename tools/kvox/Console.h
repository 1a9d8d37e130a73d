#pragma once

#include <QString>
#include <QTextStream>

// Where a command writes. main() binds it to the process's streams; tests bind it to strings.
class Console {
public:
    Console(QTextStream* out, QTextStream* err) : _out(out), _err(err) {}

    QTextStream& out() { return *_out; }
    QTextStream& err() { return *_err; }

    // "kvox COMMAND: text" on standard error.
    void error(const QString& command, const QString& text);

private:
    QTextStream* _out;
    QTextStream* _err;
};

// Exit statuses of every command.
enum KvoxStatus { KvoxOk = 0, KvoxProblems = 1, KvoxUsage = 2 };

// The resource collections compiled into kvox and the libraries it links statically.
void kvoxInitResources();
