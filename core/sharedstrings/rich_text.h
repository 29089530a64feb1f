#pragma once

#include <libxml/xmlreader.h>

#include <cstddef>
#include <string>

namespace quernix::core {

// Appends the text of a string item (a shared string `si` or an inline string `is`) to `out`.
// The reader stands on the item's start tag. Every `t` inside it counts, directly or inside
// rich-text runs at any depth, except those of phonetic guides (`rPh`), which would otherwise
// be glued after the main text. Whitespace inside `t` is kept as written. `_xHHHH_` escapes are
// decoded (see decodeEscapes). Text already in `out` is left alone.
//
// Leaves the reader on the item's end tag, or on the item itself when it is self-closing (then
// nothing is read and 1 is returned). Returns the status of the last xmlTextReaderRead: 1, or
// 0 / -1 when the document ended or failed inside the item; the text read up to that point has
// been appended.
int readRichText(xmlTextReaderPtr reader, std::string& out);

// Decodes the `_xHHHH_` escapes (four hex digits, either case) that Excel writes for control
// characters, in place, from byte `from` of `text` on. `_x005F_` stands for a literal
// underscore, so `_x005F_x000D_` reads as the text `_x000D_`. An escape of NUL or of a lone
// surrogate is left as written.
void decodeEscapes(std::string& text, std::size_t from);

}  // namespace quernix::core
