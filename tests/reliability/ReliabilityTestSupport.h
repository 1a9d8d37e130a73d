#pragma once

// What the reliability tests share: running korvo-reliability (tools/reliability) in a child
// process and reading what it prints, and a loopback HTTP server that must never be asked for
// anything.

#include "LoopbackHttpServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <zlib.h>

#include <atomic>

namespace ReliabilityTest {

struct HelperRun {
    int status = -1; // -1: crashed or did not finish
    QStringList lines;

    // The rest of the last line that starts with key and a space, or a null string.
    QString value(const QString& key) const
    {
        QString found;
        for (const QString& line : lines) {
            if (line.startsWith(key + QLatin1Char(' ')))
                found = line.mid(key.size() + 1);
        }
        return found;
    }
    bool has(const QString& line) const { return lines.contains(line); }
    // "TITLE<TAB>TEXT" of each message box, with its line breaks back.
    QStringList messages() const
    {
        QStringList out;
        for (const QString& line : lines) {
            if (line.startsWith(QLatin1String("message ")))
                out << line.mid(8).replace(QLatin1String("\\n"), QLatin1String("\n"));
        }
        return out;
    }
    QString text() const { return lines.join(QLatin1Char('\n')); }
};

// Runs the helper with args; prefix (such as fiu-run -x) goes before it. tmp becomes TMPDIR, so
// that the working folders a run leaves behind are seen.
inline HelperRun runHelper(const QStringList& args, const QString& tmp, const QStringList& prefix = {},
                           const QMap<QString, QString>& extraEnvironment = {}, int timeoutMs = 120000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    for (auto it = extraEnvironment.cbegin(); it != extraEnvironment.cend(); ++it)
        env.insert(it.key(), it.value());

    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = prefix;
    command << QStringLiteral(KORVO_RELIABILITY_HELPER) << args;
    process.start(command.takeFirst(), command);
    HelperRun run;
    if (!process.waitForStarted() || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.lines = QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }
    run.lines = QString::fromUtf8(process.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// Why libfiu's failures cannot be injected here, or an empty string.
inline QString fiuMissing()
{
#if defined(__SANITIZE_ADDRESS__)
    // Its preload library crashes when AddressSanitizer's runtime starts after it.
    return QStringLiteral("libfiu's preload library does not run under AddressSanitizer");
#else
    if (QStandardPaths::findExecutable(QStringLiteral("fiu-run")).isEmpty())
        return QStringLiteral("fiu-run is not installed (fiu-utils)");
    return QString();
#endif
}

// Runs the helper under fiu-run. libfiu's preload library deadlocks now and then while a library
// is being loaded (about one start in 40), always before the helper arms its failure ("armed"):
// such a run is run again.
inline HelperRun runInjected(const QStringList& args, const QString& tmp, const QMap<QString, QString>& env = {});

inline QStringList fiuRun()
{
    // -f "": no control FIFOs left in /tmp.
    return {QStringLiteral("fiu-run"), QStringLiteral("-x"), QStringLiteral("-f"), QString()};
}

inline HelperRun runInjected(const QStringList& args, const QString& tmp, const QMap<QString, QString>& env)
{
    HelperRun run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = runHelper(args, tmp, fiuRun(), env, 20000);
        if (run.status != -1 || run.has(QStringLiteral("armed")))
            break;
    }
    return run;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray gunzip(const QByteArray& data)
{
    z_stream z = {};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK)
        return QByteArray();
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        char buffer[1 << 16];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, int(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

// Everything in folder, recursively, relative to it.
inline QStringList treeOf(const QString& folder)
{
    QStringList names;
    const QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        names << info.fileName();
        if (info.isDir() && !info.isSymLink()) {
            for (const QString& inner : treeOf(info.filePath()))
                names << info.fileName() + QLatin1Char('/') + inner;
        }
    }
    return names;
}

using LoopbackServer = ::LoopbackHttpServer;

} // namespace ReliabilityTest
