#pragma once

#include "DataSet.h"

#include <QList>
#include <QString>

#include <functional>

class QByteArray;
class QIODevice;

namespace kvo {

class Graph;
class View;

// A saved view: the file view.xml of a folder under /views/,
//   <view name="VIEW-PLUGIN" root="GRAPH-FOLDER" id="SUBGRAPH-ID"><data>STATE</data></view>
// read as studies have always been read: the document element whatever its tag, an absent
// attribute as an empty text, the state as the text of the element's first child element
// <data> (none: empty).
struct SavedView {
    QString name;  // the view plug-in that shows it
    QString root;  // the graph folder under /graphs/
    QString id;    // the sub-graph shown, as written
    QString state; // the view's state in the data-set text form
    int line = 0;  // of the document element; 0 when not read from a file

    // The sub-graph's identifier: 0 (the whole graph) when id is empty or not a number.
    unsigned int subGraphId() const;
};

// Reads view.xml through the guarded XML reader. False when it is not a well-formed document
// within that reader's limits: error says why (with the line), errorLine where, and view is
// left empty.
bool readSavedView(const QByteArray& data, SavedView* view, QString* error = nullptr, int* errorLine = nullptr);
// Reads the rest of an open device, then as above.
bool readSavedView(QIODevice* device, SavedView* view, QString* error = nullptr, int* errorLine = nullptr);

// The text of view.xml (UTF-8; the state written as it is, so that it stays readable JSON).
// False with the reason when a field holds a character that XML cannot carry.
bool savedViewText(const SavedView& view, QByteArray* text, QString* error = nullptr);
// Writes that text into an open device.
bool writeSavedView(QIODevice* device, const SavedView& view, QString* error = nullptr);

// What stands between a saved view and the screen. The run refuses a study with a fatal fault
// and shows the others with the fallback their reason names; kvox check and the Viewer judge
// alike, so that the three agree.
struct SavedViewFault {
    enum Kind { Unreadable, NoName, UnknownPlugin, NoRoot, UnknownRoot, IdNotNumber, NoSubGraph, StateUnreadable };
    Kind kind;
    bool fatal;
    QString reason; // a sentence for the user, beginning with the subject given
};

// A saved view made ready as the run makes it.
struct OpenedView {
    View* view = nullptr;   // a new object of the named plug-in, owned by the caller; null when none
    Graph* graph = nullptr; // the sub-graph shown, or its root when there is no such sub-graph
    DataSet state;          // the saved state; what could be read of it when it is not a data set
    QList<SavedViewFault> faults; // in the order the run meets them

    bool canShow() const; // no fatal fault
};

// rootOf gives the root graph loaded from a graph folder, or null (it may then put the reason
// in its second argument). subject names the view in the reasons ("view 3", "/views/03/view.xml").
using RootLookup = std::function<Graph*(const QString& folder, QString* why)>;
OpenedView openSavedView(const SavedView& saved, const QString& subject, const RootLookup& rootOf);
// The fault of a view.xml that could not be read (readSavedView's error).
SavedViewFault unreadableSavedView(const QString& subject, const QString& error);

} // namespace kvo
