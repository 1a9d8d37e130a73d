/*
 * Links long work with whoever watches it: the worker passes its position to progress() and gets
 * back the state that the other side sets through cancel() or stop().
 */
#pragma once

#include <string>

namespace kvo {

// KVO_CANCEL is 0 but KVO_STOP is not, so compare with KVO_CONTINUE rather than testing the value
// as a boolean.
enum ProgressState { KVO_CANCEL = 0, KVO_STOP = 1, KVO_CONTINUE = 2 };

// Reports progress of long work and carries the sentence a user reads when it fails.
class PluginProgress {
public:
    virtual ~PluginProgress();
    virtual ProgressState progress(int step, int maxStep) = 0;
    virtual void cancel() = 0;
    virtual void stop() = 0;
    virtual ProgressState state() const = 0;
    virtual std::string getError() const = 0;
    virtual void setError(const std::string& error) = 0;
    virtual void setComment(const std::string& comment) = 0;
};

class SimplePluginProgress : public PluginProgress {
public:
    ProgressState progress(int step, int maxStep) override;
    void cancel() override;
    void stop() override;
    ProgressState state() const override;
    std::string getError() const override;
    void setError(const std::string& error) override;
    void setComment(const std::string& comment) override;

    std::string comment() const;
    int step() const;
    int maxStep() const;

private:
    // Must start at KVO_CONTINUE: a zero would read as cancelled from the first step.
    ProgressState _state = KVO_CONTINUE;
    std::string _error;
    std::string _comment;
    int _step = 0;
    int _maxStep = 0;
};

} // namespace kvo
