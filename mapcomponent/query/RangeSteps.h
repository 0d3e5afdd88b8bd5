#pragma once
// Small steps of a drag, evaluated from the previous result.
//
// While a thumb is dragged, each new filter differs from the last one in the bounds of one
// range only. The rows whose membership can change lie between the old and the new bounds
// in the column's sorted order, so the new mask is the old one with those rows tested
// again: a cost proportional to what moved, not to the table.
//
// The engine owns one and calls it with its lock held. It never evaluates a group itself
// beyond a single range: the engine hands it the masks it has found or made.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ExpressionEval.h"
#include "InSet.h"
#include "MaskPool.h"
#include "SortedColumns.h"

namespace mapcomponent {

class RangeSteps {
public:
    // A result made from an earlier one: that one, and exactly the rows whose byte differs.
    struct Derivation {
        std::weak_ptr<const RowMask> derived;
        std::shared_ptr<const RowMask> base;
        std::shared_ptr<const std::vector<uint32_t>> rows;
    };

    RangeSteps(const AttributeTable& table, MaskPool& pool, SortedColumns& sorted);

    // The mask of a single-range group ("( hi >= F and F >= lo )") made from the same group's
    // last mask; a group seen for the first time, or one whose bounds moved over too many
    // rows, is scanned in full and kept as the start of the next step. nullptr for any other
    // node, and while the column's sorted order is not made yet.
    std::shared_ptr<RowMask> rangeStep(const expr::Node& node);
    // An AND (`conjunction`) or OR of memoised groups and one group that changed since the last
    // time this combination was made: `masks` are the memoised groups' masks in order, then the
    // changed group's last; `signature` names the combination by its operator and the memoised
    // groups. The last result with the changed group's moved rows tested again, when the
    // changed mask is a step from the one the last result used; else made in full once.
    std::shared_ptr<RowMask> combine(bool conjunction, const std::string& signature,
                                     std::vector<std::shared_ptr<const RowMask>> masks);
    // The mask of a value list over a text field (`codes` of the values it lists, as
    // expr::textCodes() gives them; `signature` names the field and the kind of list) made
    // from the last list on the same field: the rows of the values ticked or unticked since,
    // which `rowsOf` lists, are set again. nullptr when there is no such list yet or those
    // values hold too many rows: the caller scans then and hands the mask to keepTextSet().
    std::shared_ptr<RowMask> textSetStep(const std::string& signature,
                                         const std::vector<uint32_t>& codes,
                                         const TextRows& rowsOf);
    void keepTextSet(const std::string& signature, std::vector<uint32_t> codes,
                     std::shared_ptr<const RowMask> mask);
    // The step a mask was made by, while the mask lives and the step is one of the last few;
    // else nullptr.
    const Derivation* derivationOf(const std::shared_ptr<const RowMask>& mask) const;
    // Full scans of a range column made here.
    size_t scans() const { return m_scans; }

private:
    struct RangeState {
        std::string signature;
        expr::Range range;
        std::shared_ptr<const RowMask> mask;
    };
    struct TextSetState {
        std::string signature;
        std::vector<uint32_t> codes;
        std::shared_ptr<const RowMask> mask;
    };
    struct CombineState {
        std::string signature;
        std::shared_ptr<const RowMask> variable;
        std::shared_ptr<const RowMask> result;
        // The combination of the memoised groups alone, one bit per row. It decides most rows
        // on its own, and at an eighth of a mask it stays in the cache where the masks do not.
        std::shared_ptr<const std::vector<uint64_t>> fixed;
    };
    static constexpr size_t kKeptStates = 8;

    template <typename State>
    static State* stateFor(std::vector<State>& states, const std::string& signature);
    static void recycle(std::shared_ptr<const RowMask> mask);
    void recycle(RangeState& s);
    void recycle(CombineState& s);
    void recycle(TextSetState& s);
    template <typename State>
    void keepState(std::vector<State>& states, State state);
    void noteDerivation(const std::shared_ptr<const RowMask>& derived,
                        std::shared_ptr<const RowMask> base,
                        std::shared_ptr<const std::vector<uint32_t>> rows);
    std::shared_ptr<RowMask> copyOf(const std::shared_ptr<const RowMask>& mask);
    std::optional<expr::Range> singleRange(const expr::Node& node) const;
    std::shared_ptr<std::vector<uint32_t>> ascendingRows(
        const std::vector<uint32_t>& sorted, const std::vector<std::pair<size_t, size_t>>& spans,
        size_t count);
    size_t listAscending(const std::vector<uint32_t>& sorted,
                         const std::vector<std::pair<size_t, size_t>>& spans, size_t fromWord,
                         size_t toWord, uint32_t* out);

    const AttributeTable& m_table;
    MaskPool& m_pool;
    SortedColumns& m_sorted;
    std::vector<Derivation> m_derivations;  // the newest last, a few kept
    std::vector<RangeState> m_rangeStates;
    std::vector<CombineState> m_combineStates;
    std::vector<TextSetState> m_textSetStates;
    // One bit per row, all clear between uses: sorts a list of distinct rows in one pass.
    std::vector<uint64_t> m_marks;
    size_t m_scans = 0;
};

}  // namespace mapcomponent
