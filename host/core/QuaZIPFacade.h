#pragma once

#include <QString>

namespace kvo {
class PluginProgress;
}

class QuaZIPFacade {
public:
    // Zips the folder's content (entry names relative to it) into archive, atomically: a
    // temporary file beside the archive, synced, then renamed. True when it was written.
    static bool zipDir(const QString& folder, const QString& archive, kvo::PluginProgress* progress = nullptr);
};
