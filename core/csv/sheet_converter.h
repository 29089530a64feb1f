#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/csv/csv_format.h"
#include "core/csv/csv_writer.h"
#include "core/util/error_kind.h"
#include "core/util/sinks.h"
#include "core/util/text_pieces.h"
#include "core/util/thread_pool.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {

class SharedStringsStore;
class StylesRegistry;
struct WriterSetup;

// Feeds one worksheet part to `sink` from its first byte, in pieces of the source's choosing.
// It may be called more than once for one sheet: propagating merged values, or finding the width
// of a grid, reads the part twice.
using WorksheetSource = std::function<void(const ChunkSink& sink)>;

// One sheet as CSV: its text (unless it went to an output), or the problems found in its
// worksheet part (then no text), and how many bytes of CSV were written.
struct SheetCsv {
    std::string text;
    TextPieces pieces;  // the text instead, for a converter that keeps it in pieces
    std::vector<std::string> errors;
    ErrorKind errorKind = ErrorKind::OTHER;  // LIMIT when the output outgrew its allowance
    uint64_t bytes = 0;
};

// The conversion of one worksheet into CSV text: merged-range scan, parse, rendering, byte-order
// mark and line ends. A converter holds nothing of the sheets it converted, so one may serve
// several sheets, on one thread at a time.
class SheetConverter {
public:
    // `sharedStrings` and `styles` may be null (not loaded); both must outlive the converter.
    // `overheadFloor` is the output each sheet may have beyond its cells' own text before any
    // worksheet byte is read (see CsvWriter::setOverheadLimit). A call converting several
    // sheets gives each an equal share of its floor, so that the bound holds for the call.
    SheetConverter(const CsvFormat& format, SharedStringsStore* sharedStrings,
                   const StylesRegistry* styles, bool date1904,
                   uint64_t overheadFloor = CsvWriter::kOverheadFloor);

    // With `output`, the text goes there as it is written (see CsvWriter::setOutput) and the
    // result holds none; what was handed over before a problem stays handed over.
    SheetCsv convert(const WorksheetSource& source, const CsvOutput* output = nullptr);

    // Sends every worksheet to libxml2 (or back to the default choice), to compare the readers.
    void setXmlRoute(XmlPartParser::Route route) { route_ = route; }

    // Leaves the text in the pieces it was made in (SheetCsv::pieces), for a caller that reads
    // them as they are rather than joined.
    void keepTextInPieces() { inPieces_ = true; }

    // Up to `jobs` threads (this one among them, the others from `pool`) convert each sheet, in
    // chunks of about `chunkSize` bytes of its part (see ChunkedConversion); 1 is this thread
    // alone. The text and the errors do not depend on either. Chunks in flight and their texts
    // are what a conversion holds beyond one thread's; at 256 KiB they cost no time against
    // 1 MiB on any bench shape, and hold 6 to 10 MiB less.
    // `sheetsAtOnce`: the sheets of the call converted at the same time, this one among them,
    // which share what their chunks in flight may hold.
    static constexpr std::size_t kChunkSize = std::size_t{256} << 10;
    void setThreads(unsigned jobs, std::size_t chunkSize = kChunkSize, ThreadPool* pool = nullptr,
                    unsigned sheetsAtOnce = 1) {
        jobs_ = jobs;
        chunkSize_ = chunkSize;
        pool_ = pool;
        sheetsAtOnce_ = sheetsAtOnce;
    }

private:
    // The pass over the part before its rows are written, when the format needs one.
    void prepare(const WorksheetSource& source, WriterSetup& setup);

    CsvFormat format_;
    SharedStringsStore* sharedStrings_;
    const StylesRegistry* styles_;
    bool date1904_;
    uint64_t overheadFloor_;
    XmlPartParser::Route route_ = XmlPartParser::Route::AUTO;
    unsigned jobs_ = 1;
    std::size_t chunkSize_ = kChunkSize;
    ThreadPool* pool_ = nullptr;  // null: the process's
    unsigned sheetsAtOnce_ = 1;
    bool inPieces_ = false;
};

}  // namespace quernix::core
