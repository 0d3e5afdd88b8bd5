/*
 * Tests the leaves of an expression tree over all rows and writes one byte per row, 1 for pass and
 * 0 for fail, into a mask. scanLeaf first asks rangeOf whether a leaf is an interval on one number
 * column. If so, scanRange runs a tight loop, AVX2 or plain, over the column; other leaves go row
 * by row through OperandReader and compareRow. A caller can also fold several leaves on one column
 * into a single range with addRange, and join finished masks with combineMasks. And and Or read
 * what the mask already holds, so the first pass into a fresh mask has to be Assign.
 */
#include "ExpressionEval.h"

#include <immintrin.h>

#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace mapcomponent::expr {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// One mask byte, or eight of them as a word.
template <Combine C, class T>
inline void put(T& dst, T pass) {
    if constexpr (C == Combine::Assign) {
        dst = pass;
    } else if constexpr (C == Combine::And) {
        dst &= pass;
    } else {
        dst |= pass;
    }
}

template <Combine C>
[[gnu::always_inline]] inline void putWord(uint8_t* at, uint64_t word) {
    // The copy through memcpy lets the word start at any byte of the mask without alignment or
    // aliasing trouble.
    uint64_t current;
    std::memcpy(&current, at, 8);
    put<C>(current, word);
    std::memcpy(at, &current, 8);
}

// Nulls are NaN in number columns, and every comparison with NaN is false: the loop needs
// no look at the null mask.
template <bool LoClosed, bool HiClosed, bool Outside>
inline uint64_t rangePass(double x, double lo, double hi) {
    // In an outside range the closed flags say whether the bound itself passes: NOT BETWEEN 3 AND
    // 7 has both open, so 3 and 7 fail while 2.9 and 7.1 pass. The bitwise operators test both
    // sides without a branch, which keeps the loop's speed independent of the data.
    if constexpr (Outside) {
        return uint64_t(LoClosed ? x <= lo : x < lo) | uint64_t(HiClosed ? x >= hi : x > hi);
    } else {
        return uint64_t(LoClosed ? x >= lo : x > lo) & uint64_t(HiClosed ? x <= hi : x < hi);
    }
}

// Eight rows at a time, their bytes packed into one word that is combined with the mask in
// one operation; a byte at a time, this loop spends more on the mask than on the numbers.
template <Combine C, bool LoClosed, bool HiClosed, bool Outside>
void scanRangeLoop(const double* v, size_t n, double lo, double hi, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Row i + k lands in byte k of the word: if only rows 0 and 2 of the eight pass, the word
        // is 0x10001. Storing it so relies on a little-endian processor.
        uint64_t word = 0;
        for (int k = 0; k < 8; ++k)
            word |= rangePass<LoClosed, HiClosed, Outside>(v[i + size_t(k)], lo, hi) << (8 * k);
        putWord<C>(out + i, word);
    }
    // The last n % 8 rows go one byte at a time, so nothing past the end of the column or the mask
    // is touched.
    for (; i < n; ++i)
        put<C>(out[i], uint8_t(rangePass<LoClosed, HiClosed, Outside>(v[i], lo, hi)));
}

using RangeLoop = void (*)(const double*, size_t, double, double, uint8_t*);

// The same loop with AVX2, chosen at run time where the processor has it: four numbers per
// compare, eight rows' bits turned into eight mask bytes by one table lookup. Ordered
// compares are false for NaN, as the plain loop's are.
constexpr std::array<uint64_t, 256> kBitsToBytes = [] {
    // Bit b of the index becomes the value 1 in byte b: index 5 (bits 0 and 2) gives 0x10001, the
    // same word the plain loop builds.
    std::array<uint64_t, 256> spread{};
    for (unsigned bits = 0; bits < 256; ++bits)
        for (unsigned b = 0; b < 8; ++b)
            spread[bits] |= uint64_t((bits >> b) & 1) << (8 * b);
    return spread;
}();

// Returns one bit per number, the lowest for the first of the four. The target attribute lets this
// be built with AVX2 while the rest of the file is not, so it may run only after hasAvx2 has said
// yes.
template <bool LoClosed, bool HiClosed, bool Outside>
[[gnu::target("avx2"), gnu::always_inline]] inline int passBits(__m256d x, __m256d lo, __m256d hi) {
    __m256d pass;
    if constexpr (Outside) {
        pass = _mm256_or_pd(_mm256_cmp_pd(x, lo, LoClosed ? _CMP_LE_OQ : _CMP_LT_OQ),
                            _mm256_cmp_pd(x, hi, HiClosed ? _CMP_GE_OQ : _CMP_GT_OQ));
    } else {
        pass = _mm256_and_pd(_mm256_cmp_pd(x, lo, LoClosed ? _CMP_GE_OQ : _CMP_GT_OQ),
                             _mm256_cmp_pd(x, hi, HiClosed ? _CMP_LE_OQ : _CMP_LT_OQ));
    }
    return _mm256_movemask_pd(pass);
}

template <Combine C, bool LoClosed, bool HiClosed, bool Outside>
[[gnu::target("avx2")]] void scanRangeLoopAvx2(const double* v, size_t n, double lo, double hi,
                                               uint8_t* out) {
    const __m256d low = _mm256_set1_pd(lo);
    const __m256d high = _mm256_set1_pd(hi);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // The second four rows are shifted up by four bits, so that bit k stands for row i + k, as
        // the lookup table expects. The loads are unaligned ones, since a column's data may start
        // anywhere.
        const int bits =
            passBits<LoClosed, HiClosed, Outside>(_mm256_loadu_pd(v + i), low, high) |
            (passBits<LoClosed, HiClosed, Outside>(_mm256_loadu_pd(v + i + 4), low, high) << 4);
        const uint64_t word = kBitsToBytes[size_t(bits)];
        putWord<C>(out + i, word);
    }
    for (; i < n; ++i)
        put<C>(out[i], uint8_t(rangePass<LoClosed, HiClosed, Outside>(v[i], lo, hi)));
}

// Relaxed order is enough for this switch: it guards no other data, and both loops give the same
// mask.
std::atomic<bool> avx2Allowed{true};

// The processor is asked once, the switch on each call. Setting the switch to true therefore
// cannot turn AVX2 on where the processor lacks it.
bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has && avx2Allowed.load(std::memory_order_relaxed);
}

// Mode packs the three flags as bits: 1 for a closed low end, 2 for a closed high end, 4 for
// outside. scanRange builds the number the same way, and the two must stay in step.
template <Combine C, int Mode, bool Avx2>
constexpr RangeLoop loopFor() {
    if constexpr (Avx2)
        return &scanRangeLoopAvx2<C, (Mode & 1) != 0, (Mode & 2) != 0, (Mode & 4) != 0>;
    else
        return &scanRangeLoop<C, (Mode & 1) != 0, (Mode & 2) != 0, (Mode & 4) != 0>;
}

template <Combine C>
RangeLoop pickLoop(int mode) {
    // Position in the table is the mode, so the order of the entries matters. The choice is made
    // once per scan, and the loop itself carries no test of the flags.
    static constexpr RangeLoop kLoops[8] = {loopFor<C, 0, false>(), loopFor<C, 1, false>(),
                                            loopFor<C, 2, false>(), loopFor<C, 3, false>(),
                                            loopFor<C, 4, false>(), loopFor<C, 5, false>(),
                                            loopFor<C, 6, false>(), loopFor<C, 7, false>()};
    static constexpr RangeLoop kAvx2Loops[8] = {
        loopFor<C, 0, true>(), loopFor<C, 1, true>(), loopFor<C, 2, true>(), loopFor<C, 3, true>(),
        loopFor<C, 4, true>(), loopFor<C, 5, true>(), loopFor<C, 6, true>(), loopFor<C, 7, true>()};
    return hasAvx2() ? kAvx2Loops[mode] : kLoops[mode];
}

template <Combine C, typename Pred>
void scanRowsAs(size_t n, Pred&& pass, uint8_t* out) {
    // Every row is tested, also one that an And has already failed; the predicate's cost is paid
    // for the whole table.
    for (size_t i = 0; i < n; ++i)
        put<C>(out[i], uint8_t(pass(i)));
}

template <typename Pred>
void scanRows(size_t n, Pred&& pass, RowMask& out, Combine combine) {
    // The switch stands outside the loop, so each way of combining gets a loop of its own.
    switch (combine) {
        case Combine::Assign:
            scanRowsAs<Combine::Assign>(n, pass, out.data());
            return;
        case Combine::And:
            scanRowsAs<Combine::And>(n, pass, out.data());
            return;
        case Combine::Or:
            scanRowsAs<Combine::Or>(n, pass, out.data());
            return;
    }
}

template <typename T>
int threeWay(const T& a, const T& b) {
    // Two values that are not ordered either way count as equal, which NaN would be too.
    // compareRow sorts NaN out before it calls this.
    return a < b ? -1 : (b < a ? 1 : 0);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One operand's value in one row: a number, a text, or nothing (null).
class OperandReader {
public:
    // Keeps a reference to the operand and a pointer to the column, so the tree and the table must
    // outlive the reader. A null m_column marks a literal, whose value is the same for every row.
    OperandReader(const Operand& o, const AttributeTable& table)
        : m_operand(o),
          m_column(o.kind == Operand::Kind::Field ? &table.columns[size_t(o.column)] : nullptr) {}

    bool isText() const {
        return m_column ? m_column->isText() : m_operand.kind == Operand::Kind::Text;
    }
    bool isNull(size_t row) const {
        return m_column ? m_column->isNull(row) : m_operand.kind == Operand::Kind::Null;
    }
    double number(size_t row) const {
        // A text that is no number becomes NaN, which compareRow reports as not comparable. Texts
        // are parsed again on each call, so comparing a text column with a number costs one parse
        // per row.
        if (!m_column)
            return m_operand.kind == Operand::Kind::Number
                       ? m_operand.number
                       : textAsNumber(m_operand.text).value_or(kNaN);
        return m_column->isText() ? textAsNumber(m_column->textView(row)).value_or(kNaN)
                                  : m_column->number(row);
    }
    std::string_view text(size_t row) const {
        return m_column ? m_column->textView(row) : std::string_view(m_operand.text);
    }
    QString displayText(size_t row) const {
        if (!m_column)
            return QString::fromStdString(m_operand.text);
        return m_column->valueText(row);
    }

private:
    const Operand& m_operand;
    const Column* m_column;
};

// -1, 0, 1, or 2 when the two cannot be compared (a null, or a text that is no number).
int compareRow(const OperandReader& a, const OperandReader& b, size_t row) {
    if (a.isNull(row) || b.isNull(row))
        return 2;
    // Two texts compare by their bytes, case included, so '9' is greater than '10'. As soon as one
    // side is a number both are read as numbers, and a text 9 is less than the number 10.
    if (a.isText() && b.isText())
        return threeWay(a.text(row), b.text(row));
    const double x = a.number(row), y = b.number(row);
    if (std::isnan(x) || std::isnan(y))
        return 2;
    return threeWay(x, y);
}

QRegularExpression likePattern(const std::string& pattern) {
    // The pattern has to cover the whole text: \A and \z pin both ends, and \z, unlike $, does not
    // match before a final line break. Characters other than the two wildcards are escaped, so
    // a.b% becomes \Aa\.b.*\z and its point matches only a point.
    QString regex = QStringLiteral("\\A");
    for (const QChar c : QString::fromStdString(pattern)) {
        if (c == u'%') {
            regex += QStringLiteral(".*");
        } else if (c == u'_') {
            regex += u'.';
        } else {
            regex += QRegularExpression::escape(QString(c));
        }
    }
    regex += QStringLiteral("\\z");
    return QRegularExpression(regex, QRegularExpression::CaseInsensitiveOption |
                                         QRegularExpression::DotMatchesEverythingOption);
}

Range closedRange(int column, double lo, double hi) {
    return Range{column, lo, true, hi, true, false};
}

}  // namespace

std::optional<double> textAsNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    // from_chars takes no leading plus, so one is removed here: " +3.5 " reads as 3.5.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "12 km" is no number. One too large for a double,
    // such as 1e999, is refused as well.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool orderPasses(int order, CompareOp op) {
    // Takes only -1, 0 or 1. The 2 that compareRow gives for values it cannot compare would pass
    // as not equal and as greater, so callers must filter it out first.
    switch (op) {
        case CompareOp::Equal:
            return order == 0;
        case CompareOp::NotEqual:
            return order != 0;
        case CompareOp::Less:
            return order < 0;
        case CompareOp::LessEqual:
            return order <= 0;
        case CompareOp::Greater:
            return order > 0;
        default:
            return order >= 0;
    }
}

// Only a number column on the left with plain numbers on the right makes a range. Without a
// result, scanLeaf falls back to testing row by row.
std::optional<Range> rangeOf(const Node& leaf, const AttributeTable& table) {
    if (leaf.a.kind != Operand::Kind::Field || table.columns[size_t(leaf.a.column)].isText())
        return std::nullopt;
    const int column = leaf.a.column;
    if (leaf.kind == Node::Kind::Between) {
        if (leaf.b.kind != Operand::Kind::Number || leaf.c.kind != Operand::Kind::Number)
            return std::nullopt;
        // Bounds in reverse order need no special case: BETWEEN 7 AND 3 asks for x >= 7 and x <=
        // 3, which no value meets.
        Range r = closedRange(column, leaf.b.number, leaf.c.number);
        if (leaf.negated)
            r = Range{column, leaf.b.number, false, leaf.c.number, false, true};
        return r;
    }
    if (leaf.kind != Node::Kind::Compare || leaf.b.kind != Operand::Kind::Number)
        return std::nullopt;
    const double c = leaf.b.number;
    switch (leaf.op) {
        case CompareOp::Equal:
            return closedRange(column, c, c);
        case CompareOp::NotEqual:
            return Range{column, c, false, c, false, true};
        // The infinite end is closed, so that a value of minus infinity still passes "less than
        // c". For not equal, both bounds are c and open: x < c or x > c, which NaN fails as a null
        // must.
        case CompareOp::Less:
            return Range{column, -kInf, true, c, false, false};
        case CompareOp::LessEqual:
            return Range{column, -kInf, true, c, true, false};
        case CompareOp::Greater:
            return Range{column, c, false, kInf, true, false};
        default:
            return Range{column, c, true, kInf, true, false};
    }
}

std::optional<Range> mergedRange(const Range& a, const Range& b, bool conjunction) {
    if (a.column != b.column)
        return std::nullopt;
    if (conjunction) {
        // The overlap with an outside range can fall into two pieces, which one Range cannot hold,
        // so such leaves keep passes of their own.
        if (a.outside || b.outside)
            return std::nullopt;
        Range r = a;
        // The tighter bound wins, and at equal bounds the open one. "x >= 2 and x < 5" starts as 2
        // to infinity and ends as 2 closed to 5 open. If the bounds cross, the range stays as it
        // is and passes no row.
        if (b.lo > r.lo || (b.lo == r.lo && !b.loClosed)) {
            r.lo = b.lo;
            r.loClosed = b.loClosed;
        }
        if (b.hi < r.hi || (b.hi == r.hi && !b.hiClosed)) {
            r.hi = b.hi;
            r.hiClosed = b.hiClosed;
        }
        return r;
    }
    // Under OR only one-sided ranges merge: "x < a or x > b" is one outside range.
    const auto upperOnly = [](const Range& r) { return !r.outside && r.lo == -kInf; };
    const auto lowerOnly = [](const Range& r) { return !r.outside && r.hi == kInf; };
    // The side that is not in use gets an open infinite bound, so that it passes nothing, not even
    // an infinite value. A range with two finite ends has no such form, so a BETWEEN under OR is
    // not merged.
    const auto asOutside = [&](const Range& r) {
        if (r.outside)
            return std::optional<Range>(r);
        // x <(=) c is the outside range "below c" with nothing above; x >(=) c the converse.
        if (upperOnly(r))
            return std::optional<Range>(Range{r.column, r.hi, r.hiClosed, kInf, false, true});
        if (lowerOnly(r))
            return std::optional<Range>(Range{r.column, -kInf, false, r.lo, r.loClosed, true});
        return std::optional<Range>();
    };
    const auto x = asOutside(a), y = asOutside(b);
    if (!x || !y)
        return std::nullopt;
    Range r = *x;
    // Here the wider bound wins, and at equal bounds the closed one: "x < 2 or x > 8" gives low 2
    // and high 8, both open. Bounds that cross, as in "x < 8 or x > 2", pass every row with a
    // value.
    if (y->lo > r.lo || (y->lo == r.lo && y->loClosed)) {
        r.lo = y->lo;
        r.loClosed = y->loClosed;
    }
    if (y->hi < r.hi || (y->hi == r.hi && y->hiClosed)) {
        r.hi = y->hi;
        r.hiClosed = y->hiClosed;
    }
    return r;
}

void addRange(std::vector<Range>& ranges, const Range& range, bool conjunction) {
    // The order in which leaves arrive does not matter, as And and Or give the same result in any
    // order. A range that merges with none is added and costs one more pass.
    for (auto& existing : ranges) {
        if (auto merged = mergedRange(existing, range, conjunction)) {
            existing = *merged;
            return;
        }
    }
    ranges.push_back(range);
}

void allowAvx2(bool allowed) {
    avx2Allowed = allowed;
}

void scanRange(const Range& range, const AttributeTable& table, RowMask& out, Combine combine) {
    const Column& column = table.columns[size_t(range.column)];
    const int mode = (range.loClosed ? 1 : 0) | (range.hiClosed ? 2 : 0) | (range.outside ? 4 : 0);
    // Only rows that both the column and the mask have are read. Under Or the remaining rows keep
    // their bytes, since a failing row adds nothing.
    const size_t n = std::min(column.size(), out.size());
    RangeLoop loop = combine == Combine::Assign ? pickLoop<Combine::Assign>(mode)
                     : combine == Combine::And  ? pickLoop<Combine::And>(mode)
                                                : pickLoop<Combine::Or>(mode);
    if (const double* values = column.numberData()) {
        loop(values, n, range.lo, range.hi, out.data());
    } else if (column.isCounted()) {
        // The counts are read back into the very doubles they stand for, a block at a time
        // that stays in the cache, and tested by the same loop.
        constexpr size_t kBlock = 2048;
        alignas(32) double block[kBlock];
        // The block size is a multiple of eight, so only the last block can leave rows for the
        // one-by-one tail. Each block writes at its own offset in the mask.
        for (size_t begin = 0; begin < n; begin += kBlock) {
            const size_t count = std::min(kBlock, n - begin);
            column.copyNumbers(begin, count, block);
            loop(block, count, range.lo, range.hi, out.data() + begin);
        }
    }
    // Rows a short column does not reach read as nulls: they fail.
    if (combine != Combine::Or)
        std::fill(out.begin() + ptrdiff_t(n), out.end(), 0);
}

template <typename Op>
void combineWords(const uint8_t* a, uint8_t* b, size_t n, Op op) {
    // Works only for operations on separate bits: the same op runs on eight bytes at once and on
    // single ones, and a carry between bytes would spoil the neighbours.
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        y = op(y, x);
        std::memcpy(b + i, &y, 8);
    }
    for (; i < n; ++i)
        b[i] = uint8_t(op(b[i], a[i]));
}

void combineMasks(const RowMask& in, RowMask& out, Combine combine) {
    // Where the lengths differ, rows past the shorter mask keep what out already holds.
    const size_t n = std::min(in.size(), out.size());
    switch (combine) {
        case Combine::Assign:
            std::copy(in.data(), in.data() + n, out.data());
            return;
        case Combine::And:
            combineWords(in.data(), out.data(), n, [](uint64_t y, uint64_t x) { return y & x; });
            return;
        case Combine::Or:
            combineWords(in.data(), out.data(), n, [](uint64_t y, uint64_t x) { return y | x; });
            return;
    }
}

void scanLeaf(const Node& leaf, const AttributeTable& table, RowMask& out, Combine combine) {
    if (const auto range = rangeOf(leaf, table)) {
        scanRange(*range, table, out, combine);
        return;
    }
    const size_t n = out.size();
    const OperandReader a(leaf.a, table);
    switch (leaf.kind) {
        case Node::Kind::Compare: {
            const OperandReader b(leaf.b, table);
            scanRows(
                n,
                [&](size_t i) {
                    // The test for 2 comes before the operator, or a null would pass "<>".
                    const int order = compareRow(a, b, i);
                    return order != 2 && orderPasses(order, leaf.op);
                },
                out, combine);
            return;
        }
        case Node::Kind::Between: {
            const OperandReader low(leaf.b, table), high(leaf.c, table);
            scanRows(
                n,
                [&](size_t i) {
                    // A null value or a bound that cannot be compared fails the row for BETWEEN
                    // and NOT BETWEEN alike, so the negation is applied only after this check.
                    const int x = compareRow(a, low, i), y = compareRow(a, high, i);
                    if (x == 2 || y == 2)
                        return false;
                    return (x >= 0 && y <= 0) != leaf.negated;
                },
                out, combine);
            return;
        }
        case Node::Kind::In: {
            // The readers are made once, but each row walks the list until an item matches, so the
            // cost grows with rows times items. A null item equals nothing: it neither passes a
            // row under IN nor fails one under NOT IN.
            std::vector<OperandReader> items;
            for (const Operand& o : leaf.list)
                items.emplace_back(o, table);
            scanRows(
                n,
                [&](size_t i) {
                    if (a.isNull(i))
                        return false;
                    bool found = false;
                    for (const OperandReader& item : items)
                        found = found || compareRow(a, item, i) == 0;
                    return found != leaf.negated;
                },
                out, combine);
            return;
        }
        case Node::Kind::Like: {
            // The pattern is built once for all rows. Matching uses the display text, so LIKE
            // works on number columns too.
            const QRegularExpression pattern = likePattern(leaf.b.text);
            scanRows(
                n,
                [&](size_t i) {
                    if (a.isNull(i))
                        return false;
                    return pattern.match(a.displayText(i)).hasMatch() != leaf.negated;
                },
                out, combine);
            return;
        }
        case Node::Kind::IsNull:
            scanRows(
                n, [&](size_t i) { return a.isNull(i) != leaf.negated; }, out, combine);
            return;
        case Node::Kind::Truth:
            scanRows(
                n,
                [&](size_t i) {
                    // A null is neither true nor false, so it fails with NOT as well.
                    if (a.isNull(i))
                        return false;
                    return (a.number(i) != 0) != leaf.negated;
                },
                out, combine);
            return;
        default:
            // A constant gives every row its own value; a kind without a case above passes no row,
            // which clears the mask under Assign and And and leaves it alone under Or.
            scanRows(
                n, [&](size_t) { return leaf.kind == Node::Kind::Constant && leaf.value; }, out,
                combine);
    }
}

}  // namespace mapcomponent::expr
