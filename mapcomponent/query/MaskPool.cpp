/*
 * Hands out row masks whose deleter puts the buffer back among the pool's spares, where the next
 * request looks before allocating. The spares sit behind a mutex, so a mask may be let go on
 * another thread.
 */
#include "MaskPool.h"

namespace mapcomponent {

std::shared_ptr<RowMask> MaskPool::newMask() {
    std::unique_ptr<RowMask> buffer = spare();
    if (!buffer)
        buffer = std::make_unique<RowMask>(m_rows, 0);
    return pooled(std::move(buffer));
}

// `from` needs m_rows bytes: its copy may later return as a spare, which newMask hands out without
// resizing.
std::shared_ptr<RowMask> MaskPool::newMaskCopying(const RowMask& from) {
    std::unique_ptr<RowMask> buffer = spare();
    if (buffer)
        *buffer = from;
    else
        buffer = std::make_unique<RowMask>(from);
    return pooled(std::move(buffer));
}

std::unique_ptr<RowMask> MaskPool::spare() {
    std::lock_guard lock(m_spares->mutex);
    if (m_spares->buffers.empty())
        return nullptr;
    std::unique_ptr<RowMask> buffer = std::move(m_spares->buffers.back());
    m_spares->buffers.pop_back();
    return buffer;
}

std::shared_ptr<RowMask> MaskPool::pooled(std::unique_ptr<RowMask> buffer) {
    return std::shared_ptr<RowMask>(buffer.release(),
                                    [weakPool = std::weak_ptr<Spares>(m_spares)](RowMask* mask) {
                                        constexpr size_t kSpares = 2;
                                        // Takes ownership first, so the buffer is freed when the
                                        // pool is gone or already keeps two spares, and only after
                                        // the lock is released.
                                        std::unique_ptr<RowMask> owned(mask);
                                        if (const auto p = weakPool.lock()) {
                                            std::lock_guard lock(p->mutex);
                                            if (p->buffers.size() < kSpares)
                                                p->buffers.push_back(std::move(owned));
                                        }
                                    });
}

}  // namespace mapcomponent
