#include "Expression.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <list>
#include <numeric>
#include <optional>
#include <string>
#include <thread>

#include "ExpressionEval.h"
#include "ExpressionTree.h"
#include "InParts.h"
#include "Prefetch.h"

namespace mapcomponent {

using expr::Combine;
using expr::Node;

namespace {

// Masks of recent sub-expressions, the least recently used dropped first. A drag makes a
// new entry or two per pointer movement; the bound keeps a long drag from eating memory
// while the fixed terms, used on every movement, stay.
class MaskMemo {
public:
    explicit MaskMemo(size_t capacity) : m_capacity(std::max<size_t>(capacity, 4)) {}

    std::shared_ptr<const RowMask> find(const std::string& key) {
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, it->second.position);
        return it->second.mask;
    }

    // Returns the masks dropped to make room.
    std::vector<std::shared_ptr<const RowMask>> insert(const std::string& key,
                                                       std::shared_ptr<const RowMask> mask) {
        std::vector<std::shared_ptr<const RowMask>> dropped;
        if (find(key))
            return dropped;
        m_order.push_front(key);
        m_entries.emplace(key, Entry{std::move(mask), m_order.begin()});
        while (m_entries.size() > m_capacity) {
            const auto oldest = m_entries.find(m_order.back());
            dropped.push_back(std::move(oldest->second.mask));
            m_entries.erase(oldest);
            m_order.pop_back();
        }
        return dropped;
    }

private:
    struct Entry {
        std::shared_ptr<const RowMask> mask;
        std::list<std::string>::iterator position;
    };
    size_t m_capacity;
    std::list<std::string> m_order;  // most recent first
    std::unordered_map<std::string, Entry> m_entries;
};

size_t memoCapacityFor(size_t rows) {
    constexpr size_t kBudgetBytes = 32u << 20;
    return std::clamp<size_t>(kBudgetBytes / std::max<size_t>(rows, 1), 8, 64);
}

}  // namespace

struct ExpressionEngine::Impl {
    explicit Impl(const AttributeTable& table)
        : table(table), memo(memoCapacityFor(table.rowCount)) {}

    const AttributeTable& table;
    std::mutex mutex;
    MaskMemo memo;
    std::unordered_map<int, std::shared_future<std::shared_ptr<const std::vector<uint32_t>>>>
        sorted;

    std::shared_ptr<const RowMask> maskOf(const Node& node) {
        if (auto hit = memo.find(node.key))
            return hit;
        std::shared_ptr<RowMask> mask;
        if (node.kind == Node::Kind::And || node.kind == Node::Kind::Or) {
            mask = combineChildren(node);
        } else {
            mask = newMask();
            if (node.kind == Node::Kind::Constant && !node.value) {
                std::fill(mask->begin(), mask->end(), 0);
            } else {
                expr::scanLeaf(node, table, *mask, Combine::Assign);
                ++scans;
            }
        }
        // A result made from an earlier one by a small step is not kept by its text: the
        // states of the step path follow the drag, and the memo keeps the fixed terms rather
        // than filling up with one mask per movement.
        if (!derivationOf(mask))
            remember(node.key, mask);
        return mask;
    }

    // A mask is used again for a later result once its last holder lets it go, wherever that
    // is (the memo, a layer, the plot): a fresh megabyte costs more in page faults than the
    // scan that fills it.
    struct MaskPool {
        std::mutex mutex;
        std::vector<std::unique_ptr<RowMask>> spares;
    };
    std::shared_ptr<MaskPool> pool = std::make_shared<MaskPool>();
    size_t scans = 0;  // passes over a column, for the benchmarks and tests

    // Every byte of a reused mask is written by the first combine (an assignment), so it is
    // not cleared here.
    std::shared_ptr<RowMask> newMask() {
        std::unique_ptr<RowMask> buffer = spare();
        if (!buffer)
            buffer = std::make_unique<RowMask>(table.rowCount, 0);
        return pooled(std::move(buffer));
    }
    // A mask with the bytes of `from`. A new buffer is made as the copy rather than cleared
    // first: at ten million rows clearing costs as much as copying.
    std::shared_ptr<RowMask> newMaskCopying(const RowMask& from) {
        std::unique_ptr<RowMask> buffer = spare();
        if (buffer)
            *buffer = from;
        else
            buffer = std::make_unique<RowMask>(from);
        return pooled(std::move(buffer));
    }
    std::unique_ptr<RowMask> spare() {
        std::lock_guard lock(pool->mutex);
        if (pool->spares.empty())
            return nullptr;
        std::unique_ptr<RowMask> buffer = std::move(pool->spares.back());
        pool->spares.pop_back();
        return buffer;
    }
    std::shared_ptr<RowMask> pooled(std::unique_ptr<RowMask> buffer) {
        return std::shared_ptr<RowMask>(buffer.release(),
                                        [weakPool = std::weak_ptr<MaskPool>(pool)](RowMask* mask) {
                                            constexpr size_t kSpares = 2;
                                            std::unique_ptr<RowMask> owned(mask);
                                            if (const auto p = weakPool.lock()) {
                                                std::lock_guard lock(p->mutex);
                                                if (p->spares.size() < kSpares)
                                                    p->spares.push_back(std::move(owned));
                                            }
                                        });
    }

    void remember(const std::string& key, const std::shared_ptr<const RowMask>& mask) {
        for (auto& dropped : memo.insert(key, mask)) {
            recycle(std::move(dropped));
        }
    }

    struct Terms {
        std::vector<std::shared_ptr<const RowMask>> known;
        std::vector<expr::Range> ranges;
        std::vector<const Node*> others;
    };

    // Groups in brackets get masks of their own, kept in the memo: during a drag the fixed
    // terms are such groups, so only the changed one costs a scan. Leaves on the same number
    // field merge into one range: "hi >= F and F >= lo" is one pass over F.
    void collect(const Node& node, Terms& terms) {
        const bool conjunction = node.kind == Node::Kind::And;
        for (const auto& child : node.children) {
            if (auto hit = memo.find(child->key)) {
                terms.known.push_back(std::move(hit));
            } else if (auto range = expr::rangeOf(*child, table)) {
                addRange(terms.ranges, *range, conjunction);
            } else if (child->kind == Node::Kind::And || child->kind == Node::Kind::Or) {
                terms.known.push_back(maskOf(*child));
            } else {
                terms.others.push_back(child.get());
            }
        }
    }

    // ---- Small steps of a drag, evaluated from the previous result
    //
    // While a thumb is dragged, each new filter differs from the last one in the bounds of one
    // range only. The rows whose membership can change lie between the old and the new bounds
    // in the column's sorted order, so the new mask is the old one with those rows tested
    // again: a cost proportional to what moved, not to the table.

    // A result made from an earlier one: that one, and exactly the rows whose byte differs.
    struct Derivation {
        std::weak_ptr<const RowMask> derived;
        std::shared_ptr<const RowMask> base;
        std::shared_ptr<const std::vector<uint32_t>> rows;
    };
    std::vector<Derivation> derivations;  // the newest last, a few kept
    struct RangeState {
        std::string signature;
        expr::Range range;
        std::shared_ptr<const RowMask> mask;
    };
    std::vector<RangeState> rangeStates;
    struct CombineState {
        std::string signature;
        std::shared_ptr<const RowMask> variable;
        std::shared_ptr<const RowMask> result;
        // The combination of the memoised groups alone, one bit per row. It decides most rows
        // on its own, and at an eighth of a mask it stays in the cache where the masks do not.
        std::shared_ptr<const std::vector<uint64_t>> fixed;
    };
    std::vector<CombineState> combineStates;
    static constexpr size_t kKeptStates = 8;

    template <typename State>
    static State* stateFor(std::vector<State>& states, const std::string& signature) {
        for (State& s : states)
            if (s.signature == signature)
                return &s;
        return nullptr;
    }
    // Lets a mask go; the pool takes it back when nobody else holds it.
    static void recycle(std::shared_ptr<const RowMask> mask) { mask.reset(); }
    void recycle(RangeState& s) { recycle(std::move(s.mask)); }
    void recycle(CombineState& s) {
        recycle(std::move(s.variable));
        recycle(std::move(s.result));
    }

    template <typename State>
    void keepState(std::vector<State>& states, State state) {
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

    void noteDerivation(const std::shared_ptr<const RowMask>& derived,
                        std::shared_ptr<const RowMask> base,
                        std::shared_ptr<const std::vector<uint32_t>> rows) {
        std::vector<Derivation> kept;
        for (Derivation& d : derivations) {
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
        derivations = std::move(kept);
    }
    const Derivation* derivationOf(const std::shared_ptr<const RowMask>& mask) const {
        for (const Derivation& d : derivations)
            if (d.derived.lock() == mask)
                return &d;
        return nullptr;
    }

    // Flips the bytes of distinct rows, shared by the cores for a long list.
    static void flip(RowMask& mask, const std::vector<uint32_t>& rows) {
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

    // A fresh mask with the bytes of `mask`, which a drag step then changes in a few rows.
    // The mask `mask` was made from differs from it only in the rows its step listed; when
    // nothing holds that older mask any more, its buffer is brought up to `mask` by those rows
    // rather than a byte per row being copied.
    std::shared_ptr<RowMask> copyOf(const std::shared_ptr<const RowMask>& mask) {
        for (Derivation& d : derivations) {
            if (!d.base || d.base.use_count() != 1 || !d.rows ||
                d.rows->size() > table.rowCount / 16 || d.derived.lock() != mask)
                continue;
            auto buffer = std::const_pointer_cast<RowMask>(std::move(d.base));
            d.base.reset();
            // The rows listed are exactly those whose byte differs, so each is flipped without
            // reading `mask`: one line of memory per row instead of two.
            flip(*buffer, *d.rows);
            return buffer;
        }
        return newMaskCopying(*mask);
    }

    // A range of one column written as a bracketed group ("( hi >= F and F >= lo )" or
    // "( hi < F or F < lo )"), or nullopt.
    std::optional<expr::Range> singleRange(const Node& node) const {
        if (node.kind != Node::Kind::And && node.kind != Node::Kind::Or)
            return std::nullopt;
        std::vector<expr::Range> ranges;
        for (const auto& child : node.children) {
            const auto range = expr::rangeOf(*child, table);
            if (!range)
                return std::nullopt;
            addRange(ranges, *range, node.kind == Node::Kind::And);
        }
        if (ranges.size() != 1)
            return std::nullopt;
        return ranges.front();
    }

    static std::string rangeSignature(const Node& node, const expr::Range& r) {
        return std::string(node.kind == Node::Kind::And ? "A" : "O") + std::to_string(r.column) +
               (r.loClosed ? "[" : "(") + (r.hiClosed ? "]" : ")") + (r.outside ? "out" : "in");
    }

    // The sorted positions [first, last) of the non-null rows whose membership is the
    // "core" of the range: the passing rows of an inside range, the failing ones of an
    // outside range. Between two ranges of one kind, membership changes only on the
    // positions that one core has and the other has not.
    static std::pair<size_t, size_t> core(const expr::Range& r, const std::vector<uint32_t>& sorted,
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

    // One bit per row, all clear between uses: sorts a list of distinct rows in one pass.
    std::vector<uint64_t> marks;

    // The rows at the given positions of a sorted order, ascending.
    std::shared_ptr<std::vector<uint32_t>> ascendingRows(
        const std::vector<uint32_t>& sorted, const std::vector<std::pair<size_t, size_t>>& spans,
        size_t count) {
        marks.resize((table.rowCount + 63) / 64, 0);
        const size_t parts = partsFor(count);
        if (parts == 1) {
            // The spans hold `count` positions, so no more rows than that are marked: the list
            // is written in place.
            auto rows = std::make_shared<std::vector<uint32_t>>(count);
            const size_t listed = listAscending(sorted, spans, 0, marks.size(), rows->data());
            rows->resize(listed);
            return rows;
        }
        // Each part marks and lists only the rows of its own stretch of the table, in whole
        // words, so no word is written by two; the lists then follow one another.
        std::vector<std::vector<uint32_t>> lists(parts);
        inParts(marks.size(), parts, [&](size_t part, size_t from, size_t to) {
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
    size_t listAscending(const std::vector<uint32_t>& sorted,
                         const std::vector<std::pair<size_t, size_t>>& spans, size_t fromWord,
                         size_t toWord, uint32_t* const out) {
        // The rows of a sorted order lie anywhere in the table: each one's word is fetched a
        // few rows ahead, so the waits for memory overlap. Plain pointers throughout: a store
        // through a vector may, for all the compiler knows, change the vector's own ends, which
        // it would then load again after every store.
        constexpr size_t kAhead = 16;
        uint64_t* const words = marks.data();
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

    // The mask of a single-range group made from the same group's last mask, or nullptr.
    std::shared_ptr<RowMask> rangeStep(const Node& node) {
        const auto range = singleRange(node);
        if (!range)
            return nullptr;
        const std::string signature = rangeSignature(node, *range);
        RangeState* last = stateFor(rangeStates, signature);
        const Column& c = table.columns[size_t(range->column)];
        if (!last || c.size() != table.rowCount) {
            auto mask = newMask();
            expr::scanRange(*range, table, *mask, Combine::Assign);
            ++scans;
            keepState(rangeStates, RangeState{signature, *range, mask});
            return mask;
        }
        const auto sorted = sortedIfReady(range->column);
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
        if (moved > table.rowCount / 8) {
            auto mask = newMask();
            expr::scanRange(*range, table, *mask, Combine::Assign);
            ++scans;
            keepState(rangeStates, RangeState{signature, *range, mask});
            return mask;
        }
        // Every row between the two cores is in exactly one of them, so its byte flips and no
        // value needs reading. The rows are listed ascending, which keeps the readers of the
        // list (the combination, the map, the plot) walking memory forwards.
        auto mask = copyOf(last->mask);
        auto rows = ascendingRows(*sorted, spans, moved);
        flip(*mask, *rows);
        noteDerivation(mask, last->mask, std::move(rows));
        keepState(rangeStates, RangeState{signature, *range, mask});
        return mask;
    }

    // The AND (or OR) of masks, one bit per row.
    static std::shared_ptr<std::vector<uint64_t>> combinedBits(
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

    // An AND or OR of memoised groups and one group that changed since the last time this
    // combination was made: the last result with the changed group's moved rows tested again.
    std::shared_ptr<RowMask> combineStep(const Node& node) {
        std::vector<std::shared_ptr<const RowMask>> masks;
        std::string signature = node.kind == Node::Kind::And ? "AND" : "OR";
        const Node* variable = nullptr;
        for (const auto& child : node.children) {
            if (auto hit = memo.find(child->key)) {
                signature += "|" + child->key;
                masks.push_back(std::move(hit));
            } else if (!variable &&
                       (child->kind == Node::Kind::And || child->kind == Node::Kind::Or)) {
                variable = child.get();
            } else {
                return nullptr;
            }
        }
        if (!variable || masks.empty())
            return nullptr;
        const std::shared_ptr<const RowMask> changed = maskOf(*variable);
        masks.push_back(changed);
        CombineState* last = stateFor(combineStates, signature);
        const Derivation* step = derivationOf(changed);
        const bool fromLast = last && step && step->base == last->variable;
        if (!fromLast) {
            // Made in full once; the next small step starts from it.
            std::shared_ptr<RowMask> out = newMaskCopying(*masks.front());
            const Combine combine = node.kind == Node::Kind::And ? Combine::And : Combine::Or;
            for (size_t i = 1; i < masks.size(); ++i)
                expr::combineMasks(*masks[i], *out, combine);
            const std::vector<std::shared_ptr<const RowMask>> fixedMasks(masks.begin(),
                                                                         masks.end() - 1);
            keepState(combineStates,
                      CombineState{
                          signature, changed, out,
                          combinedBits(fixedMasks, node.kind == Node::Kind::And, table.rowCount)});
            return out;
        }
        std::shared_ptr<RowMask> out = copyOf(last->result);
        uint8_t* bytes = out->data();
        const uint8_t* variableBytes = changed->data();
        const uint64_t* fixed = last->fixed->data();
        const bool conjunction = node.kind == Node::Kind::And;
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
        keepState(combineStates, CombineState{signature, changed, out, last->fixed});
        return out;
    }

    std::shared_ptr<RowMask> combineChildren(const Node& node) {
        if (auto stepped = rangeStep(node))
            return stepped;
        if (auto stepped = combineStep(node))
            return stepped;
        Terms terms;
        collect(node, terms);
        const Combine combine = node.kind == Node::Kind::And ? Combine::And : Combine::Or;
        // Start from a copy of the first known mask rather than a cleared one.
        size_t firstKnown = 0;
        std::shared_ptr<RowMask> out;
        if (!terms.known.empty()) {
            out = newMaskCopying(*terms.known.front());
            firstKnown = 1;
        } else {
            out = newMask();
        }
        bool first = firstKnown == 0;
        const auto next = [&first, combine] {
            const Combine c = first ? Combine::Assign : combine;
            first = false;
            return c;
        };
        for (size_t i = firstKnown; i < terms.known.size(); ++i)
            expr::combineMasks(*terms.known[i], *out, next());
        for (const auto& range : terms.ranges)
            expr::scanRange(range, table, *out, next());
        scans += terms.ranges.size() + terms.others.size();
        for (const Node* leaf : terms.others)
            expr::scanLeaf(*leaf, table, *out, next());
        return out;
    }

    static void addRange(std::vector<expr::Range>& ranges, const expr::Range& range,
                         bool conjunction) {
        for (auto& existing : ranges) {
            if (auto merged = expr::mergedRange(existing, range, conjunction)) {
                existing = *merged;
                return;
            }
        }
        ranges.push_back(range);
    }

    using SortedRows = std::shared_ptr<const std::vector<uint32_t>>;
    static SortedRows sortedRows(Impl& impl, int column);
    // With the lock held: the sorted rows when they are made already, else nullptr.
    SortedRows sortedIfReady(int column);
    static SortedRows sortColumn(const AttributeTable& table, int column);
};

ExpressionEngine::ExpressionEngine(std::shared_ptr<const AttributeTable> table)
    : m_table(table ? std::move(table) : std::make_shared<const AttributeTable>()),
      m_impl(std::make_shared<Impl>(*m_table)) {}

EvaluatedExpression ExpressionEngine::evaluate(const QString& text) {
    EvaluatedExpression result;
    if (text.trimmed().isEmpty())
        return result;
    const expr::Parsed parsed = expr::parse(text, *m_table);
    result.order = parsed.order;
    const Node& root = *parsed.root;
    if (root.kind == Node::Kind::Constant && root.value)
        return result;  // every row
    std::lock_guard lock(m_impl->mutex);
    result.mask = m_impl->maskOf(root);
    if (const Impl::Derivation* step = m_impl->derivationOf(result.mask)) {
        result.madeFrom = step->base;
        result.changedRows = step->rows;
    }
    return result;
}

namespace {
void collectColumns(const Node& node, std::vector<int>& columns) {
    for (const expr::Operand* operand : {&node.a, &node.b, &node.c}) {
        if (operand->kind == expr::Operand::Kind::Field)
            columns.push_back(operand->column);
    }
    for (const expr::Operand& operand : node.list) {
        if (operand.kind == expr::Operand::Kind::Field)
            columns.push_back(operand.column);
    }
    for (const auto& child : node.children)
        collectColumns(*child, columns);
}
}  // namespace

std::vector<int> ExpressionEngine::referencedColumns(const QString& text) const {
    std::vector<int> columns;
    if (text.trimmed().isEmpty())
        return columns;
    const expr::Parsed parsed = expr::parse(text, *m_table);
    collectColumns(*parsed.root, columns);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

size_t ExpressionEngine::columnScans() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->scans;
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::sortedRows(int column) {
    if (column < 0 || size_t(column) >= m_table->columns.size())
        return nullptr;
    return Impl::sortedRows(*m_impl, column);
}

void ExpressionEngine::sortInBackground() {
    std::vector<int> columns;
    for (size_t c = 0; c < m_table->columns.size(); ++c)
        if (!m_table->columns[c].isText())
            columns.push_back(int(c));
    if (columns.empty() || m_table->rowCount == 0)
        return;
    // The thread holds the table and the engine's state, so either may be let go meanwhile.
    std::thread([impl = m_impl, table = m_table, columns] {
        for (int c : columns) {
            if (impl.use_count() == 1)
                return;  // nobody will ask any more
            Impl::sortedRows(*impl, c);
        }
    }).detach();
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::Impl::sortedRows(Impl& impl,
                                                                                int column) {
    std::promise<SortedRows> promise;
    std::shared_future<SortedRows> pending;
    {
        std::lock_guard lock(impl.mutex);
        auto [it, fresh] = impl.sorted.try_emplace(column);
        if (!fresh) {
            pending = it->second;
        } else {
            it->second = promise.get_future().share();
        }
    }
    // Another thread is sorting this column (or has): wait for its result.
    if (pending.valid())
        return pending.get();
    // Sorted without the lock, so that filters keep running while a column sorts.
    try {
        SortedRows rows = sortColumn(impl.table, column);
        promise.set_value(rows);
        return rows;
    } catch (...) {
        {
            std::lock_guard lock(impl.mutex);
            impl.sorted.erase(column);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::Impl::sortedIfReady(int column) {
    const auto it = sorted.find(column);
    if (it == sorted.end() ||
        it->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return nullptr;
    try {
        return it->second.get();
    } catch (...) {
        return nullptr;
    }
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::Impl::sortColumn(
    const AttributeTable& table, int column) {
    const Column& c = table.columns[size_t(column)];
    auto rows = std::make_shared<std::vector<uint32_t>>();
    rows->reserve(table.rowCount);
    // Nulls first, in row order; then the values, ties kept in row order.
    const auto isNullRow = [&c](uint32_t r) {
        return c.isNull(r) || (!c.isText() && std::isnan(c.number(r)));
    };
    for (uint32_t r = 0; r < table.rowCount; ++r) {
        if (isNullRow(r))
            rows->push_back(r);
    }
    const size_t nulls = rows->size();
    if (c.isText()) {
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            if (!c.isNull(r))
                rows->push_back(r);
        }
        std::stable_sort(rows->begin() + ptrdiff_t(nulls), rows->end(),
                         [&c](uint32_t a, uint32_t b) { return c.textView(a) < c.textView(b); });
    } else {
        // Sorted as one word per row: the high half the value's leading 32 bits in an order
        // that sorts like the value, the low half the row. Rows whose values share those bits
        // are then put in order by the whole value. Half the memory of (value, row) pairs,
        // which at ten million rows is 80 megabytes less while a column sorts.
        const auto leading = [](double v) {
            const uint64_t bits = std::bit_cast<uint64_t>(v == 0 ? 0.0 : v);  // -0 as 0
            return (bits >> 63 ? ~bits : bits | (uint64_t(1) << 63)) >> 32;
        };
        std::vector<uint64_t> keyed;
        keyed.reserve(table.rowCount - nulls);
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            if (!isNullRow(r))
                keyed.push_back(leading(c.number(r)) << 32 | r);
        }
        std::sort(keyed.begin(), keyed.end());
        for (size_t i = 0; i < keyed.size();) {
            size_t end = i + 1;
            while (end < keyed.size() && keyed[end] >> 32 == keyed[i] >> 32)
                ++end;
            if (end - i > 1) {
                // (value, row): ties stay in row order.
                std::sort(keyed.begin() + ptrdiff_t(i), keyed.begin() + ptrdiff_t(end),
                          [&c](uint64_t a, uint64_t b) {
                              const double va = c.number(uint32_t(a)), vb = c.number(uint32_t(b));
                              return va < vb || (va == vb && uint32_t(a) < uint32_t(b));
                          });
            }
            i = end;
        }
        for (const uint64_t key : keyed)
            rows->push_back(uint32_t(key));
    }
    return rows;
}

}  // namespace mapcomponent
