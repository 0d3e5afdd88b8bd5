/*
 * Keeps two pointers per thread, one to the current progress and one to the innermost stop. The
 * scope objects set them and put the former value back when destroyed, so on a thread they must
 * end in the reverse order of their creation. loadCheckpoint() consults both: the stops first,
 * then the progress, where it counts the bytes before looking for a cancel.
 */
#include "LoadProgress.h"

#include <algorithm>

namespace mapcomponent {

namespace {
thread_local LoadProgress* currentProgress = nullptr;
thread_local const CheckpointStop* currentStop = nullptr;
}  // namespace

double LoadProgress::fraction() const {
    const uint64_t total = m_total;
    if (total == 0)
        return 0;
    return std::min(1.0, double(m_done) / double(total));
}

LoadProgress* LoadProgress::current() {
    return currentProgress;
}

LoadProgress::Scope::Scope(LoadProgress* progress) : m_previous(currentProgress) {
    currentProgress = progress;
}

LoadProgress::Scope::~Scope() {
    currentProgress = m_previous;
}

CheckpointStop::CheckpointStop(const std::atomic<bool>* stop, const CheckpointStop* parent)
    : m_stop(stop), m_parent(parent), m_previous(currentStop) {
    currentStop = this;
}

CheckpointStop::~CheckpointStop() {
    currentStop = m_previous;
}

const CheckpointStop* CheckpointStop::current() {
    return currentStop;
}

bool CheckpointStop::stopped() const {
    // Follows m_parent, which may belong to another thread, and not m_previous, which only serves
    // to restore this thread's pointer.
    for (const CheckpointStop* s = this; s; s = s->m_parent) {
        if (*s->m_stop)
            return true;
    }
    return false;
}

void loadCheckpoint(uint64_t bytes) {
    if (currentStop && currentStop->stopped())
        throw LoadCancelled();
    LoadProgress* progress = currentProgress;
    if (!progress)
        return;
    progress->advance(bytes);
    if (progress->cancelled())
        throw LoadCancelled();
}

}  // namespace mapcomponent
