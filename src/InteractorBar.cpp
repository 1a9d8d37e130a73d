#include "InteractorBar.h"

#include <Interactor.h>
#include <View.h>

#include <QFrame>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace InteractorBar {

QWidget* build(kvo::View* view, const QList<kvo::Interactor*>& interactors,
               QMap<QToolButton*, kvo::Interactor*>& buttons, QFrame** currentFrame, QWidget* spare)
{
    QGraphicsScene* scene = view->graphicsView()->scene();
    // An embedded widget is a window of its own: on a real display, making one makes a native
    // window. The bar of an earlier question moves to this view instead.
    QWidget* bar = spare && spare->graphicsProxyWidget() ? spare : nullptr;
    if (spare && !bar)
        delete spare;
    if (!bar) {
        bar = new QWidget;
        auto* barLayout = new QHBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->setSpacing(0);
    }
    QLayout* barLayout = bar->layout();

    *currentFrame = new QFrame;
    (*currentFrame)->setContentsMargins(0, 0, 0, 0);
    barLayout->addWidget(*currentFrame);

    for (kvo::Interactor* interactor : interactors) {
        auto* button = new QToolButton;
        button->setDefaultAction(interactor->action());
        buttons.insert(button, interactor);
        barLayout->addWidget(button);
        if (interactor == interactors.first())
            showCurrentInteractor(*currentFrame, interactor);
    }
    // Embedded once built: buttons added to a bar already in the scene would only show an
    // event later, after the question's first frame.
    barLayout->activate();
    bar->adjustSize();
    QGraphicsProxyWidget* proxy = bar->graphicsProxyWidget();
    if (!proxy) {
        proxy = new QGraphicsProxyWidget;
        proxy->setWidget(bar);
    }
    if (scene) {
        if (proxy->scene() != scene)
            scene->addItem(proxy); // taken from the scene it was in
        proxy->setPos(5, 5);
    } else {
        qWarning("EvaluationPerspective::loadNextQuestion: view %s has no scene for the interactor bar",
                 view->name().c_str());
    }
    bar->show();
    return bar;
}

QWidget* empty(QWidget* bar)
{
    if (!bar)
        return nullptr;
    bar->hide();
    qDeleteAll(bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    return bar;
}

void showCurrentInteractor(QFrame* frame, kvo::Interactor* interactor)
{
    // Deleting a layout leaves its widgets: the frame must hold the active button alone.
    delete frame->layout();
    qDeleteAll(frame->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly));
    auto* current = new QToolButton;
    current->setDefaultAction(interactor->action());
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 10, 0);
    layout->addWidget(current);
}

void releaseInteractors(const QList<kvo::Interactor*>& interactors, QMap<QToolButton*, kvo::Interactor*>& buttons)
{
    const QSet<kvo::Interactor*> released(interactors.begin(), interactors.end());
    QSet<kvo::View*> views;
    for (kvo::Interactor* interactor : released) {
        const QList<kvo::View*> installedOn = interactor->views();
        for (kvo::View* view : installedOn)
            views.insert(view);
    }
    for (kvo::View* view : qAsConst(views)) {
        QList<kvo::Interactor*> kept = view->interactors();
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](kvo::Interactor* interactor) { return released.contains(interactor); }),
                   kept.end());
        view->setInteractors(kept);
    }
    for (auto it = buttons.begin(); it != buttons.end();) {
        if (released.contains(it.value()))
            it = buttons.erase(it);
        else
            ++it;
    }
    qDeleteAll(released);
}


} // namespace InteractorBar
