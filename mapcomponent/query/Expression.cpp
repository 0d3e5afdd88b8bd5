#include "Expression.h"

#include <algorithm>
#include <list>
#include <string>

#include "ExpressionEval.h"
#include "ExpressionTree.h"
#include "InSet.h"
#include "MaskPool.h"
#include "RangeSteps.h"
#include "SortedColumns.h"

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
    explicit Impl(const std::shared_ptr<const AttributeTable>& table)
        : table(*table),
          memo(memoCapacityFor(table->rowCount)),
          pool(table->rowCount),
          sorted(std::make_shared<SortedColumns>(table)),
          steps(*table, pool, *sorted) {}

    const AttributeTable& table;
    std::mutex mutex;
    MaskMemo memo;
    MaskPool pool;
    // Shared with the thread that sorts in the background.
    std::shared_ptr<SortedColumns> sorted;
    RangeSteps steps;
    size_t scans = 0;  // passes over a column, for the benchmarks and tests
    // The distinct values of text columns, made the first time a list asks for one.
    std::unordered_map<int, std::shared_ptr<const TextDictionary>> dictionaries;

    std::shared_ptr<const TextDictionary> dictionaryOf(int column) {
        auto& slot = dictionaries[column];
        if (!slot)
            slot = buildTextDictionary(table.columns[size_t(column)]);
        return slot;
    }

    // Each distinct value's rows, made the first time a value list on the field changes.
    std::unordered_map<int, std::shared_ptr<const TextRows>> textRows;

    std::shared_ptr<RowMask> setMask(const Node& node) {
        const int column = node.a.column;
        if (!table.columns[size_t(column)].isText()) {
            auto mask = pool.newMask();
            expr::scanInSet(node, table, nullptr, *mask);
            ++scans;
            return mask;
        }
        // A tick in a list of values changes the rows of one value: the new mask is the last
        // one with those rows set again, not a pass over the table.
        const auto dictionary = dictionaryOf(column);
        std::vector<uint32_t> codes = expr::textCodes(node, *dictionary);
        const std::string signature = std::to_string(column) + (node.negated ? " NOT IN" : " IN");
        auto& rows = textRows[column];
        if (!rows)
            rows = buildTextRows(*dictionary);
        if (auto stepped = steps.textSetStep(signature, codes, *rows))
            return stepped;
        auto mask = pool.newMask();
        expr::scanTextCodes(codes, node.negated, *dictionary, *mask);
        ++scans;
        steps.keepTextSet(signature, std::move(codes), mask);
        return mask;
    }

    std::shared_ptr<const RowMask> maskOf(const Node& node) {
        if (auto hit = memo.find(node.key))
            return hit;
        std::shared_ptr<RowMask> mask;
        if (node.kind == Node::Kind::And || node.kind == Node::Kind::Or) {
            mask = combineChildren(node);
        } else if (expr::isSetMembership(node, table)) {
            mask = setMask(node);
        } else {
            mask = pool.newMask();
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
        if (!steps.derivationOf(mask))
            remember(node.key, mask);
        return mask;
    }

    void remember(const std::string& key, const std::shared_ptr<const RowMask>& mask) {
        // The masks dropped go back to the pool once nobody else holds them.
        for (auto& dropped : memo.insert(key, mask))
            dropped.reset();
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
                expr::addRange(terms.ranges, *range, conjunction);
            } else if (child->kind == Node::Kind::And || child->kind == Node::Kind::Or ||
                       expr::isSetMembership(*child, table)) {
                // A value list is kept like a group: it is a fixed term while a slider moves.
                terms.known.push_back(maskOf(*child));
            } else {
                terms.others.push_back(child.get());
            }
        }
    }

    // An AND or OR of memoised groups and one group that changed since the last time this
    // combination was made: the changed group is evaluated here, and the range steps make the
    // result from the last one with the changed group's moved rows tested again.
    std::shared_ptr<RowMask> combineStep(const Node& node) {
        std::vector<std::shared_ptr<const RowMask>> masks;
        std::string signature = node.kind == Node::Kind::And ? "AND" : "OR";
        const Node* variable = nullptr;
        std::vector<const Node*> missing;
        for (const auto& child : node.children) {
            if (auto hit = memo.find(child->key)) {
                signature += "|" + child->key;
                masks.push_back(std::move(hit));
            } else if (!variable &&
                       (child->kind == Node::Kind::And || child->kind == Node::Kind::Or ||
                        expr::isSetMembership(*child, table))) {
                variable = child.get();
            } else if (child->kind == Node::Kind::IsNull) {
                missing.push_back(child.get());
            } else {
                return nullptr;
            }
        }
        if (!variable)
            return nullptr;
        // "( F IN (...) or F IS NULL )": the missing rows are a fixed term beside a changing
        // list, scanned once and kept like a group.
        for (const Node* leaf : missing) {
            signature += "|" + leaf->key;
            masks.push_back(maskOf(*leaf));
        }
        if (masks.empty())
            return nullptr;
        masks.push_back(maskOf(*variable));
        return steps.combine(node.kind == Node::Kind::And, signature, std::move(masks));
    }

    std::shared_ptr<RowMask> combineChildren(const Node& node) {
        if (auto stepped = steps.rangeStep(node))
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
            out = pool.newMaskCopying(*terms.known.front());
            firstKnown = 1;
        } else {
            out = pool.newMask();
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
};

ExpressionEngine::ExpressionEngine(std::shared_ptr<const AttributeTable> table)
    : m_table(table ? std::move(table) : std::make_shared<const AttributeTable>()),
      m_impl(std::make_shared<Impl>(m_table)) {}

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
    if (const RangeSteps::Derivation* step = m_impl->steps.derivationOf(result.mask)) {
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
    return m_impl->scans + m_impl->steps.scans();
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::sortedRows(int column) {
    return m_impl->sorted->rows(column);
}

std::shared_ptr<const std::vector<uint32_t>> ExpressionEngine::sortedRowsIfMade(int column) {
    return m_impl->sorted->ready(column);
}

ValueRange ExpressionEngine::valueRange(int column) {
    return m_impl->sorted->range(column);
}

void ExpressionEngine::prepareInBackground() {
    m_impl->sorted->prepareInBackground();
}

bool ExpressionEngine::backgroundStarted() const {
    return m_impl->sorted->backgroundStarted();
}

void ExpressionEngine::waitForBackground() {
    m_impl->sorted->waitForBackground();
}

void ExpressionEngine::adoptSortedColumns(ExpressionEngine& older, int columns) {
    m_impl->sorted->adopt(*older.m_impl->sorted, columns);
    // A text column's distinct values (a million names take a while to number) come over
    // when the column holds the very same text: the dictionary points into it.
    if (&older == this)
        return;
    std::unordered_map<int, std::shared_ptr<const TextDictionary>> theirs;
    {
        std::lock_guard lock(older.m_impl->mutex);
        theirs = older.m_impl->dictionaries;
    }
    std::lock_guard lock(m_impl->mutex);
    for (auto& [column, dictionary] : theirs) {
        const size_t c = size_t(column);
        if (dictionary && column < columns && c < m_table->columns.size() &&
            c < older.m_table->columns.size() &&
            m_table->columns[c].sharesValuesWith(older.m_table->columns[c]))
            m_impl->dictionaries.try_emplace(column, std::move(dictionary));
    }
}

std::shared_ptr<const TextDictionary> ExpressionEngine::textDictionary(int column) {
    if (column < 0 || size_t(column) >= m_table->columns.size() ||
        !m_table->columns[size_t(column)].isText())
        return nullptr;
    std::lock_guard lock(m_impl->mutex);
    return m_impl->dictionaryOf(column);
}

}  // namespace mapcomponent
