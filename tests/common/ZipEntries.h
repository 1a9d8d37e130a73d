#pragma once

#include <quazip/quazip.h>
#include <quazip/quazipfileinfo.h>

#include <QMap>
#include <QString>

// The entries of a zip file as its central directory lists them, by name; none when it cannot be
// opened.
inline QMap<QString, QuaZipFileInfo64> archiveEntries(const QString& file)
{
    QMap<QString, QuaZipFileInfo64> entries;
    QuaZip zip(file);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (const QuaZipFileInfo64& info : zip.getFileInfoList64())
        entries[info.name] = info;
    return entries;
}
