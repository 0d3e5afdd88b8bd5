/*
 * Turns the text of a filter expression into a tree of conditions plus an optional sort order, and
 * throws ExpressionError with a character position when the text is wrong. The text is first cut
 * into a complete token list; a recursive-descent parser then walks that list with one shared
 * index, looking one token ahead. Fields are looked up in the attribute table during parsing, so
 * the tree holds column numbers and literals already converted for those columns. Conditions on
 * constants are mostly decided on the spot and folded away, and NOT is pushed into the nodes.
 * Last, when the tree no longer changes, each node gets a text key that is equal for equivalent
 * conditions written in a different order.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "ExpressionEval.h"
#include "ExpressionTree.h"
#include "NameLexing.h"

namespace mapcomponent::expr {

namespace {

// A default-built token is the End token that closes the list. The number is filled in for Number
// alone, and both ways of quoting a name give QuotedName, which the keyword test does not accept.
struct Token {
    enum class Kind { End, Number, Text, Name, QuotedName, Symbol } kind = Kind::End;
    std::string text;  // the symbol, the name, the string's content or the number's spelling
    double number = 0;
    size_t offset = 0;  // byte offset in the UTF-8 text
};

using lex::isNameChar;
using lex::isNameStart;
using lex::printable;

// Keeps a reference to the text, so the string must outlive the lexer. It stays in use after the
// tokens are made, because the parser asks it to turn byte offsets into positions for its error
// messages.
class Lexer {
public:
    explicit Lexer(const std::string& text) : m_text(text) {}

    // Reads from m_at to the end of the text, so it is meant to be called once per lexer. The list
    // ends with an End token even for an empty text; the parser relies on that to look at the
    // current token without a bounds check.
    std::vector<Token> tokens() {
        std::vector<Token> out;
        for (;;) {
            skipBlanks();
            Token token;
            // Only the End and plain-name branches keep this offset. The others replace the whole
            // token and take the offset from m_at themselves, before they move it.
            token.offset = m_at;
            if (m_at >= m_text.size()) {
                out.push_back(token);
                return out;
            }
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            // A point starts a number only when a digit follows, so ".5" is read here while a lone
            // "." goes on to the symbol branch.
            if (std::isdigit(c) || (c == '.' && m_at + 1 < m_text.size() &&
                                    std::isdigit(static_cast<unsigned char>(m_text[m_at + 1])))) {
                token = number();
            } else if (c == '\'') {
                token = quoted('\'', Token::Kind::Text, "text");
            } else if (c == '"') {
                token = quoted('"', Token::Kind::QuotedName, "field name");
            } else if (c == '[') {
                token = quoted(']', Token::Kind::QuotedName, "field name");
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

    [[noreturn]] void error(size_t offset, const std::string& what) const;
    // Positions count characters from 1, as a user reads the text.
    size_t positionOf(size_t offset) const;

private:
    void skipBlanks() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
    }

    // Digits and points are taken greedily and from_chars judges the result: for "1.2.3" it stops
    // at the second point, short of the end found here, and the whole text is refused. A sign is
    // not part of the number; it comes as a symbol of its own and is applied in literal().
    Token number() {
        Token token{Token::Kind::Number, {}, 0, m_at};
        size_t end = m_at;
        while (end < m_text.size() &&
               (std::isdigit(static_cast<unsigned char>(m_text[end])) || m_text[end] == '.'))
            ++end;
        // The exponent is taken only if a digit follows the e and its optional sign. Otherwise the
        // number ends before the e, and the check below for a name character right after the
        // number deals with what remains.
        if (end < m_text.size() && (m_text[end] == 'e' || m_text[end] == 'E')) {
            size_t exp = end + 1;
            if (exp < m_text.size() && (m_text[exp] == '+' || m_text[exp] == '-'))
                ++exp;
            if (exp < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[exp]))) {
                end = exp;
                while (end < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[end])))
                    ++end;
            }
        }
        auto [stop, ec] = std::from_chars(m_text.data() + m_at, m_text.data() + end, token.number);
        // On overflow or underflow from_chars leaves the value untouched but still reports where
        // the number ends. So the value is set here and the error cleared, while the check of the
        // end position below still applies.
        if (ec == std::errc::result_out_of_range) {
            // Beyond the doubles: as a double rounds, a huge number is infinite, a tiny one 0.
            // The 15 digits of a bound just below the largest double round up to such a text.
            token.number = decimalExponent(m_text.substr(m_at, end - m_at)) > 0
                               ? std::numeric_limits<double>::infinity()
                               : 0.0;
            ec = std::errc();
        }
        if (ec != std::errc() || stop != m_text.data() + end ||
            (end < m_text.size() && isNameChar(static_cast<unsigned char>(m_text[end]))))
            error(m_at, "a number is written wrongly");
        token.text = m_text.substr(m_at, end - m_at);
        m_at = end;
        return token;
    }

    // Roughly where the number's first significant digit stands: > 0 for a number of at
    // least 1, <= 0 below it.
    static long decimalExponent(std::string_view text) {
        // For "1e400" the exponent is 400 and one digit stands before the point, giving 401, so
        // the caller takes infinity. For "0.001e-400" the first significant digit is at index 4
        // and the point at 1, giving -400 - 3 + 1 = -402, so the caller takes 0.
        const size_t e = text.find_first_of("eE");
        long exponent = 0;
        if (e != std::string_view::npos) {
            std::string_view digits = text.substr(e + 1);
            const bool negative = !digits.empty() && digits.front() == '-';
            if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
                digits.remove_prefix(1);
            // The cap keeps an exponent of any length from overflowing the long, and is still far
            // beyond the range of doubles.
            for (char c : digits)
                exponent = std::min(exponent * 10 + (c - '0'), 1000000L);
            exponent = negative ? -exponent : exponent;
            text = text.substr(0, e);
        }
        const size_t point = std::min(text.find('.'), text.size());
        // Skips leading zeros and the point together. When nothing else is left the number is zero
        // whatever its exponent, so it must count as tiny and not as huge.
        const size_t first = text.find_first_not_of("0.");
        if (first == std::string_view::npos)
            return -1000000L;
        return exponent + (first < point ? long(point - first) : -long(first - point) + 1);
    }

    // The offset is saved before reading, so a missing closing quote is reported where the quote
    // opens and not at the end of the text.
    Token quoted(char close, Token::Kind kind, const char* what) {
        Token token{kind, {}, 0, m_at};
        if (!lex::readQuoted(m_text, m_at, token.text))
            error(token.offset,
                  std::string("the ") + what + " that starts here has no closing " + close);
        return token;
    }

    Token symbol() {
        Token token{Token::Kind::Symbol, {}, 0, m_at};
        token.text = lex::readSymbol(m_text, m_at, "=<>(),-+");
        if (token.text.empty())
            error(m_at, "the character '" + printable(lex::characterAt(m_text, m_at)) +
                            "' is not understood");
        return token;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

// Skips UTF-8 continuation bytes, those of the form 10xxxxxx. In "é=1" the sign "=" is at byte
// offset 2, but only the first byte of "é" counts, so its position is 2.
size_t Lexer::positionOf(size_t offset) const {
    size_t position = 1;
    for (size_t i = 0; i < offset && i < m_text.size(); ++i) {
        if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80)
            ++position;
    }
    return position;
}

void Lexer::error(size_t offset, const std::string& what) const {
    throw ExpressionError("Syntax error at position " + std::to_string(positionOf(offset)) + ": " +
                          what + ".");
}

// Only unquoted names can be keywords, so a field called Order can still be written as [Order] or
// "Order". Case does not matter.
bool isKeyword(const Token& t, const char* word) {
    return t.kind == Token::Kind::Name &&
           QString::fromUtf8(t.text).compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isSymbol(const Token& t, const char* symbol) {
    return t.kind == Token::Kind::Symbol && t.text == symbol;
}

// These words cannot be field names unless quoted. The parser and quotedFieldName both read this
// list, so a word added here is also quoted when names are written out.
const char* const kReservedWords[] = {"AND",  "OR",    "NOT", "BETWEEN", "IN",   "LIKE", "IS",
                                      "NULL", "ORDER", "BY",  "ASC",     "DESC", "TRUE", "FALSE"};

bool isReserved(const Token& t) {
    for (const char* word : kReservedWords) {
        if (isKeyword(t, word))
            return true;
    }
    return false;
}

// The operator that keeps the meaning when the two sides change places: 5 < A becomes A > 5. Equal
// and NotEqual are symmetric and stay as they are. This is not negation, for which see negatedOp.
CompareOp mirrored(CompareOp op) {
    switch (op) {
        case CompareOp::Less:
            return CompareOp::Greater;
        case CompareOp::LessEqual:
            return CompareOp::GreaterEqual;
        case CompareOp::Greater:
            return CompareOp::Less;
        case CompareOp::GreaterEqual:
            return CompareOp::LessEqual;
        default:
            return op;
    }
}

// The operator that passes exactly the orders the given one refuses, so NOT A < 5 becomes A >= 5.
// The default branch stands for GreaterEqual; a new operator would need its own case.
CompareOp negatedOp(CompareOp op) {
    switch (op) {
        case CompareOp::Equal:
            return CompareOp::NotEqual;
        case CompareOp::NotEqual:
            return CompareOp::Equal;
        case CompareOp::Less:
            return CompareOp::GreaterEqual;
        case CompareOp::LessEqual:
            return CompareOp::Greater;
        case CompareOp::Greater:
            return CompareOp::LessEqual;
        default:
            return CompareOp::Less;
    }
}

NodePtr constant(bool value) {
    auto node = std::make_unique<Node>(Node::Kind::Constant);
    node->value = value;
    return node;
}

// NOT pushed down: De Morgan for AND and OR, the opposite operator for a comparison, the
// negated form of the others. Null operands stay false either way.
void negate(Node& node) {
    // Changes the tree in place: NOT (A = 1 AND B < 2) becomes A <> 1 OR B >= 2. A comparison
    // changes its operator and leaves the negated flag alone, which is why its key does not look
    // at the flag. The leaves in the default branch toggle the flag, so two negations cancel out.
    switch (node.kind) {
        case Node::Kind::Constant:
            node.value = !node.value;
            return;
        case Node::Kind::And:
        case Node::Kind::Or:
            node.kind = node.kind == Node::Kind::And ? Node::Kind::Or : Node::Kind::And;
            for (auto& child : node.children)
                negate(*child);
            return;
        case Node::Kind::Compare:
            node.op = negatedOp(node.op);
            return;
        default:
            node.negated = !node.negated;
    }
}

// Reads year, month and day in that order with the same separator twice, such as 2024-03-05 or
// 2024/3/5; 2024-03/05 is refused. The result is a day count, and a NaN from daysSinceEpoch means
// there is no such date.
std::optional<double> textAsDate(std::string_view text) {
    int y = 0, m = 0, d = 0;
    char s1 = 0, s2 = 0;
    // sscanf needs a terminating zero, which a string_view does not promise.
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d%c%2d%c%2d", &y, &s1, &m, &s2, &d) != 5 || s1 != s2 ||
        (s1 != '-' && s1 != '/'))
        return std::nullopt;
    const double days = daysSinceEpoch(y, m, d);
    if (std::isnan(days))
        return std::nullopt;
    return days;
}

// One method per grammar level, from loosest to tightest: OR, AND, NOT, then a single condition
// and its operands. Each method starts at the current token and leaves m_at on the first token it
// did not use. A parser serves one text, and the table must outlive it.
class Parser {
public:
    Parser(const std::string& text, const AttributeTable& table)
        : m_lexer(text), m_tokens(m_lexer.tokens()), m_table(table) {}

    Parsed parse() {
        Parsed parsed;
        // An empty text, or one with nothing but a sort order, filters nothing, so its root is the
        // constant TRUE.
        if (isKeyword(peek(), "ORDER") || peek().kind == Token::Kind::End) {
            parsed.root = constant(true);
        } else {
            parsed.root = orExpr();
        }
        if (isKeyword(peek(), "ORDER"))
            parsed.order = orderBy();
        // The grammar methods simply stop at a token they cannot use. This check turns such
        // leftovers into an error, for example the second field in "A = 1 B = 2".
        if (peek().kind != Token::Kind::End)
            expected("AND, OR, ORDER BY or the end of the expression");
        return parsed;
    }

private:
    const Token& peek() const { return m_tokens[m_at]; }
    // Stays on the End token once it is reached, so m_at never leaves the list. The references
    // handed out remain valid after further calls, because the token list is not changed during
    // parsing.
    const Token& next() { return m_tokens[m_at < m_tokens.size() - 1 ? m_at++ : m_at]; }

    [[noreturn]] void expected(const std::string& what) const {
        const Token& t = peek();
        std::string found;
        switch (t.kind) {
            case Token::Kind::End:
                found = "the end of the expression";
                break;
            case Token::Kind::Text:
                found = "'" + printable(t.text) + "'";
                break;
            case Token::Kind::QuotedName:
                found = "[" + printable(t.text) + "]";
                break;
            default:
                found = "'" + printable(t.text) + "'";
        }
        m_lexer.error(t.offset, "expected " + what + " but found " + found);
    }

    void expectSymbol(const char* symbol, const char* what) {
        if (!isSymbol(peek(), symbol))
            expected(what);
        next();
    }

    // OR is the outer level and takes whole AND chains as its terms, so A = 1 OR B = 2 AND C = 3
    // means A = 1 OR (B = 2 AND C = 3).
    NodePtr orExpr() {
        return chain(Node::Kind::Or, "OR", [this] { return andExpr(); });
    }
    NodePtr andExpr() {
        return chain(Node::Kind::And, "AND", [this] { return notExpr(); });
    }

    // Gathers all terms of one level into a single flat node in a loop, so a long list of ANDs or
    // ORs does not deepen the tree or the stack. A lone term is returned without a wrapper.
    template <typename Fn>
    NodePtr chain(Node::Kind kind, const char* word, Fn&& operand) {
        NodePtr first = operand();
        if (!isKeyword(peek(), word))
            return first;
        auto node = std::make_unique<Node>(kind);
        node->children.push_back(std::move(first));
        while (isKeyword(peek(), word)) {
            next();
            node->children.push_back(operand());
        }
        return folded(std::move(node));
    }

    // Constants decide or drop out of AND and OR; a single remaining term stands alone.
    static NodePtr folded(NodePtr node) {
        // In an AND a FALSE decides the result and a TRUE drops out; in an OR it is the other way
        // round. If every term dropped out, the AND is TRUE and the OR is FALSE. This runs after
        // all terms are parsed, so a syntax error in a term that no longer matters is still
        // reported.
        const bool isAnd = node->kind == Node::Kind::And;
        std::vector<NodePtr> kept;
        for (auto& child : node->children) {
            if (child->kind == Node::Kind::Constant) {
                if (child->value != isAnd)
                    return constant(!isAnd);
                continue;
            }
            kept.push_back(std::move(child));
        }
        if (kept.empty())
            return constant(isAnd);
        if (kept.size() == 1)
            return std::move(kept.front());
        node->children = std::move(kept);
        return node;
    }

    // A run of NOTs is counted, not recursed into: a million of them must not use the stack.
    NodePtr notExpr() {
        // Only an odd number of NOTs has an effect. They apply to the one condition that follows,
        // so NOT A = 1 AND B = 2 means A <> 1 AND B = 2.
        bool negated = false;
        while (isKeyword(peek(), "NOT")) {
            next();
            negated = !negated;
        }
        NodePtr node = condition();
        if (negated)
            negate(*node);
        return node;
    }

    NodePtr condition() {
        // Brackets group conditions, not values, since operand() does not accept them. The depth
        // goes down again after the closing bracket, so the limit is on nesting and not on the
        // number of brackets.
        if (isSymbol(peek(), "(")) {
            // Each level of brackets costs stack here and in every walk of the tree.
            if (++m_depth > kMaxBracketDepth)
                m_lexer.error(peek().offset, "brackets are nested more than " +
                                                 std::to_string(kMaxBracketDepth) + " levels deep");
            next();
            NodePtr inner = orExpr();
            expectSymbol(")", "')'");
            --m_depth;
            // After a closing bracket a symbol such as "=" cannot continue the condition. In "(A)
            // = 1" the message from here says what is allowed after the bracket, which helps more
            // than the general one from parse().
            if (peek().kind == Token::Kind::Symbol && !isSymbol(peek(), ")") &&
                !isSymbol(peek(), ","))
                expected("AND, OR or ')' after a condition in brackets");
            return inner;
        }
        // Kept for truth(), which finds out that the operand cannot stand alone only after it has
        // been consumed.
        const size_t at = peek().offset;
        Operand left = operand();
        const Token& t = peek();
        if (t.kind == Token::Kind::Symbol && compareOp(t))
            return comparison(std::move(left));
        bool negated = false;
        // The reference t still points at NOT after next(), so the tests below must call peek()
        // again. The NOT of IS NOT NULL comes after IS and is handled in isNull().
        if (isKeyword(t, "NOT")) {
            next();
            negated = true;
            if (!isKeyword(peek(), "BETWEEN") && !isKeyword(peek(), "IN") &&
                !isKeyword(peek(), "LIKE"))
                expected("BETWEEN, IN or LIKE after NOT");
        }
        NodePtr node;
        if (isKeyword(peek(), "BETWEEN")) {
            node = between(std::move(left));
        } else if (isKeyword(peek(), "IN")) {
            node = inList(std::move(left));
        } else if (isKeyword(peek(), "LIKE")) {
            node = like(std::move(left));
        } else if (isKeyword(peek(), "IS")) {
            node = isNull(std::move(left));
        } else {
            // No operator follows, so the operand itself is the condition. The token that ended it
            // is left for the callers to accept or refuse.
            node = truth(std::move(left), at);
        }
        if (negated)
            negate(*node);
        return node;
    }

    // An empty result means the symbol is not a comparison, such as the ")" after a field standing
    // alone as a condition; condition() then tries the other forms.
    std::optional<CompareOp> compareOp(const Token& t) const {
        if (t.text == "=" || t.text == "==")
            return CompareOp::Equal;
        if (t.text == "<>" || t.text == "!=")
            return CompareOp::NotEqual;
        if (t.text == "<")
            return CompareOp::Less;
        if (t.text == "<=")
            return CompareOp::LessEqual;
        if (t.text == ">")
            return CompareOp::Greater;
        if (t.text == ">=")
            return CompareOp::GreaterEqual;
        return std::nullopt;
    }

    NodePtr comparison(Operand left) {
        // Needs a comparison operator as the current token; condition() has checked that, and the
        // result is dereferenced without a test.
        CompareOp op = *compareOp(next());
        const size_t rightAt = peek().offset;
        Operand right = operand();
        // Fields go left, so that "30000 >= INCOME" and "INCOME <= 30000" are one memo entry.
        if (right.kind == Operand::Kind::Field && left.kind != Operand::Kind::Field) {
            std::swap(left, right);
            op = mirrored(op);
        }
        // Must come after the swap, because coerce converts only a text whose partner, given
        // first, is a field. If there is still no field on the left, neither side is one and the
        // result is a constant.
        coerce(left, right, rightAt);
        if (left.kind != Operand::Kind::Field)
            return constant(compareConstants(left, op, right));
        auto node = std::make_unique<Node>(Node::Kind::Compare);
        node->op = op;
        node->a = std::move(left);
        node->b = std::move(right);
        return node;
    }

    // Consumes its own AND between the bounds, so the AND level does not take it for the start of
    // a new term: A BETWEEN 1 AND 5 AND B = 2 has two terms. Both bounds are parsed before either
    // is converted, hence the two saved offsets.
    NodePtr between(Operand value) {
        next();
        const size_t lowAt = peek().offset;
        Operand low = operand();
        if (!isKeyword(peek(), "AND"))
            expected("AND between the two bounds of BETWEEN");
        next();
        const size_t highAt = peek().offset;
        Operand high = operand();
        coerce(value, low, lowAt);
        coerce(value, high, highAt);
        if (value.kind != Operand::Kind::Field) {
            return constant(compareConstants(value, CompareOp::GreaterEqual, low) &&
                            compareConstants(value, CompareOp::LessEqual, high));
        }
        auto node = std::make_unique<Node>(Node::Kind::Between);
        node->a = std::move(value);
        node->b = std::move(low);
        node->c = std::move(high);
        return node;
    }

    NodePtr inList(Operand value) {
        next();
        expectSymbol("(", "'(' after IN");
        auto node = std::make_unique<Node>(Node::Kind::In);
        // An empty list is allowed: a filter of no ticked values passes nothing.
        for (bool more = !isSymbol(peek(), ")"); more;) {
            const size_t at = peek().offset;
            Operand item = literal();
            coerce(value, item, at);
            node->list.push_back(std::move(item));
            more = !isSymbol(peek(), ")");
            if (more)
                expectSymbol(",", "',' or ')' in the list of IN");
        }
        next();
        if (value.kind != Operand::Kind::Field) {
            bool any = false;
            for (const Operand& item : node->list)
                any |= compareConstants(value, CompareOp::Equal, item);
            return constant(any);
        }
        node->a = std::move(value);
        return node;
    }

    // The pattern has to be a quoted text and is not converted, even for a number field. It is
    // read before the test for NULL so that a missing pattern is an error there too.
    NodePtr like(Operand value) {
        next();
        if (peek().kind != Token::Kind::Text)
            expected("a pattern in quotes after LIKE");
        auto node = std::make_unique<Node>(Node::Kind::Like);
        node->a = std::move(value);
        node->b.kind = Operand::Kind::Text;
        node->b.text = next().text;
        if (node->a.kind == Operand::Kind::Null)
            return constant(false);
        return node;
    }

    NodePtr isNull(Operand value) {
        next();
        bool negated = false;
        if (isKeyword(peek(), "NOT")) {
            next();
            negated = true;
        }
        if (!isKeyword(peek(), "NULL"))
            expected("NULL after IS");
        next();
        // A literal is decided now by comparing two flags: NULL IS NULL gives true != false, so
        // TRUE, and 5 IS NOT NULL gives false != true, also TRUE.
        if (value.kind != Operand::Kind::Field)
            return constant((value.kind == Operand::Kind::Null) != negated);
        auto node = std::make_unique<Node>(Node::Kind::IsNull);
        node->a = std::move(value);
        node->negated = negated;
        return node;
    }

    // A number is true unless it is 0, and NULL is false. Only number fields get past the checks
    // to become a node. The text case needs no break, since error() does not return.
    NodePtr truth(Operand value, size_t at) {
        switch (value.kind) {
            case Operand::Kind::Number:
                return constant(value.number != 0);
            case Operand::Kind::Null:
                return constant(false);
            case Operand::Kind::Text:
                m_lexer.error(at, "a text alone is not a condition; compare it with something");
            case Operand::Kind::Field:
                break;
        }
        if (m_table.columns[size_t(value.column)].isText())
            m_lexer.error(at, "the text field " +
                                  m_table.columns[size_t(value.column)].name().toStdString() +
                                  " alone is not a condition; compare it with something");
        auto node = std::make_unique<Node>(Node::Kind::Truth);
        node->a = std::move(value);
        return node;
    }

    // Literals compared with a number field become numbers (or dates) now, once, rather than
    // on every row.
    void coerce(const Operand& field, Operand& other, size_t otherAt) {
        if (field.kind != Operand::Kind::Field || other.kind != Operand::Kind::Text)
            return;
        const Column& column = m_table.columns[size_t(field.column)];
        if (column.isText())
            return;
        // A plain number is tried first for every type, so a date field also accepts a day count
        // in quotes. Only then do date fields try a date, and boolean fields the words true and
        // false in any case.
        std::optional<double> number = textAsNumber(other.text);
        if (!number && column.type() == TypeDate)
            number = textAsDate(other.text);
        if (!number && column.type() == TypeBoolean) {
            const QString word = QString::fromUtf8(other.text).trimmed();
            if (word.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                number = 1;
            if (word.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
                number = 0;
        }
        if (!number)
            m_lexer.error(otherAt, "the field " + column.name().toStdString() +
                                       " holds numbers, but '" + other.text + "' is not a number");
        // From here on the operand is the same as a literal written without quotes, so A = '5' and
        // A = 5 also end up with the same key.
        other.kind = Operand::Kind::Number;
        other.number = *number;
        other.text.clear();
    }

    // Two texts are compared by their bytes, with case. In a mixed pair the text is read as a
    // number, so '10' = 10 holds; if it cannot be read the result is false for every operator, <>
    // included. A NULL on either side also gives false.
    static bool compareConstants(const Operand& a, CompareOp op, const Operand& b) {
        if (a.kind == Operand::Kind::Null || b.kind == Operand::Kind::Null)
            return false;
        int order = 0;
        if (a.kind == Operand::Kind::Text && b.kind == Operand::Kind::Text) {
            order = a.text.compare(b.text);
        } else {
            const auto x = a.kind == Operand::Kind::Number ? std::optional<double>(a.number)
                                                           : textAsNumber(a.text);
            const auto y = b.kind == Operand::Kind::Number ? std::optional<double>(b.number)
                                                           : textAsNumber(b.text);
            if (!x || !y)
                return false;
            order = *x < *y ? -1 : (*x > *y ? 1 : 0);
        }
        return orderPasses(order, op);
    }

    // Accepts one sign, and only before a number. NULL returns the fresh operand unchanged, and
    // TRUE and FALSE become the numbers 1 and 0.
    Operand literal() {
        const Token& t = peek();
        Operand o;
        if (isSymbol(t, "-") || isSymbol(t, "+")) {
            const bool minus = isSymbol(t, "-");
            next();
            if (peek().kind != Token::Kind::Number)
                expected("a number after the sign");
            o.kind = Operand::Kind::Number;
            o.number = minus ? -next().number : next().number;
            return o;
        }
        if (t.kind == Token::Kind::Number) {
            o.kind = Operand::Kind::Number;
            o.number = next().number;
            return o;
        }
        if (t.kind == Token::Kind::Text) {
            o.kind = Operand::Kind::Text;
            o.text = next().text;
            return o;
        }
        if (isKeyword(t, "NULL")) {
            next();
            return o;
        }
        if (isKeyword(t, "TRUE") || isKeyword(t, "FALSE")) {
            o.kind = Operand::Kind::Number;
            o.number = isKeyword(next(), "TRUE") ? 1 : 0;
            return o;
        }
        expected("a number or a text in quotes");
    }

    Operand operand() {
        const Token& t = peek();
        if (t.kind == Token::Kind::QuotedName || (t.kind == Token::Kind::Name && !isReserved(t)))
            return field();
        if (isSymbol(t, "-") || isSymbol(t, "+") || t.kind == Token::Kind::Number ||
            t.kind == Token::Kind::Text || isKeyword(t, "NULL") || isKeyword(t, "TRUE") ||
            isKeyword(t, "FALSE"))
            return literal();
        expected("a field name, a number or a text in quotes");
    }

    // The caller has checked that the current token is a name that may stand for a field. An
    // unknown name gets its own message instead of the syntax error wording, since the text itself
    // is well formed.
    Operand field() {
        const Token& t = next();
        const QString name = QString::fromUtf8(t.text);
        const int column = m_table.fieldIndex(name);
        if (column < 0) {
            throw ExpressionError("Unknown field \"" + printable(t.text) + "\" at position " +
                                  std::to_string(m_lexer.positionOf(t.offset)) + ".");
        }
        Operand o;
        o.kind = Operand::Kind::Field;
        o.column = column;
        return o;
    }

    // Takes a single field. In ORDER BY A, B the comma is left over and parse() reports it.
    SortOrder orderBy() {
        next();
        if (!isKeyword(peek(), "BY"))
            expected("BY after ORDER");
        next();
        if (peek().kind != Token::Kind::QuotedName &&
            (peek().kind != Token::Kind::Name || isReserved(peek())))
            expected("a field name after ORDER BY");
        SortOrder order;
        order.column = field().column;
        if (isKeyword(peek(), "ASC")) {
            next();
        } else if (isKeyword(peek(), "DESC")) {
            next();
            order.descending = true;
        }
        return order;
    }

    static constexpr size_t kMaxBracketDepth = 200;
    // Must stay declared before m_tokens: members are initialised in declaration order, and the
    // token list is made by this lexer.
    Lexer m_lexer;
    std::vector<Token> m_tokens;
    size_t m_at = 0;
    size_t m_depth = 0;
    const AttributeTable& m_table;
};

// 17 significant digits are enough to tell any two different doubles apart, so different numbers
// never share a key; 0.1 becomes 0.10000000000000001. The longest such text has 24 characters and
// fits the buffer.
std::string numberKey(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// The forms cannot be confused: a field has a leading "#" and a text has quotes, with inner quotes
// doubled, so it's becomes 'it''s' and cannot end its key early. A field is named by column
// number, so keys are comparable only within one table.
std::string operandKey(const Operand& o) {
    switch (o.kind) {
        case Operand::Kind::Number:
            return numberKey(o.number);
        case Operand::Kind::Field:
            return "#" + std::to_string(o.column);
        case Operand::Kind::Null:
            return "NULL";
        default: {
            std::string key = "'";
            for (char c : o.text) {
                key.push_back(c);
                if (c == '\'')
                    key.push_back('\'');
            }
            return key + "'";
        }
    }
}

const char* opKey(CompareOp op) {
    // Indexed by the value of the operator, so the order here must match the order of the
    // CompareOp enumerators.
    static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
    return kOps[int(op)];
}

}  // namespace

void assignKeys(Node& node) {
    // Goes into the keys of the leaves that carry the negated flag. Without it a condition and its
    // opposite would have the same key.
    const std::string neg = node.negated ? "NOT " : "";
    switch (node.kind) {
        case Node::Kind::Constant:
            node.key = node.value ? "TRUE" : "FALSE";
            return;
        case Node::Kind::And:
        case Node::Kind::Or: {
            // The children need their keys first, because the sort compares them. With A as column
            // 0 and B as column 1, both A = 1 AND B = 2 and B = 2 AND A = 1 give
            // AND((#0=1),(#1=2)). The children themselves are reordered, not just their keys.
            node.key = node.kind == Node::Kind::And ? "AND(" : "OR(";
            for (auto& child : node.children)
                assignKeys(*child);
            // The order of the terms does not change the rows: one key for every order.
            std::sort(node.children.begin(), node.children.end(),
                      [](const NodePtr& a, const NodePtr& b) { return a->key < b->key; });
            for (size_t i = 0; i < node.children.size(); ++i)
                node.key += (i ? "," : "") + node.children[i]->key;
            node.key += ")";
            return;
        }
        case Node::Kind::Compare:
            node.key = "(" + operandKey(node.a) + opKey(node.op) + operandKey(node.b) + ")";
            return;
        case Node::Kind::Between:
            node.key = "(" + operandKey(node.a) + " " + neg + "BETWEEN " + operandKey(node.b) +
                       " AND " + operandKey(node.c) + ")";
            return;
        case Node::Kind::In:
            // The items keep the order in which they were written, so IN (1,2) and IN (2,1) have
            // different keys.
            node.key = "(" + operandKey(node.a) + " " + neg + "IN(";
            for (size_t i = 0; i < node.list.size(); ++i)
                node.key += (i ? "," : "") + operandKey(node.list[i]);
            node.key += "))";
            return;
        case Node::Kind::Like:
            node.key = "(" + operandKey(node.a) + " " + neg + "LIKE " + operandKey(node.b) + ")";
            return;
        case Node::Kind::IsNull:
            node.key = "(" + operandKey(node.a) + " IS " + neg + "NULL)";
            return;
        case Node::Kind::Truth:
            node.key = "(" + neg + "TRUTH " + operandKey(node.a) + ")";
            return;
    }
}

Parsed parse(const QString& text, const AttributeTable& table) {
    // Must be a named variable that lives through the parsing, since the lexer only refers to it.
    // Keys are assigned to the finished root, because folding and pushing NOT down still change
    // nodes during parsing.
    const std::string utf8 = text.toStdString();
    Parsed parsed = Parser(utf8, table).parse();
    assignKeys(*parsed.root);
    return parsed;
}

}  // namespace mapcomponent::expr

namespace mapcomponent {

// Gives a field name in the form an expression needs. A name that would be read as one plain,
// unreserved word is returned unchanged; all others, the empty name included, are put in double
// quotes with inner ones doubled. So ORDER becomes "ORDER" and a"b becomes "a""b".
QString quotedFieldName(const QString& name) {
    const QByteArray utf8 = name.toUtf8();
    bool plain = !utf8.isEmpty() && lex::isNameStart(static_cast<unsigned char>(utf8[0]));
    // Tests the UTF-8 bytes with the same character classes the lexer uses, so both agree on what
    // a plain name is.
    for (char c : utf8)
        plain = plain && lex::isNameChar(static_cast<unsigned char>(c));
    for (const char* word : expr::kReservedWords)
        plain = plain && name.compare(QLatin1String(word), Qt::CaseInsensitive) != 0;
    if (plain)
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

}  // namespace mapcomponent
