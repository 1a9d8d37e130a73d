/*
 * Runs the kvox program for the tests and gives them small file helpers. kvox blocks until the
 * process ends and returns its status with both output streams, so a test can chain runs that
 * build on each other's files.
 */
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

struct KvoxRun {
    int status = -1; // -1 when kvox did not end normally
    QString out;
    QString err;
};

// Runs the built kvox as an experimenter would, in the given folder when one is given.
inline KvoxRun kvox(const QStringList& arguments, const QString& workingDirectory = QString())
{
    QProcess process;
    process.setProgram(QStringLiteral(KORVO_BINARY_DIR "/bin/kvox"));
    process.setArguments(arguments);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start();
    KvoxRun run;
    // Waits five minutes at most. False also comes back when the program could not be started;
    // status then stays -1.
    if (!process.waitForFinished(300000)) {
        process.kill();
        // Reaps the killed process, so that its remaining output can be read below.
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.status = process.exitCode();
    }
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline QString testData(const QString& name)
{
    return QStringLiteral(KORVO_TEST_DATA "/") + name;
}

inline bool copyTree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        // The iterator gives a folder before its contents, so the target folder exists in time.
        // QFile::copy does not overwrite: an existing target file makes the copy fail.
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(source, target))
            return false;
    }
    return true;
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}
