#include "RangeSteps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "InParts.h"
#include "Prefetch.h"

namespace mapcomponent {

using expr::Combine;
using expr::Node;

namespace {

// Flips the bytes of distinct rows, shared by the cores for a long list.
void flip(RowMask& mask, const std::vector<uint32_t>& rows) {
    uint8_t* const bytes = mask.data();
    const uint32_t* const list = rows.data();
    inParts(rows.size(), partsFor(rows.size()), [&](size_t, size_t from, size_t to) {
        constexpr size_t kAhead = 16;
        for (size_t k = from; k < to; ++k) {
            if (k + kAhead < to)
                prefetch(bytes + list[k + kAhead]);
            bytes[list[k]] = bytes[list[k]] ? 0 : 1;
        }
    });
}

std::string rangeSignature(const Node& node, const expr::Range& r) {
    return std::string(node.kind == Node::Kind::And ? "A" : "O") + std::to_string(r.column) +
           (r.loClosed ? "[" : "(") + (r.hiClosed ? "]" : ")") + (r.outside ? "out" : "in");
}

// The sorted positions [first, last) of the non-null rows whose membership is the
// "core" of the range: the passing rows of an inside range, the failing ones of an
// outside range. Between two ranges of one kind, membership changes only on the
// positions that one core has and the other has not.
std::pair<size_t, size_t> core(const expr::Range& r, const std::vector<uint32_t>& sorted,
                               size_t firstValue, const Column& c) {
    const auto begin = sorted.begin() + ptrdiff_t(firstValue);
    const bool strictLow = r.outside ? r.loClosed : !r.loClosed;
    const bool strictHigh = r.outside ? !r.hiClosed : r.hiClosed;
    const auto lowEnd =
        strictLow ? std::partition_point(begin, sorted.end(),
                                         [&](uint32_t row) { return c.number(row) <= r.lo; })
                  : std::partition_point(begin, sorted.end(),
                                         [&](uint32_t row) { return c.number(row) < r.lo; });
    const auto highEnd =
        strictHigh ? std::partition_point(begin, sorted.end(),
                                          [&](uint32_t row) { return c.number(row) <= r.hi; })
                   : std::partition_point(begin, sorted.end(),
                                          [&](uint32_t row) { return c.number(row) < r.hi; });
    const size_t first = size_t(lowEnd - sorted.begin());
    const size_t last = std::max(first, size_t(highEnd - sorted.begin()));
    return {first, last};
}

// The AND (or OR) of masks, one bit per row.
std::shared_ptr<std::vector<uint64_t>> combinedBits(
    const std::vector<std::shared_ptr<const RowMask>>& masks, bool conjunction, size_t rows) {
    auto bits = std::make_shared<std::vector<uint64_t>>((rows + 63) / 64, 0);
    constexpr uint64_t kLow = 0x0101010101010101ull;
    constexpr uint64_t kSeven = 0x7f7f7f7f7f7f7f7full;
    for (size_t at = 0; at < rows; at += 8) {
        // The last few rows are read as if the table went on with rows that pass nothing.
        const size_t n = std::min<size_t>(8, rows - at);
        uint64_t all = conjunction ? kLow : 0;
        for (const auto& m : masks) {
            uint64_t bytes = 0;
            if (n == 8)
                std::memcpy(&bytes, m->data() + at, 8);
            else
                std::memcpy(&bytes, m->data() + at, n);
            // 1 in each byte that is not 0.
            const uint64_t set = ((bytes | ((bytes & kSeven) + kSeven)) >> 7) & kLow;
            all = conjunction ? all & set : all | set;
        }
        // Byte k's low bit to bit k.
        const uint64_t eight = (all * 0x0102040810204080ull) >> 56;
        (*bits)[at >> 6] |= eight << (at & 63);
    }
    return bits;
}

}  // namespace

RangeSteps::RangeSteps(const AttributeTable& table, MaskPool& pool, SortedColumns& sorted)
    : m_table(table), m_pool(pool), m_sorted(sorted) {}

template <typename State>
State* RangeSteps::stateFor(std::vector<State>& states, const std::string& signature) {
    for (State& s : states)
        if (s.signature == signature)
            return &s;
    return nullptr;
}
// Lets a mask go; the pool takes it back when nobody else holds it.
void RangeSteps::recycle(std::shared_ptr<const RowMask> mask) {
    mask.reset();
}
void RangeSteps::recycle(RangeState& s) {
    recycle(std::move(s.mask));
}
void RangeSteps::recycle(CombineState& s) {
    recycle(std::move(s.variable));
    recycle(std::move(s.result));
}

void RangeSteps::recycle(TextSetState& s) {
    recycle(std::move(s.mask));
}

template <typename State>
void RangeSteps::keepState(std::vector<State>& states, State state) {
    State* slot = stateFor(states, state.signature);
    if (!slot && states.size() >= kKeptStates) {
        State oldest = std::move(states.front());
        states.erase(states.begin());
        recycle(oldest);
    }
    if (!slot) {
        states.push_back(std::move(state));
        return;
    }
    std::swap(*slot, state);
    recycle(state);  // now the one replaced
}

void RangeSteps::noteDerivation(const std::shared_ptr<const RowMask>& derived,
                                std::shared_ptr<const RowMask> base,
                                std::shared_ptr<const std::vector<uint32_t>> rows) {
    std::vector<Derivation> kept;
    for (Derivation& d : m_derivations) {
        if (d.derived.expired())
            recycle(std::move(d.base));
        else
            kept.push_back(std::move(d));
    }
    while (kept.size() >= 2) {
        recycle(std::move(kept.front().base));
        kept.erase(kept.begin());
    }
    kept.push_back({derived, std::move(base), std::move(rows)});
    m_derivations = std::move(kept);
}
const RangeSteps::Derivation* RangeSteps::derivationOf(
    const std::shared_ptr<const RowMask>& mask) const {
    for (const Derivation& d : m_derivations)
        if (d.derived.lock() == mask)
            return &d;
    return nullptr;
}

// A fresh mask with the bytes of `mask`, which a drag step then changes in a few rows.
// The mask `mask` was made from differs from it only in the rows its step listed; when
// nothing holds that older mask any more, its buffer is brought up to `mask` by those rows
// rather than a byte per row being copied.
std::shared_ptr<RowMask> RangeSteps::copyOf(const std::shared_ptr<const RowMask>& mask) {
    for (Derivation& d : m_derivations) {
        if (!d.base || d.base.use_count() != 1 || !d.rows ||
            d.rows->size() > m_table.rowCount / 16 || d.derived.lock() != mask)
            continue;
        auto buffer = std::const_pointer_cast<RowMask>(std::move(d.base));
        d.base.reset();
        // The rows listed are exactly those whose byte differs, so each is flipped without
        // reading `mask`: one line of memory per row instead of two.
        flip(*buffer, *d.rows);
        return buffer;
    }
    return m_pool.newMaskCopying(*mask);
}

// A range of one column written as a bracketed group ("( hi >= F and F >= lo )" or
// "( hi < F or F < lo )"), or nullopt.
std::optional<expr::Range> RangeSteps::singleRange(const Node& node) const {
    if (node.kind != Node::Kind::And && node.kind != Node::Kind::Or)
        return std::nullopt;
    std::vector<expr::Range> ranges;
    for (const auto& child : node.children) {
        const auto range = expr::rangeOf(*child, m_table);
        if (!range)
            return std::nullopt;
        expr::addRange(ranges, *range, node.kind == Node::Kind::And);
    }
    if (ranges.size() != 1)
        return std::nullopt;
    return ranges.front();
}

// The rows at the given positions of a sorted order, ascending.
std::shared_ptr<std::vector<uint32_t>> RangeSteps::ascendingRows(
    const std::vector<uint32_t>& sorted, const std::vector<std::pair<size_t, size_t>>& spans,
    size_t count) {
    m_marks.resize((m_table.rowCount + 63) / 64, 0);
    const size_t parts = partsFor(count);
    if (parts == 1) {
        // The spans hold `count` positions, so no more rows than that are marked: the list
        // is written in place.
        auto rows = std::make_shared<std::vector<uint32_t>>(count);
        const size_t listed = listAscending(sorted, spans, 0, m_marks.size(), rows->data());
        rows->resize(listed);
        return rows;
    }
    // Each part marks and lists only the rows of its own stretch of the table, in whole
    // words, so no word is written by two; the lists then follow one another.
    std::vector<std::vector<uint32_t>> lists(parts);
    inParts(m_marks.size(), parts, [&](size_t part, size_t from, size_t to) {
        lists[part].resize(count);
        lists[part].resize(listAscending(sorted, spans, from, to, lists[part].data()));
    });
    size_t total = 0;
    for (const auto& list : lists)
        total += list.size();
    auto rows = std::make_shared<std::vector<uint32_t>>(total);
    uint32_t* out = rows->data();
    for (const auto& list : lists)
        out = std::copy(list.begin(), list.end(), out);
    return rows;
}

// The rows at the spans' positions of a sorted order that lie in words [fromWord, toWord)
// of the marks, written ascending to `out`; returns how many.
size_t RangeSteps::listAscending(const std::vector<uint32_t>& sorted,
                                 const std::vector<std::pair<size_t, size_t>>& spans,
                                 size_t fromWord, size_t toWord, uint32_t* const out) {
    // The rows of a sorted order lie anywhere in the table: each one's word is fetched a
    // few rows ahead, so the waits for memory overlap. Plain pointers throughout: a store
    // through a vector may, for all the compiler knows, change the vector's own ends, which
    // it would then load again after every store.
    constexpr size_t kAhead = 16;
    uint64_t* const words = m_marks.data();
    const uint32_t* const order = sorted.data();
    const uint32_t lowest = uint32_t(fromWord * 64);
    const uint32_t stretch = uint32_t(std::min<size_t>((toWord - fromWord) * 64, UINT32_MAX));
    for (const auto& [from, to] : spans) {
        for (size_t i = from; i < to; ++i) {
            if (i + kAhead < to && order[i + kAhead] - lowest < stretch)
                mapcomponent::prefetch(words + (order[i + kAhead] >> 6));
            const uint32_t row = order[i];
            if (row - lowest < stretch)
                words[row >> 6] |= uint64_t(1) << (row & 63);
        }
    }
    uint32_t* at = out;
    for (size_t w = fromWord; w < toWord; ++w) {
        uint64_t word = words[w];
        if (!word)
            continue;
        words[w] = 0;
        const uint32_t base = uint32_t(w * 64);
        do {
            *at++ = base + uint32_t(std::countr_zero(word));
            word &= word - 1;
        } while (word);
    }
    return size_t(at - out);
}

std::shared_ptr<RowMask> RangeSteps::rangeStep(const Node& node) {
    const auto range = singleRange(node);
    if (!range)
        return nullptr;
    const std::string signature = rangeSignature(node, *range);
    RangeState* last = stateFor(m_rangeStates, signature);
    const Column& c = m_table.columns[size_t(range->column)];
    if (!last || c.size() != m_table.rowCount) {
        auto mask = m_pool.newMask();
        expr::scanRange(*range, m_table, *mask, Combine::Assign);
        ++m_scans;
        keepState(m_rangeStates, RangeState{signature, *range, mask});
        return mask;
    }
    const auto sorted = m_sorted.ready(range->column);
    if (!sorted)
        return nullptr;
    const size_t firstValue =
        size_t(std::partition_point(
                   sorted->begin(), sorted->end(),
                   [&c](uint32_t row) { return c.isNull(row) || std::isnan(c.number(row)); }) -
               sorted->begin());
    const auto [a0, b0] = core(last->range, *sorted, firstValue, c);
    const auto [a1, b1] = core(*range, *sorted, firstValue, c);
    std::vector<std::pair<size_t, size_t>> spans;
    if (b0 <= a1 || b1 <= a0) {
        spans = {{a0, b0}, {a1, b1}};
    } else {
        spans = {{std::min(a0, a1), std::max(a0, a1)}, {std::min(b0, b1), std::max(b0, b1)}};
    }
    size_t moved = 0;
    for (const auto& [from, to] : spans)
        moved += to - from;
    if (moved > m_table.rowCount / 8) {
        auto mask = m_pool.newMask();
        expr::scanRange(*range, m_table, *mask, Combine::Assign);
        ++m_scans;
        keepState(m_rangeStates, RangeState{signature, *range, mask});
        return mask;
    }
    // Every row between the two cores is in exactly one of them, so its byte flips and no
    // value needs reading. The rows are listed ascending, which keeps the readers of the
    // list (the combination, the map, the plot) walking memory forwards.
    auto mask = copyOf(last->mask);
    auto rows = ascendingRows(*sorted, spans, moved);
    flip(*mask, *rows);
    noteDerivation(mask, last->mask, std::move(rows));
    keepState(m_rangeStates, RangeState{signature, *range, mask});
    return mask;
}

std::shared_ptr<RowMask> RangeSteps::textSetStep(const std::string& signature,
                                                 const std::vector<uint32_t>& codes,
                                                 const TextRows& rowsOf) {
    const TextSetState* last = stateFor(m_textSetStates, signature);
    if (!last || !last->mask || last->mask->size() != m_table.rowCount)
        return nullptr;
    // The values listed in one list and not in the other: every row of each changes.
    std::vector<uint32_t> values;
    std::set_symmetric_difference(codes.begin(), codes.end(), last->codes.begin(),
                                  last->codes.end(), std::back_inserter(values));
    size_t moved = 0;
    for (const uint32_t v : values) {
        if (size_t(v) + 1 >= rowsOf.offsets.size())
            return nullptr;
        moved += rowsOf.offsets[v + 1] - rowsOf.offsets[v];
        if (moved > m_table.rowCount / 16)
            return nullptr;
    }
    auto rows = std::make_shared<std::vector<uint32_t>>();
    rows->reserve(moved);
    for (const uint32_t v : values)
        rows->insert(rows->end(), rowsOf.rows.begin() + rowsOf.offsets[v],
                     rowsOf.rows.begin() + rowsOf.offsets[v + 1]);
    if (values.size() > 1)
        std::sort(rows->begin(), rows->end());
    auto mask = copyOf(last->mask);
    flip(*mask, *rows);
    noteDerivation(mask, last->mask, std::move(rows));
    keepState(m_textSetStates, TextSetState{signature, codes, mask});
    return mask;
}

void RangeSteps::keepTextSet(const std::string& signature, std::vector<uint32_t> codes,
                             std::shared_ptr<const RowMask> mask) {
    keepState(m_textSetStates, TextSetState{signature, std::move(codes), std::move(mask)});
}

std::shared_ptr<RowMask> RangeSteps::combine(bool conjunction, const std::string& signature,
                                             std::vector<std::shared_ptr<const RowMask>> masks) {
    const std::shared_ptr<const RowMask> changed = masks.back();
    CombineState* last = stateFor(m_combineStates, signature);
    const Derivation* step = derivationOf(changed);
    const bool fromLast = last && step && step->base == last->variable;
    if (!fromLast) {
        // Made in full once; the next small step starts from it.
        std::shared_ptr<RowMask> out = m_pool.newMaskCopying(*masks.front());
        const Combine combine = conjunction ? Combine::And : Combine::Or;
        for (size_t i = 1; i < masks.size(); ++i)
            expr::combineMasks(*masks[i], *out, combine);
        const std::vector<std::shared_ptr<const RowMask>> fixedMasks(masks.begin(),
                                                                     masks.end() - 1);
        keepState(m_combineStates,
                  CombineState{signature, changed, out,
                               combinedBits(fixedMasks, conjunction, m_table.rowCount)});
        return out;
    }
    std::shared_ptr<RowMask> out = copyOf(last->result);
    uint8_t* bytes = out->data();
    const uint8_t* variableBytes = changed->data();
    const uint64_t* fixed = last->fixed->data();
    // Only the rows whose result changes are listed on, so a reader downstream sees just
    // those. They are written through a plain pointer into room for every moved row: with
    // push_back the compiler loads the vector's ends again after each byte stored.
    const std::vector<uint32_t>& stepRows = *step->rows;
    auto changedRows = std::make_shared<std::vector<uint32_t>>(stepRows.size());
    uint32_t* listed = changedRows->data();
    // Where the fixed groups alone decide (none passes them all under AND, one passes
    // under OR), the result was and stays what they say, and the row's bytes are not
    // read. The others are far apart in tables of millions: their bytes are fetched a batch
    // ahead.
    const auto open = [&](uint32_t row) {
        return bool((fixed[row >> 6] >> (row & 63)) & 1) == conjunction;
    };
    const auto fetch = [&](uint32_t row) {
        if (!open(row))
            return;
        mapcomponent::prefetch(variableBytes + row);
        mapcomponent::prefetch(bytes + row);
    };
    const uint32_t* const moved = stepRows.data();
    // Shared by the cores for a long list: the moved rows are distinct, and each part
    // lists its changed rows in its own stretch of the room, closed up after.
    const size_t parts = partsFor(stepRows.size());
    std::vector<std::pair<size_t, size_t>> written(parts);
    inParts(stepRows.size(), parts, [&](size_t part, size_t begin, size_t end) {
        uint32_t* const start = listed + begin;
        uint32_t* at = start;
        mapcomponent::inBatches<32>(
            stepRows, fetch,
            [&](size_t from, size_t to) {
                uint32_t* out = at;
                for (size_t k = from; k < to; ++k) {
                    const uint32_t row = moved[k];
                    if (!open(row))
                        continue;
                    const uint8_t v = variableBytes[row] ? 1 : 0;
                    if (bytes[row] != v) {
                        bytes[row] = v;
                        *out++ = row;
                    }
                }
                at = out;
            },
            begin, end);
        written[part] = {begin, size_t(at - start)};
    });
    size_t total = 0;
    for (const auto& [begin, n] : written) {
        std::copy(listed + begin, listed + begin + n, listed + total);
        total += n;
    }
    changedRows->resize(total);
    noteDerivation(out, last->result, std::move(changedRows));
    keepState(m_combineStates, CombineState{signature, changed, out, last->fixed});
    return out;
}

}  // namespace mapcomponent
