// The participant's run and the presentation of each question.
#include "EvaluationPerspective.h"

void EvaluationPerspective::startEvaluation() {}
void EvaluationPerspective::checkAndDisplayBreak() {}
void EvaluationPerspective::loadBeforeNextQuestion() {}
void EvaluationPerspective::loadNextQuestion() {}
void EvaluationPerspective::updateTimeLabel() {}
void EvaluationPerspective::endBreak() {}
void EvaluationPerspective::interactorClicked() {}
