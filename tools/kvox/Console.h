#pragma once

#include <QString>
#include <QTextStream>

// Where a command writes. main() binds it to the process's streams; tests bind it to strings.
class Console {
public:
    Console(QTextStream* out, QTextStream* err, bool errIsTerminal = false)
        : _out(out), _err(err), _errIsTerminal(errIsTerminal)
    {
    }

    QTextStream& out() { return *_out; }
    QTextStream& err() { return *_err; }
    // Progress bars are drawn only then.
    bool errIsTerminal() const { return _errIsTerminal; }

    // "kvox COMMAND: text" on standard error.
    void error(const QString& command, const QString& text);

private:
    QTextStream* _out;
    QTextStream* _err;
    bool _errIsTerminal;
};

// Exit statuses of every command.
enum KvoxStatus { KvoxOk = 0, KvoxProblems = 1, KvoxUsage = 2 };

// The resource collections compiled into kvox and the libraries it links statically.
void kvoxInitResources();
