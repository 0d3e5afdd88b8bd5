#pragma once
// Row masks of one table whose buffers are used again.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ExpressionTypes.h"

namespace mapcomponent {

// A mask is used again for a later result once its last holder lets it go, wherever that
// is (the memo, a layer, the plot): a fresh megabyte costs more in page faults than the
// scan that fills it. A mask that outlives its pool is simply freed.
class MaskPool {
public:
    explicit MaskPool(size_t rows) : m_rows(rows) {}

    // Every byte of a reused mask is written by the first combine (an assignment), so it is
    // not cleared here.
    std::shared_ptr<RowMask> newMask();
    // A mask with the bytes of `from`. A new buffer is made as the copy rather than cleared
    // first: at ten million rows clearing costs as much as copying.
    std::shared_ptr<RowMask> newMaskCopying(const RowMask& from);

private:
    struct Spares {
        std::mutex mutex;
        std::vector<std::unique_ptr<RowMask>> buffers;
    };
    std::unique_ptr<RowMask> spare();
    std::shared_ptr<RowMask> pooled(std::unique_ptr<RowMask> buffer);

    size_t m_rows;
    std::shared_ptr<Spares> m_spares = std::make_shared<Spares>();
};

}  // namespace mapcomponent
