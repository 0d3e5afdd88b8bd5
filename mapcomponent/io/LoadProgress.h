#pragma once
// How far a load has read, shared between the threads that read and the one that shows it,
// and the way to stop it. The readers report every block they read through loadCheckpoint(),
// which also ends a cancelled load by throwing LoadCancelled.
#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace mapcomponent {

// Thrown out of a load that was cancelled; no part of it is kept.
struct LoadCancelled : std::runtime_error {
    LoadCancelled() : std::runtime_error("The load was cancelled.") {}
};

class LoadProgress {
public:
    void addTotal(uint64_t bytes) { m_total += bytes; }
    void advance(uint64_t bytes) { m_done += bytes; }
    // 0 to 1; 0 while the total is not known yet.
    double fraction() const;
    void cancel() { m_cancelled = true; }
    bool cancelled() const { return m_cancelled; }

    // The progress that loads on this thread report to, or nullptr.
    static LoadProgress* current();
    // Makes `progress` the current one of this thread for the scope's life.
    class Scope {
    public:
        explicit Scope(LoadProgress* progress);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        LoadProgress* m_previous;
    };

private:
    std::atomic<uint64_t> m_total{0};
    std::atomic<uint64_t> m_done{0};
    std::atomic<bool> m_cancelled{false};
};

// For its life, loadCheckpoint() on this thread also ends the load once `stop` is set, or the
// stop of `parent` (another thread's, which must outlive this one): a run of a file read on
// several threads gives up when an earlier run has failed, or when whoever started the read
// no longer wants it.
class CheckpointStop {
public:
    explicit CheckpointStop(const std::atomic<bool>* stop) : CheckpointStop(stop, current()) {}
    CheckpointStop(const std::atomic<bool>* stop, const CheckpointStop* parent);
    ~CheckpointStop();
    CheckpointStop(const CheckpointStop&) = delete;
    CheckpointStop& operator=(const CheckpointStop&) = delete;

    // The innermost stop of this thread, or nullptr.
    static const CheckpointStop* current();
    bool stopped() const;

private:
    const std::atomic<bool>* m_stop;
    const CheckpointStop* m_parent;
    const CheckpointStop* m_previous;
};

// Called by the readers after each block: counts its bytes towards the current progress and
// throws LoadCancelled when that load was cancelled. Does nothing without a current progress.
void loadCheckpoint(uint64_t bytes);

}  // namespace mapcomponent
