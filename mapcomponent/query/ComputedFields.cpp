/*
 * Compiles a user's formula over a table's number fields and runs it for every row, giving a
 * column in which a missing result is a null. The text is cut into tokens and rewritten with
 * private names before muParser reads it, and muParser's errors are mapped back to places in the
 * user's text. Evaluation splits the rows into stretches, each with its own parser, and works
 * through them in blocks. The last part adds a list of such columns to a copy of a table in order,
 * so a later one may read an earlier one, and reuses finished tables through a mutex-guarded
 * cache.
 */
#include "ComputedFields.h"

#include <muParser.h>
#include <omp.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include "HugePages.h"
#include "InParts.h"
#include "NameLexing.h"

namespace mapcomponent {

namespace {

// NaN stands for a missing value throughout the arithmetic; column() turns it into a null flag at
// the end.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// ---- The functions and operators handed to muParser -------------------------------------
// Every one gives a missing value for a missing or infinite operand and for a result that is
// not finite, so that nothing past a missing value turns it back into a number (1 / (1 / 0)
// stays missing). Addition, subtraction, multiplication and the signs stay muParser's own:
// they keep NaN and infinity as they are, and the last step turns both into missing.

inline bool bad(double v) {
    // Infinity counts as missing too, since muParser's own addition and multiplication can
    // overflow before one of these functions sees the result.
    return !std::isfinite(v);
}
inline double finiteOr(double v) {
    return std::isfinite(v) ? v : kMissing;
}

// A zero divisor is tested by itself, so x / 0 and 0 / 0 are both missing; finiteOr catches an
// overflow such as 1e300 / 1e-300.
double divide(double a, double b) {
    return bad(a) || bad(b) || b == 0 ? kMissing : finiteOr(a / b);
}
// pow gives NaN for a negative base with a fractional exponent and infinity for 0 to a negative
// one, and finiteOr makes both missing: (-8) ^ 0.5 is missing, (-2) ^ 3 is -8.
double power(double a, double b) {
    return bad(a) || bad(b) ? kMissing : finiteOr(std::pow(a, b));
}
// Conditions are plain numbers, so the result of a comparison can be added or multiplied like any
// other value.
double truth(bool v) {
    return v ? 1.0 : 0.0;
}
// The operands are tested first because comparing with NaN gives false in C++, which would turn a
// missing value into a definite 0.
double less(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a < b);
}
double lessEqual(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a <= b);
}
double greater(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a > b);
}
double greaterEqual(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a >= b);
}
// NULL = NULL is missing as well, not 1, so equality cannot be used to look for nulls.
double equal(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a == b);
}
double notEqual(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a != b);
}
// Any nonzero number counts as true. Unlike in SQL, one missing side makes the result missing even
// when the other side would decide it: 0 AND NULL is missing, not 0.
double both(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a != 0 && b != 0);
}
// As with AND, there is no short cut: 1 OR NULL is missing, not 1.
double either(double a, double b) {
    return bad(a) || bad(b) ? kMissing : truth(a != 0 || b != 0);
}
double negation(double a) {
    return bad(a) ? kMissing : truth(a == 0);
}
double absolute(double a) {
    return bad(a) ? kMissing : std::fabs(a);
}
double root(double a) {
    return bad(a) || a < 0 ? kMissing : std::sqrt(a);
}
// Zero is refused along with the negatives, because its logarithm is minus infinity.
double naturalLog(double a) {
    return bad(a) || a <= 0 ? kMissing : std::log(a);
}
double decimalLog(double a) {
    return bad(a) || a <= 0 ? kMissing : std::log10(a);
}
double exponential(double a) {
    return bad(a) ? kMissing : finiteOr(std::exp(a));
}
double roundDown(double a) {
    return bad(a) ? kMissing : std::floor(a);
}
double roundUp(double a) {
    return bad(a) ? kMissing : std::ceil(a);
}
// round(x) to a whole number, round(x, digits) to that many decimals (negative: tens,
// hundreds, ...); halves away from zero.
double rounded(const double* args, int count) {
    const double x = args[0];
    if (bad(x))
        return kMissing;
    if (count == 1)
        return std::round(x);
    // The digits must be a whole number of at most 308 in size, because 10 to the 309th is no
    // longer a finite double.
    const double digits = args[1];
    if (bad(digits) || digits != std::trunc(digits) || std::fabs(digits) > 308)
        return kMissing;
    // For round(1234.5, -2) the scale is 0.01, the scaled value 12.345, its rounding 12, and
    // dividing by the scale gives 1200.
    const double scale = std::pow(10.0, digits);
    const double scaled = x * scale;
    if (bad(scaled))
        return x;  // too many digits asked for: the number has none to lose
    return finiteOr(std::round(scaled) / scale);
}
// At least one argument is needed, since args[0] is read before the loop; kFunctions sets that
// minimum and rewrite enforces it. The loop starts at 0 again so that the first argument is tested
// for missing too.
double smallest(const double* args, int count) {
    double m = args[0];
    for (int i = 0; i < count; ++i) {
        if (bad(args[i]))
            return kMissing;
        m = std::min(m, args[i]);
    }
    return m;
}
// A missing argument makes the whole result missing instead of being skipped: max(1, NULL, 5) is
// missing, not 5.
double largest(const double* args, int count) {
    double m = args[0];
    for (int i = 0; i < count; ++i) {
        if (bad(args[i]))
            return kMissing;
        m = std::max(m, args[i]);
    }
    return m;
}
// Only the condition and the branch taken count: if(x > 0, sqrt(x), 0) is 0 for x < 0.
double choose(double condition, double then, double otherwise) {
    if (bad(condition))
        return kMissing;
    // muParser has worked out both branches by now; the one not taken is dropped, whatever it
    // holds, so a missing value there does no harm.
    return finiteOr(condition != 0 ? then : otherwise);
}

// Argument counts that rewrite checks before muParser sees a call. A function needs an entry here
// and a definition of the same name in defineLanguage: without the entry rewrite refuses it,
// without the definition muParser does.
struct FunctionInfo {
    const char* name;
    int fewest;
    int most;  // -1: any number
};
constexpr FunctionInfo kFunctions[] = {
    {"abs", 1, 1},  {"sqrt", 1, 1},  {"ln", 1, 1},   {"log10", 1, 1},
    {"exp", 1, 1},  {"floor", 1, 1}, {"ceil", 1, 1}, {"round", 1, 2},
    {"min", 1, -1}, {"max", 1, -1},  {"if", 3, 3},   {"not", 1, 1},
};

// Names match in any case, and rewrite then writes the entry's own spelling, because muParser
// tells cases apart: SQRT( becomes sqrt(.
const FunctionInfo* functionNamed(const std::string& name) {
    const QString wanted = QString::fromUtf8(name);
    for (const FunctionInfo& f : kFunctions) {
        if (wanted.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

// The operators of ours, named so that no text of the user's could spell them: the rewriting
// writes them, never the user.
const char* const kNullConstant = "vnull";

// The constructor's trial parser and each evaluating parser are both set up here, so a text that
// passes the trial means the same when it runs. muParser's own functions and constants are cleared
// first, leaving none that kFunctions does not list.
void defineLanguage(mu::Parser& parser) {
    parser.ClearFun();
    parser.ClearConst();
    parser.ClearPostfixOprt();
    parser.DefineOprt("#d", divide, mu::prMUL_DIV);
    // Grouped from the right: 2 ^ 3 ^ 2 is 2 ^ 9 = 512, not 8 ^ 2 = 64.
    parser.DefineOprt("#p", power, mu::prPOW, mu::oaRIGHT);
    // The comparisons share one level, below arithmetic and above AND, so a + 1 > b AND c < 2
    // needs no brackets.
    parser.DefineOprt("#lt", less, mu::prCMP);
    parser.DefineOprt("#le", lessEqual, mu::prCMP);
    parser.DefineOprt("#gt", greater, mu::prCMP);
    parser.DefineOprt("#ge", greaterEqual, mu::prCMP);
    parser.DefineOprt("#eq", equal, mu::prCMP);
    parser.DefineOprt("#ne", notEqual, mu::prCMP);
    // AND binds tighter than OR: 1 OR 0 AND 0 is read as 1 OR (0 AND 0), which is 1.
    parser.DefineOprt("#and", both, mu::prLAND);
    parser.DefineOprt("#or", either, mu::prLOR);
    parser.DefineFun("abs", absolute);
    parser.DefineFun("sqrt", root);
    parser.DefineFun("ln", naturalLog);
    parser.DefineFun("log10", decimalLog);
    parser.DefineFun("exp", exponential);
    parser.DefineFun("floor", roundDown);
    parser.DefineFun("ceil", roundUp);
    parser.DefineFun("round", rounded);
    parser.DefineFun("min", smallest);
    parser.DefineFun("max", largest);
    parser.DefineFun("if", choose);
    parser.DefineFun("not", negation);
    // Variables are named v and digits, so this name cannot meet one of them.
    parser.DefineConst(kNullConstant, kMissing);
}

// ---- Reading the user's text --------------------------------------------------------------

struct Token {
    // A quoted name is kept apart because it can only be a field: "and" or "min" in quotes is not
    // taken for a word or a function.
    enum class Kind { End, Number, Name, QuotedName, Symbol } kind = Kind::End;
    std::string text;  // the name, the symbol or the number's spelling
    double number = 0;
    size_t offset = 0;  // byte offset in the UTF-8 text
};

using lex::isNameChar;
using lex::isNameStart;
using lex::printable;

// Cuts the text into tokens and words the errors. Offsets are bytes into the reader's own copy of
// the text and become character positions only in messages.
class Reader {
public:
    explicit Reader(std::string text) : m_text(std::move(text)) {}

    const std::string& text() const { return m_text; }

    // Characters from 1, as a user counts them.
    size_t positionOf(size_t offset) const {
        // A UTF-8 continuation byte has 10 as its top two bits and is not counted. With a two-byte
        // letter at the start, byte offset 2 is position 2.
        size_t position = 1;
        for (size_t i = 0; i < offset && i < m_text.size(); ++i) {
            if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80)
                ++position;
        }
        return position;
    }

    // The full stop is added here, so callers give their reason without one.
    [[noreturn]] void fail(size_t offset, const std::string& reason) const {
        throw ExpressionError("At position " + std::to_string(positionOf(offset)) + ": " + reason +
                              ".");
    }

    // The bare field name travels with the error, so withComputedFields can tell a computed field
    // it left out from one that was not there at all.
    [[noreturn]] void failMissing(size_t offset, const std::string& name) const {
        throw MissingFieldError("At position " + std::to_string(positionOf(offset)) +
                                    ": there is no field " + printable(name) + ".",
                                QString::fromUtf8(name));
    }

    // Moves m_at to the end of the text, so it is to be called once per reader. The list closes
    // with an End token, so it is not empty and rewrite can look one token ahead.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            // The cast matters: bytes of UTF-8 letters may be negative as char, which isspace and
            // isdigit do not accept.
            while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
                ++m_at;
            Token token;
            token.offset = m_at;
            if (m_at >= m_text.size()) {
                out.push_back(token);
                return out;
            }
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            // A point starts a number only with a digit after it: .5 is a number, while a lone
            // point is left to the branches below.
            if (std::isdigit(c) || (c == '.' && m_at + 1 < m_text.size() &&
                                    std::isdigit(static_cast<unsigned char>(m_text[m_at + 1])))) {
                token = number();
            } else if (c == '"') {
                token = quoted('"');
            } else if (c == '[') {
                token = quoted(']');
            } else if (c == '\'') {
                fail(m_at,
                     "text in quotes is not a number; a field with an odd name is written "
                     "in double quotes");
            } else if (isNameStart(c)) {
                token.kind = Token::Kind::Name;
                m_at = lex::plainNameEnd(m_text, m_at);
                token.text = m_text.substr(token.offset, m_at - token.offset);
            } else {
                token = symbol();
            }
            out.push_back(std::move(token));
        }
    }

private:
    Token number() {
        Token token{Token::Kind::Number, {}, 0, m_at};
        size_t end = m_at;
        while (end < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.'))
            ++end;
        if (end < m_text.size() && (m_text[end] == 'e' || m_text[end] == 'E')) {
            size_t exp = end + 1;
            if (exp < m_text.size() && (m_text[exp] == '+' || m_text[exp] == '-'))
                ++exp;
            // The exponent is taken only when it has a digit. In 2e or 2e+ the end stays before
            // the e, and the name-character test below then refuses the number.
            if (exp < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[exp]))) {
                end = exp;
                while (end < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[end])))
                    ++end;
            }
        }
        // from_chars must use up exactly the stretch found above: 1.2.3 is collected whole,
        // from_chars stops after 1.2, and the mismatch is an error.
        const auto [stop, ec] =
            std::from_chars(m_text.data() + m_at, m_text.data() + end, token.number);
        // Tested first, because the general test below would call 1e999 wrongly written.
        if (ec == std::errc::result_out_of_range)
            fail(m_at, "the number is too large or too small");
        if (ec != std::errc() || stop != m_text.data() + end ||
            (end < m_text.size() && isNameChar(static_cast<unsigned char>(m_text[end]))))
            fail(m_at, "a number is written wrongly");
        token.text = m_text.substr(m_at, end - m_at);
        m_at = end;
        return token;
    }

    Token quoted(char close) {
        // The offset is taken before readQuoted gets m_at, so an unclosed name is reported at its
        // opening mark. The parameter close serves only the message.
        Token token{Token::Kind::QuotedName, {}, 0, m_at};
        if (!lex::readQuoted(m_text, m_at, token.text))
            fail(token.offset,
                 std::string("the field name that starts here has no closing ") + close);
        return token;
    }

    Token symbol() {
        Token token{Token::Kind::Symbol, {}, 0, m_at};
        // An empty result means that no known symbol starts here, which makes this the last stop
        // for characters no other branch wanted.
        token.text = lex::readSymbol(m_text, m_at, "+-*/^(),=<>");
        if (token.text.empty())
            fail(m_at, "the character '" + printable(lex::characterAt(m_text, m_at)) +
                           "' is not understood");
        return token;
    }

    std::string m_text;
    size_t m_at = 0;
};

bool isWord(const Token& t, const char* word) {
    return t.kind == Token::Kind::Name &&
           QString::fromUtf8(t.text).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}
bool isSymbol(const Token& t, const char* symbol) {
    return t.kind == Token::Kind::Symbol && t.text == symbol;
}

// Gives muParser's text for the user's spelling. Both spellings of equal, and both of not equal,
// share one operator; division, power and comparisons go to the functions above so that missing
// values survive them. A spelling not listed gives nullptr.
const char* operatorFor(const std::string& symbol) {
    static const std::map<std::string, const char*> kOperators = {
        {"+", "+"},    {"-", "-"},    {"*", "*"},    {"/", "#d"},  {"^", "#p"},   {"=", "#eq"},
        {"==", "#eq"}, {"<>", "#ne"}, {"!=", "#ne"}, {"<", "#lt"}, {"<=", "#le"}, {">", "#gt"},
        {">=", "#ge"}, {"(", "("},    {")", ")"},    {",", ","},
    };
    const auto it = kOperators.find(symbol);
    return it == kOperators.end() ? nullptr : it->second;
}

// to_chars writes the shortest text that reads back as the same double and ignores the locale, so
// no decimal comma can reach muParser, where a comma separates arguments.
std::string numberText(double v) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

}  // namespace

// ---- The rewriting ---------------------------------------------------------------------------

struct ComputedExpression::Impl {
    std::string rewritten;     // muParser's text: our variables, operators and functions only
    std::vector<int> columns;  // variable k is column columns[k]
    // Where each piece of the rewritten text came from, for muParser's error positions.
    struct Piece {
        // Counted from the blank that put writes before the piece, so an error reported on that
        // blank still falls to this piece.
        size_t rewrittenOffset;
        size_t offset;  // in the user's text
        std::string original;
    };
    std::vector<Piece> pieces;
    // Where the user's text ends, for a formula that breaks off too early.
    size_t endOffset = 0;

    static std::string variableName(size_t k) { return "v" + std::to_string(k); }

    // Rows [from, to) into out[from, to), missing values NaN, in parts that stay in the
    // processor's cache: a column of doubles without nulls is read where it lies, the others
    // are copied part by part into one array each, nulls made NaN.
    void evaluateRows(const AttributeTable& table, size_t from, size_t to, double* out) const {
        omp_set_num_threads(1);  // this thread's parser on this thread alone
        // 65536 rows, which is 512 KiB of doubles for each field.
        constexpr size_t kPart = size_t(1) << 16;
        const size_t rows = table.rowCount;
        std::vector<const Column*> sources;
        std::vector<bool> inPlace;
        std::vector<std::vector<double>> buffers(columns.size());
        for (size_t k = 0; k < columns.size(); ++k) {
            const Column& column = table.columns.at(size_t(columns[k]));
            sources.push_back(&column);
            // Reading in place needs plain doubles of exactly the table's length: a null would
            // pass for a number, and a shorter column would be read past its end.
            inPlace.push_back(column.numberData() && !column.hasNulls() && column.size() == rows);
            // The first part is the longest, so a buffer of its size serves all the later ones.
            if (!inPlace.back())
                buffers[k].resize(std::min(kPart, to - from));
        }
        // Local to the call, because its variables point into this stretch's own buffers and move
        // from part to part.
        mu::Parser parser;
        defineLanguage(parser);
        for (size_t begin = from; begin < to; begin += kPart) {
            const size_t n = std::min(kPart, to - begin);
            for (size_t k = 0; k < columns.size(); ++k) {
                const Column& column = *sources[k];
                // In place, the variable's address moves with each part, so it is defined anew
                // every time. A buffer keeps its address and is defined once, in the first part.
                if (inPlace[k]) {
                    // Read only: no assignment is ever written.
                    parser.DefineVar(variableName(k),
                                     const_cast<double*>(column.numberData()) + begin);
                    continue;
                }
                double* part = buffers[k].data();
                // A column may be shorter than the table. With 100000 values and a full part
                // starting at row 65536, 34464 values are present and the other 31072 rows become
                // missing.
                const size_t present =
                    begin < column.size() ? std::min(n, column.size() - begin) : 0;
                column.copyNumbers(begin, present, part);
                std::fill(part + present, part + n, kMissing);
                if (column.hasNulls()) {
                    const std::vector<uint8_t>& nulls = column.nullMask();
                    // The mask may end before the part does; rows beyond it are not marked as
                    // null.
                    const size_t end = std::min(begin + n, nulls.size());
                    for (size_t r = begin; r < end; ++r) {
                        if (nulls[r])
                            part[r - begin] = kMissing;
                    }
                }
                if (begin == from)
                    parser.DefineVar(variableName(k), part);
            }
            // All variables are defined by now, and the text is the same for every part, so it is
            // set once.
            if (begin == from)
                parser.SetExpr(rewritten);
            double* results = out + begin;
            // Bulk evaluation: result r is worked out from element r of each variable's array, so
            // every array must hold n values here.
            parser.Eval(results, int(n));
            // After this a result is either finite or NaN, which lets column() test with isnan
            // alone. 1e308 * 10 arrives here as infinity.
            for (size_t r = 0; r < n; ++r) {
                if (!std::isfinite(results[r]))
                    results[r] = kMissing;
            }
        }
    }

    // Goes over the tokens once, writing muParser's text and catching early what muParser could
    // only report in private names: unknown fields, text fields, wrong argument counts and stray
    // brackets. The stack named open holds an entry for each bracket not yet closed.
    void rewrite(const Reader& reader, const std::vector<Token>& tokens,
                 const AttributeTable& table) {
        struct Bracket {
            const FunctionInfo* function;  // nullptr for a plain bracket
            size_t offset;
            int commas = 0;
            // Cleared by the first thing written inside. It tells a call without values from a
            // call with one, since neither has a comma.
            bool empty = true;
        };
        std::vector<Bracket> open;
        std::map<int, size_t> variableOf;
        // The blank keeps neighbours apart: 2 3 must stay two values and be refused, not become
        // 23. The piece is noted before the text grows, so pieces stay sorted by rewrittenOffset,
        // which explain relies on.
        const auto put = [&](const Token& token, const std::string& text) {
            pieces.push_back({rewritten.size(), token.offset, token.text});
            rewritten += ' ';
            rewritten += text;
            if (!open.empty())
                open.back().empty = false;
        };
        const auto field = [&](const Token& token, const std::string& name) {
            const QString fieldName = QString::fromUtf8(name);
            const int column = table.fieldIndex(fieldName);
            if (column < 0) {
                // The table is asked first, so a field called min can be used without quotes; the
                // hint about brackets appears only when there is no such field.
                if (token.kind == Token::Kind::Name && functionNamed(name))
                    reader.fail(token.offset,
                                "the function " + name + " needs its values in brackets after it");
                reader.failMissing(token.offset, name);
            }
            if (table.columns[size_t(column)].isText())
                reader.fail(token.offset, printable(name) +
                                              " is a text field; a computed field uses number "
                                              "fields");
            // The size is read before the insertion, so variables are numbered by first use and a
            // repeated field keeps its own: a + b * a becomes v0 + v1 * v0.
            auto [it, fresh] = variableOf.try_emplace(column, variableOf.size());
            put(token, variableName(it->second));
        };
        if (tokens.front().kind == Token::Kind::End)
            reader.fail(0, "the expression is empty");
        for (size_t i = 0; i < tokens.size(); ++i) {
            const Token& t = tokens[i];
            // The last token is End, so looking past it gives End again instead of running off the
            // list.
            const Token& after = tokens[std::min(i + 1, tokens.size() - 1)];
            switch (t.kind) {
                case Token::Kind::End:
                    endOffset = t.offset;
                    if (!open.empty())
                        reader.fail(open.back().offset, "the bracket opened here is not closed");
                    break;
                case Token::Kind::Number:
                    if (!std::isfinite(t.number))
                        reader.fail(t.offset, "the number is too large");
                    put(t, numberText(t.number));
                    break;
                case Token::Kind::QuotedName:
                    field(t, t.text);
                    break;
                case Token::Kind::Name:
                    if (isSymbol(after, "(")) {
                        const FunctionInfo* f = functionNamed(t.text);
                        if (!f)
                            reader.fail(t.offset, "there is no function " + printable(t.text) +
                                                      " (a field is not followed by a bracket)");
                        // muParser knows a function only with its bracket right after it.
                        put(t, std::string(f->name) + "(");
                        // Pushed after put, so the name counts as content of the bracket around it
                        // and not of its own. The '(' token is then skipped, because put has
                        // already written it.
                        open.push_back({f, after.offset});
                        ++i;
                    } else if (isWord(t, "AND")) {
                        put(t, "#and");
                    } else if (isWord(t, "OR")) {
                        put(t, "#or");
                    } else if (isWord(t, "TRUE")) {
                        put(t, "1");
                    } else if (isWord(t, "FALSE")) {
                        put(t, "0");
                    } else if (isWord(t, "NULL")) {
                        put(t, kNullConstant);
                    } else if (isWord(t, "NOT")) {
                        reader.fail(t.offset, "NOT takes its condition in brackets: NOT(...)");
                    } else {
                        // Tested before the table is asked, so an unquoted name such as ORDER is
                        // refused even where a field is called that.
                        for (const char* word :
                             {"BETWEEN", "IN", "LIKE", "IS", "ORDER", "BY", "ASC", "DESC"}) {
                            if (isWord(t, word))
                                reader.fail(t.offset,
                                            t.text +
                                                " has no meaning in a computed field (a field "
                                                "of that name is written in double quotes)");
                        }
                        field(t, t.text);
                    }
                    break;
                case Token::Kind::Symbol:
                    if (t.text == "(") {
                        put(t, "(");
                        open.push_back({nullptr, t.offset});
                    } else if (t.text == ")") {
                        if (open.empty())
                            reader.fail(t.offset, "this ')' closes no bracket");
                        // Popped before the ')' is written, so that put marks the surrounding
                        // bracket as filled and not this one.
                        const Bracket closed = open.back();
                        open.pop_back();
                        if (closed.function) {
                            // round(x, 1, 2) has two commas, so three values against a most of 2,
                            // and fails with "round takes 1 or 2 values, not 3". An empty bracket
                            // has no comma either, so it is told apart and counts 0.
                            const int values = closed.empty ? 0 : closed.commas + 1;
                            const FunctionInfo& f = *closed.function;
                            if (values < f.fewest || (f.most >= 0 && values > f.most)) {
                                const std::string wanted =
                                    f.most < 0           ? "at least " + std::to_string(f.fewest)
                                    : f.fewest == f.most ? std::to_string(f.fewest)
                                                         : std::to_string(f.fewest) + " or " +
                                                               std::to_string(f.most);
                                reader.fail(
                                    closed.offset,
                                    std::string(f.name) + " takes " + wanted +
                                        (f.most == 1 || (f.most < 0 && f.fewest == 1) ? " value"
                                                                                      : " values") +
                                        ", not " + std::to_string(values));
                            }
                        } else if (closed.empty) {
                            reader.fail(closed.offset, "the brackets opened here are empty");
                        }
                        put(t, ")");
                    } else if (t.text == ",") {
                        // The innermost bracket must belong to a function: in max((a, b), c) the
                        // first comma sits in a plain bracket and is refused.
                        if (open.empty() || !open.back().function)
                            reader.fail(t.offset,
                                        "a comma belongs between the values of a function");
                        // Finds only a missing first value, as in max(, 1). A gap between two
                        // commas is left for muParser to report.
                        if (open.back().empty)
                            reader.fail(t.offset, "a value is missing before this comma");
                        ++open.back().commas;
                        put(t, ",");
                    } else {
                        put(t, operatorFor(t.text));
                    }
                    break;
            }
        }
        // Turns the map round: if column 7 was the first field used, it is variable 0 and
        // columns[0] becomes 7.
        columns.resize(variableOf.size());
        for (const auto& [column, k] : variableOf)
            columns[k] = column;
    }

    // muParser's complaint, told in the user's terms at the place in the user's text.
    [[noreturn]] void explain(const Reader& reader, const mu::ParserError& error) const {
        // muParser gives a negative position when it knows no place; that is taken as the start.
        const size_t at = size_t(std::max(0, error.GetPos()));
        const Piece* piece = nullptr;
        // Pieces ascend, so the last one starting at or before the position holds it. For a + b
        // they start at 0, 3 and 5, and position 4 belongs to the plus.
        for (const Piece& p : pieces) {
            if (p.rewrittenOffset <= at)
                piece = &p;
        }
        const size_t offset = piece ? piece->offset : 0;
        const std::string what = piece ? "'" + printable(piece->original) + "'" : "this";
        // No case needs a break, because fail does not return.
        switch (error.GetCode()) {
            case mu::ecUNEXPECTED_EOF:
                reader.fail(endOffset, "the expression ends where a value is still needed");
            case mu::ecUNEXPECTED_ARG_SEP:
                reader.fail(offset, "a comma is not expected here");
            case mu::ecMISSING_PARENS:
                reader.fail(offset, "a bracket is not closed");
            case mu::ecEXPRESSION_TOO_LONG:
                reader.fail(0, "the expression is too long");
            case mu::ecUNEXPECTED_OPERATOR:
                reader.fail(offset, what + " needs a value before it");
            case mu::ecUNEXPECTED_VAL:
            case mu::ecUNEXPECTED_VAR:
            case mu::ecUNEXPECTED_FUN:
            case mu::ecUNEXPECTED_PARENS:
            case mu::ecUNEXPECTED_ARG:
                reader.fail(offset, what +
                                        " is not expected here (an operator is missing "
                                        "before it?)");
            default:
                reader.fail(offset, what + " is not understood here");
        }
    }
};

ComputedExpression::ComputedExpression(const QString& text, const AttributeTable& table)
    : m_impl(std::make_unique<Impl>()) {
    Reader reader(text.toStdString());
    const std::vector<Token> tokens = reader.tokens();
    m_impl->rewrite(reader, tokens, table);
    // muParser reads the rewritten text once here, so that every error shows before any
    // column is touched.
    try {
        mu::Parser parser;
        defineLanguage(parser);
        // The value does not matter: the trial needs an address for each variable, and the
        // functions above answer a bad operand with NaN, not with an exception.
        std::vector<double> one(m_impl->columns.size() + 1, 1.0);
        for (size_t k = 0; k < m_impl->columns.size(); ++k)
            parser.DefineVar(Impl::variableName(k), &one[k]);
        parser.SetExpr(m_impl->rewritten);
        // muParser parses at the first Eval and not in SetExpr, so this call is what brings syntax
        // errors out.
        parser.Eval();
        int results = 0;
        parser.Eval(results);
        if (results != 1)
            reader.fail(0, "the expression gives more than one value");
    } catch (const mu::ParserError& error) {
        // Only muParser's own errors need translating; those raised through the reader already
        // speak of the user's text.
        m_impl->explain(reader, error);
    }
}

// Defined here, where Impl is a complete type, as unique_ptr needs in order to destroy it.
ComputedExpression::~ComputedExpression() = default;
// A moved-from expression has no Impl left and may only be destroyed or assigned to.
ComputedExpression::ComputedExpression(ComputedExpression&&) noexcept = default;
ComputedExpression& ComputedExpression::operator=(ComputedExpression&&) noexcept = default;

// Column numbers of the table the expression was built for, in order of first use and without
// repeats. Evaluation therefore needs a table with the same columns at the same places; columns
// added at the end do no harm.
const std::vector<int>& ComputedExpression::columns() const {
    return m_impl->columns;
}

std::vector<double> ComputedExpression::evaluate(const AttributeTable& table) const {
    const size_t rows = table.rowCount;
    std::vector<double> out;
    if (rows == 0)
        return out;
    // A new column of a million rows is megabytes the kernel hands out page by page: in huge
    // pages that is a few faults, not thousands.
    out.reserve(rows);
    // Its place between reserve and resize matters: the advice has to be given before resize
    // writes zeros into the memory and so brings its pages in.
    adviseHugePages(out.data(), rows * sizeof(double));
    out.resize(rows);
    // One stretch of rows per core, each with a parser of its own. muParser would share a
    // column between cores itself, but its threads wait for each other by spinning, which on
    // a busy machine costs more than the arithmetic.
    inParts(rows, partsFor(rows), [&](size_t, size_t from, size_t to) {
        // The stretches do not overlap, so the threads write their results into out without a
        // lock.
        m_impl->evaluateRows(table, from, to, out.data());
    });
    return out;
}

Column ComputedExpression::column(const QString& name, const AttributeTable& table) const {
    std::vector<double> values = evaluate(table);
    // Stays empty while nothing is missing and is filled in from the first NaN on: values 1, NaN,
    // 3 give the mask 0, 1, 0.
    std::vector<uint8_t> nulls;
    for (size_t r = 0; r < values.size(); ++r) {
        if (std::isnan(values[r])) {
            if (nulls.empty())
                nulls.resize(values.size(), 0);
            nulls[r] = 1;
        }
    }
    Column column(name, TypeDouble);
    column.setNumbers(std::move(values), std::move(nulls));
    return column;
}

// Returns the reason a name is refused, or an empty string when it may be used. Trimming serves
// only the test for a blank name; the name itself keeps its spaces.
QString computedFieldNameProblem(const QString& name, const AttributeTable& table) {
    if (name.trimmed().isEmpty())
        return QStringLiteral("A computed field needs a name.");
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("A field name cannot hold control characters.");
    }
    // Record sets answer to this name with the geometry, whatever its case, so a column called
    // that would clash with it.
    if (name.compare(QLatin1String("Shape"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Shape is the name of the geometry.");
    if (const int taken = table.fieldIndex(name); taken >= 0)
        return QStringLiteral("There is a field %1 already.")
            .arg(table.columns[size_t(taken)].name());
    return QString();
}

// ---- Tables with computed fields -------------------------------------------------------------

namespace {

// One finished result: the base, the whole list of fields asked for, the ones left out with their
// reasons, and the table made. Both tables are held weakly, so the cache keeps neither alive.
struct CachedTable {
    std::weak_ptr<const AttributeTable> base;
    std::vector<ComputedField> fields;
    std::vector<DroppedComputedField> dropped;
    std::weak_ptr<const AttributeTable> table;
};

// Guards the cache during lookup and insertion but not while columns are computed, so a long
// evaluation blocks nobody. Two threads asking for the same new table at once may each make their
// own.
std::mutex cacheMutex;
std::vector<CachedTable> cache;

// The size test goes first, because std::equal reads as many elements of whole as part has.
bool startsWith(const std::vector<ComputedField>& whole, const std::vector<ComputedField>& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

std::shared_ptr<const AttributeTable> withComputedFields(
    const std::shared_ptr<const AttributeTable>& base, const std::vector<ComputedField>& fields,
    std::vector<DroppedComputedField>* dropped) {
    if (dropped)
        dropped->clear();
    // With nothing to add, or nothing to add to, the caller gets the base itself and no copy.
    if (fields.empty() || !base)
        return base;
    // A table made for the same base and fields, or for the first of them, that somebody holds.
    std::shared_ptr<const AttributeTable> start;
    size_t done = 0;
    std::vector<DroppedComputedField> droppedSoFar;
    {
        const std::lock_guard lock(cacheMutex);
        std::erase_if(cache, [](const CachedTable& c) { return c.table.expired(); });
        for (const CachedTable& c : cache) {
            // The last test keeps the longest match: with a and a, b cached, a request for a, b, c
            // starts from the second entry with done = 2 and computes c alone. The base must be
            // the very same table, not an equal one.
            if (c.base.lock() != base || !startsWith(fields, c.fields) || c.fields.size() <= done)
                continue;
            // The table can expire after the sweep above, since its holders do not take this
            // mutex, so the pointer is tested again.
            if (auto table = c.table.lock()) {
                start = std::move(table);
                done = c.fields.size();
                droppedSoFar = c.dropped;
            }
        }
    }
    if (start && done == fields.size()) {
        if (dropped)
            *dropped = droppedSoFar;
        return start;
    }
    // A copy is extended, because a table already handed out is shared as const and must not gain
    // columns under its readers.
    auto table = std::make_shared<AttributeTable>(start ? *start : *base);
    std::vector<QString> gone;  // fields left out, which later ones cannot read either
    // Fields left out in the cached run are carried over, so that a new field reading one of them
    // gets the right reason.
    for (const DroppedComputedField& d : droppedSoFar)
        gone.push_back(d.field.name);
    for (size_t i = done; i < fields.size(); ++i) {
        const ComputedField& field = fields[i];
        // Checked against the table as grown so far, so a field is also refused when an earlier
        // computed one has its name.
        QString reason = computedFieldNameProblem(field.name, *table);
        if (!reason.isEmpty())
            reason = QStringLiteral("its name is taken: ") + reason;
        if (reason.isEmpty()) {
            try {
                // Built on the grown table, so an expression may read computed fields before it in
                // the list but not those after it.
                const ComputedExpression expression(field.expression, *table);
                table->columns.push_back(expression.column(field.name, *table));
            } catch (const MissingFieldError& error) {
                // If a was left out, b = a * 2 is reported as using a computed field that is left
                // out too, not as using an unknown one.
                const bool computed = std::any_of(gone.begin(), gone.end(), [&](const QString& n) {
                    return n.compare(error.field, Qt::CaseInsensitive) == 0;
                });
                reason = computed
                             ? QStringLiteral(
                                   "it uses the computed field %1, which is left "
                                   "out too")
                                   .arg(error.field)
                             : QStringLiteral("it uses %1, which is not there").arg(error.field);
            } catch (const ExpressionError& error) {
                reason = QString::fromStdString(error.what());
            }
        }
        if (!reason.isEmpty()) {
            // A failing field is left out with its reason and the loop goes on, so one bad
            // expression does not cost the others their columns.
            droppedSoFar.push_back({field, reason});
            gone.push_back(field.name);
        }
    }
    if (dropped)
        *dropped = droppedSoFar;
    std::shared_ptr<const AttributeTable> result = std::move(table);
    const std::lock_guard lock(cacheMutex);
    // The key is the whole request, including the fields left out, so a later hit gives the same
    // reasons without trying them again.
    cache.push_back({base, fields, droppedSoFar, result});
    return result;
}

}  // namespace mapcomponent
