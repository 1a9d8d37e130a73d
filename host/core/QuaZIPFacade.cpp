/*
 * Checks that the source is a folder, then leaves the writing and its result to writeTree().
 */
#include "QuaZIPFacade.h"
#include "ArchiveIO.h"
#include "PluginProgress.h"

#include <QFileInfo>

bool QuaZIPFacade::zipDir(const QString& folder, const QString& archive, kvo::PluginProgress* progress)
{
    if (!QFileInfo(folder).isDir()) {
        // The two-argument arg() fills both places in one pass, so a "%2" inside a path stays as
        // it is.
        if (progress)
            progress->setError(QStringLiteral("Cannot make the archive %1: %2 is not a folder.").arg(archive, folder).toStdString());
        return false;
    }
    return kvo::archive::writeTree(folder, archive, progress);
}
