#include "LoadProgress.h"

#include <algorithm>

namespace mapcomponent {

namespace {
thread_local LoadProgress* currentProgress = nullptr;
}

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

void loadCheckpoint(uint64_t bytes) {
    LoadProgress* progress = currentProgress;
    if (!progress)
        return;
    progress->advance(bytes);
    if (progress->cancelled())
        throw LoadCancelled();
}

}  // namespace mapcomponent
