#pragma once

#include "EvaluationPerspective.h"
#include "SavedView.h"

#include <QMap>
#include <QSet>
#include <QString>

class QBoxLayout;
class QGraphicsView;
class QWidget;

namespace kvo {
class DataSet;
class Graph;
class KorvoProject;
class View;
} // namespace kvo

// Loading a study's graphs and saved views into the perspective's tables. A graph or view that
// cannot be loaded ends the process, after a box over parent.
namespace StudyLoading {

using GraphTable = QMap<QString, kvo::Graph*>;
using ViewTable = QMap<unsigned int, Triple<kvo::View*, QString, kvo::Graph*> >;

// Every root graph the tables hold: those of rootIds and the roots of the views' default graphs
// (an entry that a later load did not replace may still point into an older graph).
QSet<kvo::Graph*> heldGraphs(const GraphTable& rootIds, const ViewTable& views);
QSet<kvo::View*> heldViews(const ViewTable& views);

// Each graph folder's graph.kvo into rootIds under the folder's name; folders without one are
// left out.
void loadGraphs(kvo::KorvoProject* project, GraphTable& rootIds, QWidget* parent);

// What a view folder's view.xml says, read by the host's one reader. Missing, unreadable and
// malformed files read as empty.
kvo::SavedView readViewDescription(kvo::KorvoProject* project, const QString& folder);

// One view per view folder, numbered from 0 in name order. Its widget is made when it is first
// needed (placeView): a study of many views shows few of them at a time.
void loadViews(kvo::KorvoProject* project, const GraphTable& rootIds, ViewTable& views, QWidget* parent);

// Makes view's widget, hidden in layout, unless it has one; the widget.
QGraphicsView* placeView(kvo::View* view, QBoxLayout* layout);

// A question's view state: the saved state text with the question's name=value overrides, each
// set as a string (anything after a second "=" dropped, items without "=" skipped).
kvo::DataSet questionViewState(const QString& savedState, const QStringList& parameters);

// Releases the views and graphs of an earlier load (those held before) that no entry holds
// any more; lastView is cleared when it goes.
void releaseReplaced(const QSet<kvo::View*>& viewsBefore, const QSet<kvo::Graph*>& graphsBefore,
                     const GraphTable& rootIds, const ViewTable& views, QBoxLayout* layout, kvo::View** lastView);

} // namespace StudyLoading
