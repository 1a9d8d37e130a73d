/*
 * Keeps one process-wide table from plug-in name to factory, filled in two stages.
 * registerPlugin() only queues the pointer, so no factory code runs during static initialisation;
 * each query first runs resolvePending(), which probes the queued factories and files them by
 * name. One recursive mutex guards the queue and the table. Factories are borrowed: the lister
 * never deletes them, so one must be removed with removePlugin() before it goes away.
 */
#include "PluginLister.h"

#include <QtGlobal>

#include <algorithm>
#include <map>
#include <mutex>

namespace kvo {

struct PluginLister::Private {
    struct Entry {
        FactoryInterface* factory = nullptr;
        std::string category;
    };
    // Recursive, because a factory probed by resolvePending() runs under the lock and may query or
    // register here on the same thread.
    std::recursive_mutex mutex;
    std::vector<FactoryInterface*> pending;
    std::map<std::string, Entry> plugins;
};

PluginLister::PluginLister() : d(new Private) {}

PluginLister* PluginLister::instance()
{
    // Function-local: factories register from static initialisers of any library, in any order.
    static PluginLister lister;
    return &lister;
}

void PluginLister::registerPlugin(FactoryInterface* factory)
{
    if (!factory)
        return;
    Private* d = instance()->d.get();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    d->pending.push_back(factory);
}

void PluginLister::removePlugin(FactoryInterface* factory)
{
    Private* d = instance()->d.get();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    // The factory may still be queued or already be filed, so both places are searched.
    d->pending.erase(std::remove(d->pending.begin(), d->pending.end(), factory), d->pending.end());
    for (auto it = d->plugins.begin(); it != d->plugins.end();) {
        if (it->second.factory == factory)
            it = d->plugins.erase(it);
        else
            ++it;
    }
}

void PluginLister::resolvePending() const
{
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    while (!d->pending.empty()) {
        FactoryInterface* factory = d->pending.front();
        // Taken off the queue before it is called, so that a nested query made by the factory does
        // not probe it again.
        d->pending.erase(d->pending.begin());
        Plugin* probe = factory->createPluginObject(nullptr);
        if (!probe) {
            qWarning("PluginLister: a registered factory made no plug-in object; it is ignored");
            continue;
        }
        const std::string name = probe->name();
        const std::string category = probe->category();
        delete probe;
        // The first registration of a name wins. The later factory is dropped for good: removing
        // the winner does not bring it back.
        if (d->plugins.count(name)) {
            qWarning("PluginLister: a plug-in named \"%s\" is already registered; the new one is ignored",
                     name.c_str());
            continue;
        }
        d->plugins[name] = Private::Entry{factory, category};
    }
}

Plugin* PluginLister::createPlugin(const std::string& name, PluginContext* context) const
{
    resolvePending();
    FactoryInterface* factory = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(d->mutex);
        auto it = d->plugins.find(name);
        if (it == d->plugins.end())
            return nullptr;
        factory = it->second.factory;
    }
    // Called outside the lock, so that building an object does not hold up queries from other
    // threads.
    return factory->createPluginObject(context);
}

bool PluginLister::pluginExists(const std::string& name) const
{
    resolvePending();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    return d->plugins.count(name) != 0;
}

std::vector<std::string> PluginLister::availablePlugins(const std::string& category) const
{
    resolvePending();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    std::vector<std::string> names;
    for (const auto& entry : d->plugins) {
        if (category.empty() || entry.second.category == category)
            names.push_back(entry.first);
    }
    return names;
}

std::string PluginLister::pluginCategory(const std::string& name) const
{
    resolvePending();
    std::lock_guard<std::recursive_mutex> lock(d->mutex);
    auto it = d->plugins.find(name);
    return it == d->plugins.end() ? std::string() : it->second.category;
}

} // namespace kvo
