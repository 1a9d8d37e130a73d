#pragma once

#include <QFrame>

// A frame that reports any mouse release on it, or on a child that leaves the event to it,
// as clicked().
class ClickableFrame : public QFrame {
    Q_OBJECT
public:
    explicit ClickableFrame(QWidget* parent = nullptr);
    ~ClickableFrame() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void clicked();
};
