#pragma once
// How a field name is read in every expression the program understands, filters and computed
// fields alike: a plain name (a letter, underscore or any non-ASCII character, then those or
// digits), or any text in double quotes (a doubled quote standing for one) or in square
// brackets. One reading for both, so a name that works in one works in the other.
#include <cctype>
#include <string>
#include <string_view>

namespace mapcomponent::lex {

inline bool isNameStart(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
inline bool isNameChar(unsigned char c) {
    return isNameStart(c) || std::isdigit(c);
}

// Where the plain name that starts at `at` ends.
inline size_t plainNameEnd(const std::string& text, size_t at) {
    while (at < text.size() && isNameChar(static_cast<unsigned char>(text[at])))
        ++at;
    return at;
}

// Reads the quoted text whose opening character is at `at` (" ' or [) into `out` and moves
// `at` past its closing one; false, with `at` at the end, when it is never closed. In quotes a
// doubled quote stands for the quote itself; brackets hold the text as it is.
inline bool readQuoted(const std::string& text, size_t& at, std::string& out) {
    const char open = text[at];
    const char close = open == '[' ? ']' : open;
    ++at;
    while (at < text.size()) {
        const char c = text[at++];
        if (c != close) {
            out.push_back(c);
            continue;
        }
        if (open == close && at < text.size() && text[at] == close) {
            out.push_back(close);
            ++at;
            continue;
        }
        return true;
    }
    return false;
}

// The operator at `at`: one of the two-character ones every expression knows, or one of the
// single characters in `singles`; moves `at` past it. Empty, with `at` kept, for any other
// character.
inline std::string readSymbol(const std::string& text, size_t& at, std::string_view singles) {
    static const char* const kTwo[] = {"<>", "!=", "<=", ">=", "=="};
    for (const char* two : kTwo) {
        if (text.compare(at, 2, two) == 0) {
            at += 2;
            return two;
        }
    }
    if (singles.find(text[at]) == std::string_view::npos)
        return {};
    return std::string(1, text[at++]);
}

// The whole character at `at`, even when it takes several bytes.
inline std::string characterAt(const std::string& text, size_t at) {
    size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        ++end;
    return text.substr(at, end - at);
}

// A quoted name may hold control characters, a NUL among them, which would cut or garble the
// message that shows it.
inline std::string printable(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    }
    return text;
}

}  // namespace mapcomponent::lex
