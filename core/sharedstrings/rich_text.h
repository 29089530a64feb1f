#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quernix::core {

// Collects the text of one string item (a shared string `si` or an inline string `is`) from
// the events of a streaming parse. Every `t` inside the item counts, directly or inside
// rich-text runs at any depth, except those of phonetic guides (`rPh`), which would otherwise
// be glued after the main text. Whitespace inside `t` is kept as written and `_xHHHH_` escapes
// are decoded (see decodeEscapes). The caller forwards the events of the item's content only,
// for elements of the item's own namespace.
class RichTextCollector {
public:
    // A new item starts: the text collected so far is dropped.
    void reset();
    void startElement(std::string_view localName);
    // Returns true when this end tag closes the item itself.
    bool endElement();
    void characters(std::string_view text) {
        if (textStart_ != kNoText) text_.append(text);
    }
    // The item's text; also usable when the document ended inside the item.
    std::string& finish();

private:
    static constexpr std::size_t kNoText = static_cast<std::size_t>(-1);

    int depth_ = 0;           // of the current element below the item
    int textDepth_ = -1;      // of the open `t`, -1 outside one
    int phoneticDepth_ = -1;  // of the open `rPh`, -1 outside one
    std::size_t textStart_ = kNoText;
    std::string text_;
};

// Decodes the `_xHHHH_` escapes (four hex digits, either case) that Excel writes for control
// characters, in place, from byte `from` of `text` on. `_x005F_` stands for a literal
// underscore, so `_x005F_x000D_` reads as the text `_x000D_`. An escape of NUL or of a lone
// surrogate is left as written.
void decodeEscapes(std::string& text, std::size_t from);

}  // namespace quernix::core
