#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/worksheet/sheet_records.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {

// Collects the merged ranges of a worksheet part, wherever they stand in it; used when merged
// values must be known before the rows are rendered. Malformed content ends the scan.
class MergedRangeScanner {
public:
    explicit MergedRangeScanner(XmlPartParser::Route route = XmlPartParser::Route::AUTO);
    ~MergedRangeScanner();
    bool feed(const char* data, std::size_t size);
    std::vector<MergedRange> finish();

private:
    class Events;
    std::unique_ptr<Events> events_;
    std::unique_ptr<XmlPartParser> parser_;
};

}  // namespace quernix::core
