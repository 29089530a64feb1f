#pragma once

// The public operations of the core. Each reads its workbook from a WorkbookSource (a path, or
// the bytes of an open file or a stream) and reports failure only by throwing OperationError (a
// std::runtime_error) with a message prefixed "XLSX parsing error: " (a malformed or unreadable
// file) or "Error reading XLSX file: " (everything else), and the kind of the failure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/api/csv_options.h"
#include "core/api/operation_error.h"
#include "core/api/sheet_metadata.h"
#include "core/api/workbook_source.h"
#include "core/util/interruption.h"
#include "core/util/sinks.h"
#include "core/util/text_pieces.h"

namespace quernix {

// A sheet chosen by exact name, or by zero-based position (-1 meaning the first sheet).
using SheetSelector = std::variant<std::string, int32_t>;

// CSV text in the pieces it was made in (see TextPieces), for a caller that turns it into a
// form of its own without joining it first.
using CsvText = core::TextPieces;

// `jobs` threads convert the sheet (0 for one per CPU this process may use; 1 converts on the
// calling thread alone, beside the thread that decompresses). The text does not depend on it.
CsvText readSheetText(const WorkbookSource& source, const SheetSelector& sheet,
                      const CsvOptions& options, unsigned jobs = 1);
// readSheetText's text, joined.
std::string readSheetToCsv(const WorkbookSource& source, const SheetSelector& sheet,
                           const CsvOptions& options, unsigned jobs = 1);
std::string readFirstSheetToCsv(const WorkbookSource& source);
std::string readSpecificSheet(const WorkbookSource& source, const std::string& sheet_name,
                              const CsvOptions& options, unsigned jobs = 1);
std::map<std::string, std::string> readMultipleSheets(const WorkbookSource& source,
                                                      const std::vector<std::string>& sheet_names,
                                                      const CsvOptions& options);

// Takes one sheet's CSV piece by piece, in order, in pieces of at most 1 MiB.
using CsvOutput = core::CsvOutput;
// Told the bytes of compressed worksheet data read so far and in all (a part read twice, as
// propagating merged values or finding a grid's width does, counts twice). Calls never overlap,
// come at most about ten times a second, and end with one where done == total once every sheet has
// succeeded.
using ProgressReport = std::function<void(uint64_t done, uint64_t total)>;

// Thrown by an output or a progress report to stop a conversion. It is no std::exception, so
// it leaves every operation as it is, and the caller can raise its own error in its place. The
// operations throw it themselves to stop the sheets after one that failed.
struct ConversionStopped {};

// While an object of this type lives on a thread, every conversion called from that thread calls
// its check about every 50 ms, on that thread, between pieces of a part and while it waits for
// the threads it started: a check that throws ConversionStopped stops every thread of the call,
// and the call throws it. For a caller whose thread alone can tell it to stop (Python's main
// thread, where signals arrive).
using InterruptScope = core::InterruptScope;

// The CSV of `sheet` to `output`; returns the bytes written (what readSheetToCsv would return).
// When it throws, what was handed to `output` before stays handed over.
uint64_t writeSheetToCsv(const WorkbookSource& source, const SheetSelector& sheet,
                         const CsvOptions& options, const CsvOutput& output,
                         const ProgressReport& progress = {}, unsigned jobs = 1);

struct SheetOutput {
    std::string name;
    CsvOutput output;  // may be called from any of the converting threads, one call at a time
};
// Converts the named sheets with `jobs` threads (0 for one per CPU), shared by the sheets and the
// chunks of each sheet (as readSheetToCsv converts one sheet on several threads); each sheet is
// read through its own handle on the archive. Returns the bytes
// written for each, in order. A missing name or a damaged sheet fails the call with the error
// of the first failing sheet in the order given, whatever `jobs` is: the sheets before it are
// always converted in full, those after it are stopped.
std::vector<uint64_t> writeMultipleSheets(const WorkbookSource& source,
                                          const std::vector<SheetOutput>& sheets,
                                          const CsvOptions& options, unsigned jobs,
                                          const ProgressReport& progress = {});
// readMultipleSheets converting `jobs` sheets at once, which hands each sheet's text to `done`
// (with its position in `sheet_names`) on the thread that converted it as soon as it is
// complete, instead of keeping every text until the end.
void readMultipleSheets(const WorkbookSource& source, const std::vector<std::string>& sheet_names,
                        const CsvOptions& options, unsigned jobs,
                        const std::function<void(std::size_t index, CsvText&& text)>& done);

// The bytes of a worksheet part that one thread takes at a time when a sheet is converted on
// several (and, up to a smaller default, of a shared-strings part); tests make it small, so
// that every part is cut. Returns the size it replaces.
std::size_t setChunkSize(std::size_t bytes);

// Only the archive limits of `options` matter to a listing.
std::vector<SheetMetadata> getSheetList(const WorkbookSource& source,
                                        const CsvOptions& options = CsvOptions());
std::vector<SheetMetadata> getVisibleSheets(const WorkbookSource& source,
                                            const CsvOptions& options = CsvOptions());

}  // namespace quernix
