/*
 * Records the last reported step and answers with the current state, so a cancel() or stop()
 * reaches the worker only when it next looks at the result of progress() or at state().
 */
#include "PluginProgress.h"

namespace kvo {

PluginProgress::~PluginProgress() = default;

ProgressState SimplePluginProgress::progress(int step, int maxStep)
{
    _step = step;
    _maxStep = maxStep;
    return _state;
}

// The last call of cancel() or stop() counts, and no method goes back to KVO_CONTINUE.
void SimplePluginProgress::cancel() { _state = KVO_CANCEL; }
void SimplePluginProgress::stop() { _state = KVO_STOP; }
ProgressState SimplePluginProgress::state() const { return _state; }
std::string SimplePluginProgress::getError() const { return _error; }
void SimplePluginProgress::setError(const std::string& error) { _error = error; }
void SimplePluginProgress::setComment(const std::string& comment) { _comment = comment; }
std::string SimplePluginProgress::comment() const { return _comment; }
int SimplePluginProgress::step() const { return _step; }
int SimplePluginProgress::maxStep() const { return _maxStep; }

} // namespace kvo
