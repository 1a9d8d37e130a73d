#pragma once

#include <QString>
#include <QStringList>

namespace kvo {

// Loads plug-in libraries; loading runs their static initialisers, which register factories.
class PluginLoader {
public:
    // KORVO_PLUGIN_PATH (colon-separated), then the installed folder beside the program.
    static QStringList pluginFolders(const QString& programFolder);

    // Loads every shared library of the folders, each file once. A library that fails to load is
    // skipped, its reason appended to errors. Returns the loaded files.
    static QStringList loadFolders(const QStringList& folders, QStringList* errors = nullptr);
};

} // namespace kvo
