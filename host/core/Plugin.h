#pragma once

#include <string>

namespace kvo {

extern const char* const PERSPECTIVE_CATEGORY;   // "Perspective"
extern const char* const VIEW_CATEGORY;          // "View"
extern const char* const INTERACTOR_CATEGORY;    // "Interactor"
extern const char* const KORVO_RELEASE;          // host release, "4.5"

// Handed to a factory when it makes a plug-in object; may be null.
class PluginContext {
public:
    virtual ~PluginContext();
};

class Plugin {
public:
    virtual ~Plugin();

    virtual std::string category() const = 0;
    virtual std::string icon() const;
    virtual std::string name() const = 0;
    virtual std::string author() const;
    virtual std::string date() const;
    virtual std::string info() const;
    virtual std::string release() const;
    virtual std::string korvoRelease() const;
    virtual std::string group() const;

    // Identity, derived from release() unless overridden.
    virtual std::string major() const;
    virtual std::string minor() const;
    virtual int id() const;
    virtual std::string programmingLanguage() const;
};

class FactoryInterface {
public:
    virtual ~FactoryInterface();
    // The caller owns the returned object.
    virtual Plugin* createPluginObject(PluginContext* context) = 0;
};

} // namespace kvo
