#pragma once

// Shared by the readers of foreign graph files (GraphReaders.cpp, ForeignReaders.cpp).
#include "GraphImport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

bool readWholeFile(const QString& path, QByteArray* data, QString* error);
int lineOfOffset(const QByteArray& data, int offset);

// Attribute texts of a format without types: the type all of a column's values have ("int",
// "double", "bool", else "string"), and one value read as that type (invalid when empty).
QString inferredType(const QStringList& values);
QVariant typedValue(const QString& text, const QString& type);

// The other graph attributes as the text of a JSON object, as ImportedGraph keeps them.
QString attributesJson(const QVariantMap& attributes);

bool readGexf(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes);
bool readDot(const QString& path, ImportedGraph* graph, QString* error, QStringList* notes);
