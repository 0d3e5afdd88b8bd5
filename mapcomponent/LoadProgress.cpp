/*
 * Lets loading code report bytes and be cancelled through thread-local pointers that nested scopes
 * install and restore, so loadCheckpoint needs no progress argument.
 */
#include "LoadProgress.h"

#include <algorithm>

namespace mapcomponent {

namespace {
thread_local LoadProgress* currentProgress = nullptr;
thread_local const std::atomic<bool>* currentStop = nullptr;
}  // namespace

double LoadProgress::fraction() const {
    const uint64_t total = m_total;
    if (total == 0)
        return 0;
    // Caps overshoot: 120 done of 100 gives 1.0, not 1.2.
    return std::min(1.0, double(m_done) / double(total));
}

LoadProgress* LoadProgress::current() {
    return currentProgress;
}

LoadProgress::Scope::Scope(LoadProgress* progress) : m_previous(currentProgress) {
    currentProgress = progress;
}

LoadProgress::Scope::~Scope() {
    // Scopes must end on their own thread in reverse order, or a stale pointer comes back.
    currentProgress = m_previous;
}

CheckpointStop::CheckpointStop(const std::atomic<bool>* stop) : m_previous(currentStop) {
    currentStop = stop;
}

CheckpointStop::~CheckpointStop() {
    currentStop = m_previous;
}

void loadCheckpoint(uint64_t bytes) {
    // Tested before advance, so a stopped load adds no bytes, even with no LoadProgress installed.
    if (currentStop && *currentStop)
        throw LoadCancelled();
    LoadProgress* progress = currentProgress;
    if (!progress)
        return;
    progress->advance(bytes);
    if (progress->cancelled())
        throw LoadCancelled();
}

}  // namespace mapcomponent
