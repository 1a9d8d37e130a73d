#include <QtGlobal>

// Registers the "EvaluationPerspective" resource collection as soon as the library is loaded,
// before the host creates any of its objects, and unregisters it when the library is unloaded.
// Q_INIT_RESOURCE must be used at global scope.
static void initEvaluationResources()
{
    Q_INIT_RESOURCE(EvaluationPerspective);
}

static void cleanupEvaluationResources()
{
    Q_CLEANUP_RESOURCE(EvaluationPerspective);
}

namespace {
struct ResourceRegistration {
    ResourceRegistration() { initEvaluationResources(); }
    ~ResourceRegistration() { cleanupEvaluationResources(); }
};
const ResourceRegistration registration;
} // namespace
