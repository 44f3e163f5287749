// The part of YAML that OpenCV's FileStorage writes, read into a tree: block and flow mappings
// and sequences, plain, single- and double-quoted scalars, tags (!!opencv-matrix), comments,
// directives (%YAML:1.0) and the document marker. OpenCV writes `key:value` without a space
// inside flow mappings; that is read too. Anchors, aliases, block scalars (| and >) and plain
// scalars over several lines are refused with the line they are on: OpenCV never writes them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace morvex {

struct YamlNode {
    enum class Kind { Empty, Scalar, Sequence, Mapping };
    Kind kind = Kind::Empty;
    std::string tag;    // as written, without the leading "!": "!opencv-matrix" for !!opencv-matrix
    std::string text;   // a scalar's value
    bool quoted = false; // a quoted scalar is text, never a number
    int line = 0;       // where the node starts, from 1
    std::vector<YamlNode> items;                          // a sequence's
    std::vector<std::pair<std::string, YamlNode>> entries; // a mapping's, in the file's order

    // The entry's value, or null.
    const YamlNode *find(const std::string &key) const;
};

// Nesting deeper than this is refused: no profile needs it, and the reader recurses.
constexpr int kMaxYamlDepth = 64;

// The document's root node. Throws ToolError(Input) "<name>: line N: <what>" when the text is not
// in the part of YAML read here, or a mapping holds a key twice.
YamlNode parseYaml(const std::string &text, const std::string &name);

} // namespace morvex
