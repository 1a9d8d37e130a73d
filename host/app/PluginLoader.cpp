#include "PluginLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QSet>

namespace kvo {

QStringList PluginLoader::pluginFolders(const QString& programFolder)
{
    QStringList folders;
    const QString path = qEnvironmentVariable("KORVO_PLUGIN_PATH");
    for (const QString& folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        folders << folder;
    folders << QDir::cleanPath(programFolder + QLatin1Char('/') + QStringLiteral(KORVO_PLUGIN_RELATIVE_DIR));
    return folders;
}

QStringList PluginLoader::loadFolders(const QStringList& folders, QStringList* errors)
{
    QStringList loaded;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& file : files) {
            if (!QLibrary::isLibrary(file.fileName()))
                continue;
            // The same library reached through two folders (or a link) is loaded once.
            const QString canonical = file.canonicalFilePath();
            if (seen.contains(canonical))
                continue;
            seen.insert(canonical);
            QLibrary library(file.absoluteFilePath());
            // Resolve every symbol now: a library built against other host libraries is then
            // refused here with the missing name, instead of ending the program at first use.
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            if (!library.load()) {
                if (errors)
                    *errors << QStringLiteral("cannot load plug-in library %1: %2")
                                   .arg(file.absoluteFilePath(), library.errorString());
                continue;
            }
            // Never unloaded: the registered factories live in the library.
            loaded << file.absoluteFilePath();
        }
    }
    return loaded;
}

} // namespace kvo
