#pragma once

#include "Perspective.h"

#include <QStringList>

class RunReplay;

// "EvaluationReplay": plays back the run of the participant named by the first argument (korvo
// --replay STUDY.kvox NAME) in the main window. It only reads the project.
class ReplayPerspective : public kvo::Perspective {
    Q_OBJECT
public:
    explicit ReplayPerspective(const kvo::PluginContext* context);
    ~ReplayPerspective() override;

    void start(kvo::PluginProgress* progress) override;

    std::string name() const override;
    std::string info() const override;
    std::string release() const override;

    RunReplay* replay() const { return _replay; }

private:
    QStringList _arguments;
    RunReplay* _replay = nullptr;
};
