#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/csv/csv_format.h"
#include "core/csv/csv_writer.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {

class SharedStringsStore;
class StylesRegistry;

// Takes the bytes of a part piece by piece; returns false to stop the reading.
using PieceSink = std::function<bool(const char* data, std::size_t size)>;
// Feeds one worksheet part to `sink` from its first byte, in pieces of the source's choosing.
// It may be called more than once for one sheet: propagating merged values reads the part twice.
using WorksheetSource = std::function<void(const PieceSink& sink)>;

// One sheet as CSV: its text, or the problems found in its worksheet part (then no text).
struct SheetCsv {
    std::string text;
    std::vector<std::string> errors;
};

// The conversion of one worksheet into CSV text: merged-range scan, parse, rendering, byte-order
// mark and line ends. One converter serves every sheet of one call, so that the bound on output
// beyond the cells' own text holds for the call as a whole.
class SheetConverter {
public:
    // `sharedStrings` and `styles` may be null (not loaded); both must outlive the converter.
    // `overheadFloor` is the output allowed beyond the cells' own text before any worksheet byte
    // is read (see CsvWriter::setOverheadLimit).
    SheetConverter(const CsvFormat& format, SharedStringsStore* sharedStrings,
                   const StylesRegistry* styles, bool date1904,
                   uint64_t overheadFloor = CsvWriter::kOverheadFloor);

    SheetCsv convert(const WorksheetSource& source);

    // Sends every worksheet to libxml2 (or back to the default choice), to compare the readers.
    void setXmlRoute(XmlPartParser::Route route) { route_ = route; }

private:
    CsvFormat format_;
    SharedStringsStore* sharedStrings_;
    const StylesRegistry* styles_;
    bool date1904_;
    uint64_t overheadFloor_;
    XmlPartParser::Route route_ = XmlPartParser::Route::AUTO;
    // Worksheet bytes read, and text written beyond the cells' own, by the sheets so far.
    uint64_t worksheetBytes_ = 0;
    uint64_t overheadSpent_ = 0;
};

}  // namespace quernix::core
