#pragma once

#include "Plugin.h"

#include <memory>
#include <string>
#include <vector>

namespace kvo {

// Registry of plug-in factories. Factories register from static initialisers (possibly before
// any QApplication exists); their names and categories are learnt lazily, on first query, by
// creating and deleting one object with a null context.
class PluginLister {
public:
    static PluginLister* instance();

    static void registerPlugin(FactoryInterface* factory);
    // Forgets a factory (a library being unloaded).
    static void removePlugin(FactoryInterface* factory);

    // A new object of the plug-in registered under name when it is a T, else null. Nothing
    // leaks for an unknown name or a wrong type. The caller owns the object.
    template <typename T>
    T* getPluginObject(const std::string& name, PluginContext* context = nullptr) const
    {
        Plugin* plugin = createPlugin(name, context);
        T* typed = dynamic_cast<T*>(plugin);
        if (!typed)
            delete plugin;
        return typed;
    }

    Plugin* createPlugin(const std::string& name, PluginContext* context = nullptr) const;

    bool pluginExists(const std::string& name) const;
    // Names of the registered plug-ins, sorted; only those of category when it is not empty.
    std::vector<std::string> availablePlugins(const std::string& category = std::string()) const;
    // Category of a registered plug-in, empty when unknown.
    std::string pluginCategory(const std::string& name) const;

private:
    PluginLister();
    struct Private;
    void resolvePending() const;
    std::unique_ptr<Private> d;
};

} // namespace kvo
