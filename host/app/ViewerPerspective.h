#pragma once

#include "Perspective.h"
#include "SavedView.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

class QAction;
class QTabWidget;
class QToolBar;

namespace kvo {

class Graph;
class Interactor;
class View;

// The experimenter's way to see and frame the saved views of an archive: one tab per view,
// the interactors in a tool bar, and Save, which writes every view's state back into the
// archive.
class ViewerPerspective : public Perspective {
    Q_OBJECT
public:
    explicit ViewerPerspective(const PluginContext* context);
    ~ViewerPerspective() override;

    std::string name() const override;
    std::string info() const override;
    std::string author() const override;
    std::string date() const override;
    std::string release() const override;
    std::string group() const override;

    void start(PluginProgress* progress) override;
    void redrawPanels(bool center = false) override;

    // Saved views in view-number order (a view that could not be opened is null).
    int viewCount() const;
    View* view(int number) const;
    // Why the view could not be opened, empty when it was.
    QString viewError(int number) const;
    // What an opened view is shown without (a sub-graph, its saved state), as the run shows it.
    QStringList viewWarnings(int number) const;
    QTabWidget* tabWidget() const { return _tabs; }

    // Writes every open view's state into its view.xml, then the archive. False with the
    // reason in error when something could not be written; the archive is then unchanged.
    bool save(QString* error = nullptr);

    // The participants whose interaction log the archive holds (/logs/l_NAME.jsonl), in name
    // order, and what the Replay menu runs for one: this program with --replay, the archive and
    // the name after "--", so that no name reads as an option.
    QStringList replayableParticipants() const;
    QStringList replayArguments(const QString& participant) const;
    QAction* replayAction() const { return _replayAction; }

private slots:
    void saveClicked();

private:
    struct ViewTab {
        QString folder; // under /views/
        SavedView saved;
        View* view = nullptr;
        QString error;       // why it cannot be shown
        QStringList warnings; // what it is shown without
    };

    void loadViews();
    bool openView(ViewTab& tab);
    Graph* graphOf(const QString& folder, QString* error);
    void createInteractors();
    void addTab(const ViewTab& tab, int number);
    bool writeView(const ViewTab& tab, QString* error);

    QVector<ViewTab> _views;
    QMap<QString, Graph*> _graphs;
    QList<Interactor*> _interactors;
    QTabWidget* _tabs = nullptr;
    QToolBar* _toolBar = nullptr;
    QAction* _saveAction = nullptr;
    QAction* _replayAction = nullptr;
};

} // namespace kvo
