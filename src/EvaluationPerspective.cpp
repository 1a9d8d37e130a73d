// Shell of the perspective: registration, start, language, project opening, loading.
#include "EvaluationPerspective.h"

#include "AnalyzeDialog.h"
#include "ConfigDialog.h"
#include "EvaluationConstants.h"
#include "KorvoProject.h"

#include <QMainWindow>

EvaluationPerspectiveFactory EvaluationPerspectiveFactoryInitializer;

kvo::Plugin* EvaluationPerspectiveFactory::createPluginObject(kvo::PluginContext* context)
{
    return new EvaluationPerspective(context);
}

EvaluationPerspective::EvaluationPerspective(const kvo::PluginContext* context)
    : kvo::Perspective(context), _ui(nullptr), _aboutFrame(nullptr), _evaluationFinishedFrame(nullptr),
      _evaluationStartFrame(nullptr), _breakFrame(nullptr), _trainingFrame(nullptr), _interactorBar(nullptr),
      _evaluation(nullptr), _question(nullptr), _trainingQuestionsNumber(0), _remainingQuestionTime(0),
      _currentQuestionNumber(0), _timeOutItem(nullptr), _lastView(nullptr), _currentInteractorFrame(nullptr)
{
}

EvaluationPerspective::~EvaluationPerspective() = default;

bool EvaluationPerspective::eventFilter(QObject*, QEvent*) { return false; }
std::string EvaluationPerspective::icon() const { return std::string(); }
void EvaluationPerspective::start(kvo::PluginProgress*) {}
void EvaluationPerspective::redrawPanels(bool) {}
std::string EvaluationPerspective::name() const { return "Evaluation"; }
std::string EvaluationPerspective::author() const { return std::string(); }
std::string EvaluationPerspective::date() const { return "22/03/2011"; }
std::string EvaluationPerspective::info() const { return "Evaluation Perspective"; }
std::string EvaluationPerspective::release() const { return "1.0"; }
std::string EvaluationPerspective::korvoRelease() const { return "4.5"; }
std::string EvaluationPerspective::group() const { return std::string(); }
void EvaluationPerspective::reloadEval() {}
void EvaluationPerspective::close(int) {}
void EvaluationPerspective::openProject() {}
void EvaluationPerspective::XMLadded() {}

// Administration dialogs.
void EvaluationPerspective::showConfig()
{
    // Built anew for each opening, so it always speaks the current interface language.
    ConfigDialog dialog(_project, _mainWindow);
    connect(&dialog, &ConfigDialog::XMLChanged, this, &EvaluationPerspective::reloadEval);
    if (_project->isDir(EvaluationConstants::RESULTS_PATH))
        dialog.ResetResultsEnabled(true);
    dialog.exec();
}

void EvaluationPerspective::showAnalysis()
{
    AnalyzeDialog dialog(_project, _mainWindow);
    dialog.exec();
}
