// Opening a .kvox archive: safe extraction with small limits; an archive that opens is saved
// and opened again, and must come back with the same tree.
#include "FuzzSupport.h"

#include "KorvoProject.h"
#include "PluginProgress.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>

#include <memory>

namespace {

// Keys are paths relative to root, so two working folders at different places compare equal when
// their contents match. A file's value is its raw 20-byte SHA-1; the markers "<folder>" (8 bytes)
// and "<unreadable>" (12 bytes) differ in length and can't be mistaken for one.
QMap<QString, QByteArray> tree(const QString& root)
{
    QMap<QString, QByteArray> content;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QByteArray digest = "<folder>";
        if (!info.isDir()) {
            QFile file(path);
            digest = file.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1)
                                                     : QByteArray("<unreadable>");
        }
        content.insert(QDir(root).relativeFilePath(path), digest);
    }
    return content;
}

// Nothing of an input may stay behind in the scratch folder but the files written here.
void checkScratchFolder()
{
    // Hidden and system entries are listed too, or a leftover dot file would go unnoticed.
    const QStringList left = QDir(FuzzSupport::scratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : left)
        FUZZ_CHECK(name == QLatin1String("input.kvox") || name == QLatin1String("saved.kvox"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The scratch folder is created on its first use, while TMPDIR still has its former value, so
    // it doesn't end up inside itself.
    FuzzSupport::startApplication(argc, argv);
    // Working folders go to the scratch folder too, so that leftovers are seen.
    qputenv("TMPDIR", FuzzSupport::scratchFolder().toLocal8Bit());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString input = FuzzSupport::writeInput("input.kvox", data, size);
    if (input.isEmpty())
        return 0;
    kvo::ArchiveLimits limits;
    limits.maxEntries = 200;
    // 8 << 20 is 8388608 bytes, 8 MiB.
    limits.maxTotalBytes = 8 << 20;
    limits.maxCompressionRatio = 200;
    kvo::SimplePluginProgress progress;
    std::unique_ptr<kvo::KorvoProject> project(kvo::KorvoProject::openProject(input, &progress, limits));
    if (!project->isValid()) {
        // A refused archive still yields a project object, which must carry an error text and no
        // working folder.
        FUZZ_CHECK(!progress.getError().empty());
        FUZZ_CHECK(project->workingDirectory().isEmpty());
        // Released before the check, which would otherwise see files the project still holds.
        project.reset();
        checkScratchFolder();
        return 0;
    }
    // Digests are taken before saving and outlive the project, which is gone by the time they are
    // compared.
    const QMap<QString, QByteArray> opened = tree(project->workingDirectory());
    const QString saved = FuzzSupport::scratchFolder() + QStringLiteral("/saved.kvox");
    kvo::SimplePluginProgress writing;
    if (!project->write(saved, &writing))
        fprintf(stderr, "save refused: %s\n", writing.getError().c_str());
    FUZZ_CHECK(project->write(saved, &writing));
    project.reset();

    kvo::SimplePluginProgress reopening;
    // No limits are passed here, so the small ones above apply to the fuzzed input only.
    std::unique_ptr<kvo::KorvoProject> reopened(kvo::KorvoProject::openProject(saved, &reopening));
    if (!reopened->isValid())
        fprintf(stderr, "saved archive refused: %s\n", reopening.getError().c_str());
    FUZZ_CHECK(reopened->isValid());
    FUZZ_CHECK(tree(reopened->workingDirectory()) == opened);
    // The tree has to be read before this release.
    reopened.reset();
    QFile::remove(saved);
    checkScratchFolder();
    return 0;
}
