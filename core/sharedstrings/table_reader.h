#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/xml/xml_part_parser.h"

namespace quernix::core {

class TableEvents;

// Reads the items of a shared-strings part, fed piece by piece, and hands the text of each to
// `store` in order: cut to the format's length limit, and only once it is known to be UTF-8.
class TableReader {
public:
    using Store = std::function<void(std::string_view)>;

    // `partName` words the errors.
    TableReader(std::string partName, Store store);
    ~TableReader();
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    // The next piece; false once reading on is of no use.
    bool feed(const char* data, std::size_t size);
    // Ends the part: whether it was well-formed. A malformed table is no error: the items read
    // before the fault remain. Throws XlsxError when no reader could be made, when the text
    // cannot be decoded or an item is not UTF-8, at an entity bomb, and with what `store`
    // threw.
    bool finish();

    // Reads `head`, the part's bytes before an item starts, storing nothing: whether that
    // leaves the reader resting directly in the root, with no item read.
    bool prime(std::string_view head);
    // See XmlPartParser::resumeAt; only where restsBetweenItems.
    void resumeAt(uint64_t offset);
    // Whether the reader rests directly inside the root, between two items: what follows may
    // be read by another reader that rests there too.
    bool restsBetweenItems() const;

private:
    std::string partName_;
    std::unique_ptr<TableEvents> events_;
    XmlPartParser parser_;
};

}  // namespace quernix::core
