#pragma once

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

// What every harness needs: an offscreen application (views, message handlers and the
// schema validator want one) and a private folder for the files an input is written to.
namespace FuzzSupport {

inline void startApplication(int* argc, char*** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Warnings about refused input would drown libFuzzer's report; a fatal message still ends
    // the run as a finding.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg) {
            fprintf(stderr, "qFatal: %s\n", qPrintable(message));
            abort();
        }
    });
    static QApplication* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
}

inline QString scratchFolder()
{
    static QTemporaryDir* dir = new QTemporaryDir;
    return dir->path();
}

// Writes the input to a file of the scratch folder; the path, or empty.
inline QString writeInput(const char* name, const uint8_t* data, size_t size)
{
    const QString path = scratchFolder() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    if (file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return QString();
    return path;
}

} // namespace FuzzSupport

// A broken invariant: libFuzzer keeps the input that led here.
#define FUZZ_CHECK(condition)                                                                        \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #condition);     \
            abort();                                                                                 \
        }                                                                                            \
    } while (0)
