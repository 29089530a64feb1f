#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/csv/csv_format.h"
#include "core/csv/csv_writer.h"
#include "core/util/error_kind.h"
#include "core/util/ordered_tasks.h"
#include "core/util/sinks.h"
#include "core/util/text_pieces.h"
#include "core/util/text_position.h"
#include "core/util/thread_pool.h"
#include "core/worksheet/sheet_records.h"
#include "core/xml/start_tag_search.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {

class SharedStringsStore;
class StylesRegistry;

// What every writer of one sheet is made from.
struct WriterSetup {
    CsvFormat format;
    SharedStringsStore* sharedStrings = nullptr;
    const StylesRegistry* styles = nullptr;
    bool date1904 = false;
    uint64_t overheadFloor = CsvWriter::kOverheadFloor;
    XmlPartParser::Route route = XmlPartParser::Route::AUTO;
    // The sheet's complete merged ranges, when values propagate.
    std::vector<MergedRange> mergedRanges;
    // Under a grid whose range names no last column: the column every row ends at.
    int32_t gridEnd = 0;
};

// The outcome of one sheet: see SheetCsv.
struct ConversionOutcome {
    TextPieces text;
    std::vector<std::string> errors;
    ErrorKind errorKind = ErrorKind::OTHER;
    uint64_t bytes = 0;
};

// Converts one worksheet part, fed piece by piece, into CSV. With one thread the part is parsed
// and rendered as it arrives. With more, the part is cut into chunks of about `chunkSize` bytes
// at row starts, and each chunk is parsed and rendered by a thread of its own, as if it followed
// the part's head (everything before the first row) directly. That is a guess: the rows in order
// are checked against what the earlier ones leave (the reader resting between rows, the number
// of the last row, the output allowance used, merged values, the columns described), and a chunk
// whose guess was wrong is read again, in order, by a reader that carries on from the chunks
// before it. So the text and the errors are those of one thread, however the part is cut.
class ChunkedConversion {
public:
    // `output` as in SheetConverter::convert. `jobs` counts this thread; the others come from
    // `pool` (null: the process's). `sheetsAtOnce`: the sheets of the call converted beside this
    // one, with whom it shares the memory chunks in flight may hold; chunks are cut smaller than
    // `chunkSize` when many threads share it.
    ChunkedConversion(const WriterSetup& setup, const CsvOutput* output, unsigned jobs,
                      std::size_t chunkSize, ThreadPool* pool, unsigned sheetsAtOnce = 1);
    ~ChunkedConversion();
    ChunkedConversion(const ChunkedConversion&) = delete;
    ChunkedConversion& operator=(const ChunkedConversion&) = delete;

    // The next piece of the part; false once reading on is of no use.
    bool feed(const char* data, std::size_t size);
    // After the last piece.
    ConversionOutcome finish();

private:
    class Run;
    struct Chunk;
    enum class Mode { HEAD, CUTTING, IN_ORDER };

    // Reads the head for the row start where chunks may begin; false while it is not known.
    bool findFirstRow();
    // Chunks cut and not yet taken in, at most.
    std::size_t inFlightLimit() const;
    // A quarter of what each chunk in flight may hold, two for each thread sharing the budget.
    std::size_t quarterShare() const { return budget_ / (8 * std::size_t{jobs_}); }
    // The text per byte of part so far, from the chunks taken in; 0 before any.
    double textPerByte() const;
    // Where the next cut is looked for, from the chunk's start.
    std::size_t nextChunkSize() const;
    // Hands [0, size) of pending_ to the threads as the next chunk.
    void dispatch(std::size_t size, bool last);
    void work(Chunk& chunk);
    // Takes in the chunks that are done, in order; waits for the oldest while more than
    // `inFlight` remain.
    void collect(std::size_t inFlight);
    void takeIn(Chunk& chunk);
    bool accepts(const Chunk& chunk) const;
    void advanceLines(const Chunk& chunk);
    void remember(uint32_t index, std::string value);
    // Waits for the chunks in flight, which are of no more use.
    void discardChunks();
    // A reader that carries on after what was taken in so far.
    std::unique_ptr<Run> resumedRun(uint64_t offset);
    // Feeds the reader in order; false once it has stopped.
    bool feedInOrder(const char* data, std::size_t size);
    // Once the reader in order rests between rows as the guess assumes, what it carries goes
    // to the chunks after it, and it is let go.
    void releaseInOrderIfResting();
    // Stops reading and the chunks in flight, giving up the cutting for good.
    void stopCutting();
    void deliver(std::string&& text);

    const WriterSetup& setup_;
    const CsvOutput* output_;
    // Without an output, the text is kept in the pieces it is made in: a string grown to the
    // whole would copy it again at each doubling, into new memory.
    const CsvOutput keeper_;  // the readers' output without the caller's: into text_
    const CsvOutput* const sink_;
    const unsigned jobs_;
    const std::size_t budget_;      // for the input and text of the chunks in flight
    const std::size_t textTarget_;  // the text a chunk should give
    const std::size_t textCap_;     // the text past which a chunk is read again in order
    const std::size_t chunkSize_;
    // The chunks cut and not yet taken in.
    std::unique_ptr<OrderedTasks<Chunk>> chunks_;
    std::atomic<bool> abandoned_{false};

    Mode mode_;
    uint64_t received_ = 0;
    std::string pending_;  // the part's bytes from pendingOffset_ not yet handed on
    uint64_t pendingOffset_ = 0;
    std::size_t headFed_ = 0;  // of pending_, fed to the first reader while cutting starts
    std::string head_;         // the part before its first row: how every chunk starts
    StartTagSearch rowStarts_;
    std::size_t headColumns_ = 0;
    bool usesRowNumbers_ = false;

    // The reader in order: the sheet's first, and then any that reads chunks again.
    std::unique_ptr<Run> inOrder_;
    uint64_t inOrderStart_ = 0;   // where in the part it began to read rows
    bool stopped_ = false;        // the reader in order stopped: no more pieces are of use
    bool lastTaken_ = false;      // the last chunk was taken in from its own thread
    bool rowsComplete_ = false;   // no row after the last one written can be
    std::exception_ptr failure_;  // from the output, while chunks were handed on
    bool outputFailed_ = false;

    // What the part before the next chunk leaves.
    struct Carried {
        uint64_t offset = 0;
        LineCount lines;
        int32_t lastRowNumber = 0;
        uint64_t overhead = 0;
        std::vector<std::string> mergedValues;
        std::vector<uint8_t> mergedKnown;
    };
    Carried carried_;
    uint64_t bytes_ = 0;       // handed on by readers let go and by chunks taken in
    uint64_t takenBytes_ = 0;  // of the part, in chunks taken in from their threads
    uint64_t takenText_ = 0;   // of text, from those chunks
    TextPieces text_;
};

}  // namespace quernix::core
