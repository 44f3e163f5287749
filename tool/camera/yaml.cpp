/*
 * Reads YAML text into a tree of YamlNode by recursive descent, straight from the characters with
 * no separate token list. parseYaml() makes a YamlReader, whose document() steps over the
 * directives and asks blockNode() for the root; from there nodeHere() looks at the first
 * characters and hands on to a mapping, sequence, flow or scalar reader, which calls back for its
 * children. The readers share one cursor and its line count, and block structure comes from
 * comparing column() with the indentation each caller passes down. The first error throws through
 * fail(), so no partial tree is returned.
 */
#include "camera/yaml.h"

#include "base/errors.h"

#include <algorithm>

namespace morvex {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }
bool isBreak(char c) { return c == '\n' || c == '\r'; }

// A reader serves one document() call, as nothing sets the cursor back to the text's beginning.
// Helpers that read a piece leave the cursor just past it, and the next step relies on that.
class YamlReader {
public:
    YamlReader(const std::string &text, const std::string &name) : s_(text), name_(name) {}

    YamlNode document()
    {
        // Moving lineStart_ along with i_ keeps the first key at column 0; otherwise it would be
        // at column 3, and the second key would look less indented and end the mapping.
        if (s_.compare(0, 3, "\xEF\xBB\xBF") == 0) // a byte-order mark, as some editors write
            i_ = lineStart_ = 3;
        skipDirectives();
        // With -1 as the parent's column, content at column 0 counts as more indented, so the root
        // may start there.
        YamlNode root = blockNode(-1);
        skipBlank();
        // A marker ends the reading: what follows it, a second document included, is not looked
        // at.
        if (!atEnd() && !atDocumentMarker("...") && !atDocumentMarker("---"))
            fail("unexpected text at the end of the document");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string &what) const
    {
        throw ToolError(ExitCode::Input, name_ + ": line " + std::to_string(line_) + ": " + what);
    }

    bool atEnd() const { return i_ >= s_.size(); }
    // Past the end this gives '\0', so callers can look ahead without a bounds test. A NUL in the
    // text looks the same, so the scanning loops test atEnd() as well.
    char peek(std::size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    int column() const { return static_cast<int>(i_ - lineStart_); }

    // The end of a line's content: a line break, the end, or a comment.
    bool atLineEnd() const { return atEnd() || isBreak(peek()) || peek() == '#'; }

    void skipSpaces()
    {
        while (!atEnd() && isSpace(peek()))
            ++i_;
    }

    void skipLineBreak()
    {
        if (peek() == '\r')
            ++i_;
        if (peek() == '\n')
            ++i_;
        ++line_;
        lineStart_ = i_;
    }

    void skipRestOfLine()
    {
        while (!atEnd() && !isBreak(peek()))
            ++i_;
        if (!atEnd())
            skipLineBreak();
    }

    // Spaces, comments and empty lines, up to the next content or the end.
    void skipBlank()
    {
        for (;;) {
            skipSpaces();
            if (atEnd())
                return;
            if (peek() == '#' && (column() == 0 || isSpace(s_[i_ - 1])))
                skipRestOfLine();
            else if (isBreak(peek()))
                skipLineBreak();
            else
                return;
        }
    }

    // Inside a flow collection line breaks are spaces.
    void skipFlowBlank() { skipBlank(); }

    // Only spaces and a comment may follow on the line.
    void expectLineEnd()
    {
        skipSpaces();
        if (!atLineEnd())
            fail("unexpected text after the value");
    }

    bool atDocumentMarker(const char *marker) const
    {
        // The character after the three must be a space, a break or the end: "---x" is text, not a
        // marker. compare() clips at the text's end, so a shorter rest simply does not match.
        return column() == 0 && s_.compare(i_, 3, marker) == 0 && (i_ + 3 >= s_.size() || isSpace(s_[i_ + 3]) ||
                                                                     isBreak(s_[i_ + 3]));
    }

    void skipDirectives()
    {
        for (;;) {
            skipBlank();
            if (peek() == '%' && column() == 0) {
                skipRestOfLine();
                continue;
            }
            if (atDocumentMarker("---")) {
                i_ += 3;
                skipSpaces();
                if (!atLineEnd())
                    fail("a value on the document marker's line is not read");
            }
            return;
        }
    }

    void enter()
    {
        // With the limit at 64, the 65th open level fails. A flow collection in a block takes two
        // levels, one in nodeHere() and one in flowNode(). A throw skips leave(), which does not
        // matter because the reader is then dropped.
        if (++depth_ > kMaxYamlDepth)
            fail("nested more than " + std::to_string(kMaxYamlDepth) + " levels deep");
    }
    void leave() { --depth_; }

    void refuseUnread()
    {
        const char c = peek();
        if (c == '&' || c == '*')
            fail("anchors and aliases are not read");
        if (c == '|' || c == '>')
            fail("block scalars (| and >) are not read");
        if (c == '@' || c == '`')
            fail("a value may not start with " + std::string(1, c));
    }

    // For "!!opencv-matrix" the cursor steps over one '!' and the result is "!opencv-matrix".
    // Brackets and the comma end a tag too, so "!t[1]" leaves the '[' for the value.
    std::string tag()
    {
        const std::size_t start = ++i_; // past the first '!'
        while (!atEnd() && !isSpace(peek()) && !isBreak(peek()) && peek() != ',' && peek() != ']' && peek() != '}' &&
               peek() != '{' && peek() != '[')
            ++i_;
        return s_.substr(start, i_ - start);
    }

    // Whether the line from here holds a block mapping's key: text, then ':' before a space, the
    // line's end or a comment, outside quotes and flow collections.
    bool keyAhead() const
    {
        std::size_t j = i_;
        if (j < s_.size() && (s_[j] == '"' || s_[j] == '\'')) {
            const char quote = s_[j++];
            while (j < s_.size() && !isBreak(s_[j])) {
                if (s_[j] == '\\' && quote == '"' && j + 1 < s_.size()) {
                    j += 2;
                    continue;
                }
                if (s_[j] == quote) {
                    if (quote == '\'' && j + 1 < s_.size() && s_[j + 1] == '\'') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    while (j < s_.size() && isSpace(s_[j]))
                        ++j;
                    return j < s_.size() && s_[j] == ':';
                }
                ++j;
            }
            return false;
        }
        if (j < s_.size() && (s_[j] == '[' || s_[j] == '{'))
            return false;
        for (; j < s_.size() && !isBreak(s_[j]); ++j) {
            if (s_[j] == '#' && j > 0 && isSpace(s_[j - 1]))
                return false;
            if (s_[j] == ':' && (j + 1 >= s_.size() || isSpace(s_[j + 1]) || isBreak(s_[j + 1])))
                return true;
        }
        return false;
    }

    YamlNode scalar(std::string text, bool quoted, int line)
    {
        YamlNode node;
        node.kind = YamlNode::Kind::Scalar;
        node.text = std::move(text);
        node.quoted = quoted;
        node.line = line;
        return node;
    }

    static void appendUtf8(std::string &out, unsigned long code)
    {
        // The branches give one to four bytes. 0xE9 takes the second: 0xE9 >> 6 is 3, giving 0xC3,
        // and 0xE9 & 0x3F is 0x29, giving 0xA9.
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // A quoted scalar on one line, OpenCV's only kind.
    std::string quotedScalar()
    {
        const char quote = peek();
        ++i_;
        std::string text;
        for (;;) {
            if (atEnd() || isBreak(peek()))
                fail("a quoted value does not end on its line");
            const char c = peek();
            ++i_;
            if (c == quote) {
                // A doubled single quote stands for one: 'it''s' gives it's. Between single quotes
                // a backslash is ordinary text.
                if (quote == '\'' && peek() == '\'') {
                    text += '\'';
                    ++i_;
                    continue;
                }
                return text;
            }
            if (c != '\\' || quote == '\'') {
                text += c;
                continue;
            }
            const char e = peek();
            ++i_;
            switch (e) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '0': text += '\0'; break;
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            case '/': text += '/'; break;
            case ' ': text += ' '; break;
            case 'x':
            case 'u':
            case 'U': {
                const int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                // Eight hex digits fill at most 32 bits, which unsigned long holds, so code cannot
                // overflow before the range test below.
                unsigned long code = 0;
                for (int k = 0; k < digits; ++k, ++i_) {
                    const char h = peek();
                    const int value = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                                         : h >= 'A' && h <= 'F'             ? h - 'A' + 10
                                                                                            : -1;
                    if (value < 0)
                        fail("a bad \\" + std::string(1, e) + " escape in a quoted value");
                    code = code * 16 + static_cast<unsigned long>(value);
                }
                if (code > 0x10FFFF)
                    fail("a bad \\" + std::string(1, e) + " escape in a quoted value");
                appendUtf8(text, code);
                break;
            }
            default: fail("a bad escape \\" + std::string(1, e) + " in a quoted value");
            }
        }
    }

    // A plain scalar: in a block, to the line's end or a comment; in a flow collection, also to
    // ',', ']', '}' and, for a key, ':'.
    std::string plainScalar(bool flow, bool key)
    {
        const std::size_t start = i_;
        while (!atEnd() && !isBreak(peek())) {
            const char c = peek();
            if (c == '#' && i_ > start && isSpace(s_[i_ - 1]))
                break;
            if (flow && (c == ',' || c == ']' || c == '}' || c == '[' || c == '{'))
                break;
            // A flow key ends at any ':', so "rows:3" splits after rows. Elsewhere the next test
            // applies, and a ':' inside a word stays in the text, as in "12:30".
            if (c == ':' && (key && flow))
                break;
            if (c == ':' && (i_ + 1 >= s_.size() || isSpace(s_[i_ + 1]) || isBreak(s_[i_ + 1])))
                break;
            ++i_;
        }
        std::size_t end = i_;
        while (end > start && isSpace(s_[end - 1]))
            --end;
        return s_.substr(start, end - start);
    }

    // A node in a block, starting at or after the current position; `parentIndent` is the column
    // its owner's content starts at: a node at that column or left of it is not this one's.
    YamlNode blockNode(int parentIndent)
    {
        skipBlank();
        if (atEnd() || column() <= parentIndent || atDocumentMarker("---") || atDocumentMarker("..."))
            return YamlNode{};
        return nodeHere(parentIndent);
    }

    // The node whose first character is at the current position.
    YamlNode nodeHere(int parentIndent)
    {
        enter();
        const int col = column(), line = line_;
        YamlNode node;
        std::string tagText;
        if (peek() == '!') {
            tagText = tag();
            skipSpaces();
            if (atLineEnd()) {
                // The tag stands alone on its line, so the value is looked for below it under the
                // same parent column, and the tag is put on whatever comes back, even an Empty
                // node.
                node = blockNode(parentIndent);
                node.line = line; // where its tag is: the line of its key
                node.tag = tagText;
                leave();
                return node;
            }
        }
        refuseUnread();
        // A '-' opens a sequence only with a space, a break or the end after it; "-1.5" falls
        // through to the scalar.
        if (peek() == '-' && (isSpace(peek(1)) || isBreak(peek(1)) || i_ + 1 >= s_.size()))
            node = blockSequence(column());
        else if (peek() == '[' || peek() == '{') {
            node = flowNode();
            expectLineEnd();
        } else if (keyAhead())
            node = blockMapping(column());
        else {
            const bool quoted = peek() == '"' || peek() == '\'';
            node = scalar(quoted ? quotedScalar() : plainScalar(false, false), quoted, line);
            expectLineEnd();
            // A plain scalar going on over the next, more indented lines is not read.
            const std::size_t here = i_;
            const int hereLine = line_;
            const std::size_t hereStart = lineStart_;
            skipBlank();
            const bool continued = !atEnd() && column() > parentIndent && column() > col && !quoted;
            i_ = here;
            line_ = hereLine;
            lineStart_ = hereStart;
            if (continued)
                fail("a value over several lines is not read");
        }
        if (!tagText.empty())
            node.tag = tagText;
        node.line = line;
        leave();
        return node;
    }

    // The cursor must be on the first key, at column `indent`. Each turn reads one key and its
    // value, then the column of the next content decides: less ends the mapping, equal is another
    // key, more is an error. A column that fits no open level fails in the outer mapping: with
    // keys at columns 0 and 4, a line at column 2 ends the inner mapping and is too deep for the
    // outer one.
    YamlNode blockMapping(int indent)
    {
        YamlNode node;
        node.kind = YamlNode::Kind::Mapping;
        node.line = line_;
        for (;;) {
            const int keyLine = line_;
            std::string key;
            if (peek() == '"' || peek() == '\'')
                key = quotedScalar();
            else {
                refuseUnread();
                if (peek() == '?')
                    fail("complex keys (?) are not read");
                key = plainScalar(false, true);
            }
            skipSpaces();
            if (peek() != ':')
                fail("expected ':' after the key " + key);
            ++i_;
            if (node.find(key))
                fail("the key " + key + " appears twice");
            YamlNode value = mappingValue(indent);
            if (value.line == 0)
                value.line = keyLine;
            node.entries.emplace_back(std::move(key), std::move(value));
            skipBlank();
            if (atEnd() || column() < indent || atDocumentMarker("---") || atDocumentMarker("..."))
                return node;
            if (column() > indent)
                fail("unexpected indentation");
            if (!keyAhead())
                fail("expected a key at this indentation");
        }
    }

    // What follows a block mapping's ':': a value on the line, or on the lines below it, more
    // indented (a sequence may stand at the key's own indentation).
    YamlNode mappingValue(int indent)
    {
        skipSpaces();
        if (atLineEnd()) {
            skipBlank();
            // Passing indent - 1 makes the sequence's own column count as deeper than its parent;
            // blockSequence() then hands back at the next key in that column.
            if (!atEnd() && column() == indent && peek() == '-' && (isSpace(peek(1)) || isBreak(peek(1))))
                return nodeHere(indent - 1);
            return blockNode(indent);
        }
        // On the same line: anything but a nested block mapping ("a: b: c").
        if (peek() != '"' && peek() != '\'' && peek() != '!' && peek() != '[' && peek() != '{' && keyAhead())
            fail("a mapping on the line of its key is not read");
        if (peek() == '-' && (isSpace(peek(1)) || isBreak(peek(1))))
            fail("a sequence on the line of its key is not read");
        return nodeHere(indent);
    }

    // An item may itself be a block: in "- a: 1" the inner mapping starts at column 2, so its
    // further keys must stand at column 2 as well.
    YamlNode blockSequence(int indent)
    {
        YamlNode node;
        node.kind = YamlNode::Kind::Sequence;
        node.line = line_;
        for (;;) {
            ++i_; // the '-'
            skipSpaces();
            if (atLineEnd())
                node.items.push_back(blockNode(indent));
            else
                node.items.push_back(nodeHere(indent));
            skipBlank();
            if (atEnd() || column() < indent || atDocumentMarker("---") || atDocumentMarker("..."))
                return node;
            if (column() > indent)
                fail("unexpected indentation");
            if (!(peek() == '-' && (isSpace(peek(1)) || isBreak(peek(1)) || i_ + 1 >= s_.size())))
                return node; // the next key of the mapping this sequence is a value of
        }
    }

    // Expects the cursor on the opening bracket and leaves it past the closing one. Indentation
    // plays no part in between, so a collection may run over several lines at any column.
    YamlNode flowNode()
    {
        enter();
        YamlNode node;
        node.line = line_;
        const bool sequence = peek() == '[';
        node.kind = sequence ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
        const char close = sequence ? ']' : '}';
        ++i_;
        for (;;) {
            skipFlowBlank();
            if (atEnd())
                fail(std::string("a flow ") + (sequence ? "sequence" : "mapping") + " does not end");
            // Tested at the top of each turn, so "[]" and a comma before the close, as in "[1, 2,
            // ]", are both accepted.
            if (peek() == close) {
                ++i_;
                break;
            }
            if (sequence) {
                node.items.push_back(flowItem());
            } else {
                const int keyLine = line_;
                std::string key;
                if (peek() == '"' || peek() == '\'')
                    key = quotedScalar();
                else {
                    refuseUnread();
                    key = plainScalar(true, true);
                }
                skipFlowBlank();
                if (peek() != ':')
                    fail("expected ':' after the key " + key);
                ++i_;
                if (node.find(key))
                    fail("the key " + key + " appears twice");
                skipFlowBlank();
                YamlNode value;
                if (peek() != ',' && peek() != close)
                    value = flowItem();
                if (value.line == 0)
                    value.line = keyLine;
                node.entries.emplace_back(std::move(key), std::move(value));
            }
            skipFlowBlank();
            if (atEnd())
                fail(std::string("a flow ") + (sequence ? "sequence" : "mapping") + " does not end");
            if (peek() == ',')
                ++i_;
            else if (peek() != close)
                fail(std::string("expected ',' or '") + close + "'");
        }
        leave();
        return node;
    }

    YamlNode flowItem()
    {
        const int line = line_;
        std::string tagText;
        if (peek() == '!') {
            tagText = tag();
            skipFlowBlank();
        }
        refuseUnread();
        YamlNode node;
        if (peek() == '[' || peek() == '{')
            node = flowNode();
        else if (peek() == '"' || peek() == '\'')
            node = scalar(quotedScalar(), true, line);
        else {
            node = scalar(plainScalar(true, false), false, line);
            // A tag with nothing after it is kept as an empty scalar; without a tag, as in "[1, ,
            // 2]", the missing value is an error.
            if (node.text.empty() && tagText.empty())
                fail("expected a value");
            if (peek() == ':')
                fail("a mapping inside a flow sequence is not read");
        }
        node.tag = tagText;
        node.line = line;
        return node;
    }

    // References, not copies: the text and the name must outlive the reader, as they do in
    // parseYaml(), where the reader is a temporary.
    const std::string &s_;
    const std::string &name_;
    std::size_t i_ = 0;
    // Index in s_ of the current line's first character. It must change together with line_ when a
    // break is passed, or column() and all indentation tests go wrong.
    std::size_t lineStart_ = 0;
    int line_ = 1;
    int depth_ = 0;
};

} // namespace

// Searches from the first entry on, so the time grows with their number. The pointer aims into
// `entries` and does not outlast a change to that vector. A node without entries, such as a
// scalar, gives null.
const YamlNode *YamlNode::find(const std::string &key) const
{
    const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto &entry) { return entry.first == key; });
    return found == entries.end() ? nullptr : &found->second;
}

YamlNode parseYaml(const std::string &text, const std::string &name)
{
    return YamlReader(text, name).document();
}

} // namespace morvex
