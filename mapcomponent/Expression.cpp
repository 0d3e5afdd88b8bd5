#include "Expression.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <numeric>
#include <string>

#include "ExpressionEval.h"
#include "ExpressionTree.h"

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

    void insert(const std::string& key, std::shared_ptr<const RowMask> mask) {
        if (find(key))
            return;
        m_order.push_front(key);
        m_entries.emplace(key, Entry{std::move(mask), m_order.begin()});
        while (m_entries.size() > m_capacity) {
            m_entries.erase(m_order.back());
            m_order.pop_back();
        }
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
    std::unordered_map<int, std::shared_ptr<const std::vector<uint32_t>>> sorted;

    std::shared_ptr<const RowMask> maskOf(const Node& node) {
        if (auto hit = memo.find(node.key))
            return hit;
        std::shared_ptr<RowMask> mask;
        if (node.kind == Node::Kind::And || node.kind == Node::Kind::Or) {
            mask = combineChildren(node);
        } else {
            mask = std::make_shared<RowMask>(table.rowCount, 0);
            if (node.kind != Node::Kind::Constant || node.value)
                expr::scanLeaf(node, table, *mask, Combine::Assign);
        }
        memo.insert(node.key, mask);
        return mask;
    }

    struct Terms {
        std::vector<std::shared_ptr<const RowMask>> known;
        std::vector<expr::Range> ranges;
        std::vector<const Node*> others;
    };

    // Terms already known are combined as they are. A new group under the same operator is
    // opened up, and leaves on the same number field merge into one range: a drag's
    // "fixed terms and ( hi >= F and F >= lo )" costs the fixed masks and one pass over F.
    void collect(const Node& node, Terms& terms) {
        const bool conjunction = node.kind == Node::Kind::And;
        for (const auto& child : node.children) {
            if (auto hit = memo.find(child->key)) {
                terms.known.push_back(std::move(hit));
            } else if (auto range = expr::rangeOf(*child, table)) {
                addRange(terms.ranges, *range, conjunction);
            } else if (child->kind == node.kind) {
                collect(*child, terms);
            } else if (child->kind == Node::Kind::And || child->kind == Node::Kind::Or) {
                terms.known.push_back(maskOf(*child));
            } else {
                terms.others.push_back(child.get());
            }
        }
    }

    std::shared_ptr<RowMask> combineChildren(const Node& node) {
        Terms terms;
        collect(node, terms);
        const Combine combine = node.kind == Node::Kind::And ? Combine::And : Combine::Or;
        // Start from a copy of the first known mask rather than a cleared one.
        size_t firstKnown = 0;
        std::shared_ptr<RowMask> out;
        if (!terms.known.empty()) {
            out = std::make_shared<RowMask>(*terms.known.front());
            firstKnown = 1;
        } else {
            out = std::make_shared<RowMask>(table.rowCount, 0);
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

    std::shared_ptr<const std::vector<uint32_t>> sortedRows(int column);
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
    return result;
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::sortedRows(int column) {
    if (column < 0 || size_t(column) >= m_table->columns.size())
        return nullptr;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->sortedRows(column);
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::Impl::sortedRows(int column) {
    auto& cached = sorted[column];
    if (cached)
        return cached;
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
        std::vector<std::pair<double, uint32_t>> keyed;
        keyed.reserve(table.rowCount - nulls);
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            if (!isNullRow(r))
                keyed.emplace_back(c.number(r), r);
        }
        std::sort(keyed.begin(), keyed.end());  // (value, row) pairs: ties stay in row order
        for (const auto& [value, row] : keyed)
            rows->push_back(row);
    }
    cached = std::move(rows);
    return cached;
}

}  // namespace mapcomponent
