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
    std::unordered_map<int, std::shared_ptr<const std::vector<uint32_t>>> sorted;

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
        remember(node.key, mask);
        return mask;
    }

    // A mask dropped from the memo that nobody else holds is used again for the next result:
    // a fresh megabyte costs more in page faults than the scan that fills it.
    std::vector<std::shared_ptr<RowMask>> spares;
    size_t scans = 0;  // passes over a column, for the benchmarks and tests

    // Every byte of a reused mask is written by the first combine (an assignment), so it is
    // not cleared here.
    std::shared_ptr<RowMask> newMask() {
        if (!spares.empty()) {
            auto mask = std::move(spares.back());
            spares.pop_back();
            return mask;
        }
        return std::make_shared<RowMask>(table.rowCount, 0);
    }

    void remember(const std::string& key, const std::shared_ptr<const RowMask>& mask) {
        for (auto& dropped : memo.insert(key, mask)) {
            if (dropped.use_count() == 1 && spares.size() < 2)
                spares.push_back(std::const_pointer_cast<RowMask>(std::move(dropped)));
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

    std::shared_ptr<RowMask> combineChildren(const Node& node) {
        Terms terms;
        collect(node, terms);
        const Combine combine = node.kind == Node::Kind::And ? Combine::And : Combine::Or;
        // Start from a copy of the first known mask rather than a cleared one.
        size_t firstKnown = 0;
        std::shared_ptr<RowMask> out;
        if (!terms.known.empty()) {
            out = newMask();
            *out = *terms.known.front();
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
