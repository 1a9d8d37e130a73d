/*
 * Gives the default answers for a plug-in, so that a concrete one must define only category() and
 * name(). major(), minor() and id() call the virtual release() and name(), so overriding those
 * changes the derived identity too.
 */
#include "Plugin.h"

#include <functional>

namespace kvo {

const char* const PERSPECTIVE_CATEGORY = "Perspective";
const char* const VIEW_CATEGORY = "View";
const char* const INTERACTOR_CATEGORY = "Interactor";
const char* const KORVO_RELEASE = "4.5";

PluginContext::~PluginContext() = default;
Plugin::~Plugin() = default;
FactoryInterface::~FactoryInterface() = default;

std::string Plugin::icon() const { return std::string(); }
std::string Plugin::author() const { return std::string(); }
std::string Plugin::date() const { return std::string(); }
std::string Plugin::info() const { return std::string(); }
std::string Plugin::release() const { return "1.0"; }
std::string Plugin::korvoRelease() const { return KORVO_RELEASE; }
std::string Plugin::group() const { return std::string(); }

// Without a dot find() gives npos and substr() returns the whole release, so "4" and "4.5" both
// give "4".
std::string Plugin::major() const
{
    const std::string r = release();
    return r.substr(0, r.find('.'));
}

std::string Plugin::minor() const
{
    const std::string r = release();
    const std::size_t dot = r.find('.');
    if (dot == std::string::npos)
        return "0";
    // For "4.5.1" dot is 1 and next is 3, so one character from index 2 is taken: "5".
    const std::size_t next = r.find('.', dot + 1);
    return r.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1);
}

// The mask keeps the low 31 bits, so the id is never negative; two names can still share one.
int Plugin::id() const
{
    // Stable across runs and builds: the identity is the name, not an address.
    return static_cast<int>(std::hash<std::string>()(name()) & 0x7fffffff);
}

std::string Plugin::programmingLanguage() const { return "C++"; }

} // namespace kvo
