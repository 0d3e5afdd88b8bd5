#include "EngineCache.h"

#include <mutex>
#include <unordered_map>

namespace mapcomponent {

namespace {

struct CachedEngine {
    // The table is kept weakly as well, so that a new table that happens to get the address
    // of a freed one is never taken for it.
    std::weak_ptr<const AttributeTable> table;
    std::weak_ptr<ExpressionEngine> engine;
};

}  // namespace

std::shared_ptr<ExpressionEngine> engineFor(const std::shared_ptr<const AttributeTable>& table) {
    static std::mutex mutex;
    static std::unordered_map<const AttributeTable*, CachedEngine> engines;
    std::lock_guard lock(mutex);
    for (auto it = engines.begin(); it != engines.end();) {
        if (it->second.engine.expired())
            it = engines.erase(it);
        else
            ++it;
    }
    CachedEngine& cached = engines[table.get()];
    if (auto engine = cached.engine.lock(); engine && cached.table.lock() == table)
        return engine;
    auto engine = std::make_shared<ExpressionEngine>(table);
    cached = {table, engine};
    return engine;
}

}  // namespace mapcomponent
