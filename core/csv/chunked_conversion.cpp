#include "core/csv/chunked_conversion.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "core/csv/row_window.h"
#include "core/util/interruption.h"
#include "core/util/read_error.h"
#include "core/worksheet/sheet_row_handler.h"
#include "core/worksheet/worksheet_parser.h"

namespace quernix::core {
namespace {

// The head (everything before the first row) must lie within this many bytes for the part to
// be cut; a part whose head is longer is read in order.
constexpr std::size_t kMaxHead = std::size_t{1} << 20;
// Input and text held in chunks cut and not yet taken in, by the sheets of a call together,
// whatever the number of threads: the more chunks in flight, the smaller each one's share.
constexpr std::size_t kMaxBytesInFlight = std::size_t{32} << 20;
// A run of the part this long without a row start ends the cutting: a row that long is read in
// order rather than held whole.
constexpr std::size_t kMaxUncut = std::size_t{16} << 20;
// Threads read their chunk in pieces of this size, and stop between them once told to.
constexpr std::size_t kWorkPiece = std::size_t{256} << 10;
// The text a chunk should give, at most. A few bytes of worksheet can stand for a long shared
// string, so chunks are made smaller as the text per byte of part grows; a chunk whose text
// outgrows its cap (four times the text it should give, within its share) is read again in
// order, its text going to the output as it is made.
constexpr std::size_t kChunkText = std::size_t{1} << 20;
constexpr std::size_t kMaxChunkText = std::size_t{4} << 20;
constexpr std::size_t kMinChunk = std::size_t{4} << 10;

// Thrown by a chunk's writer whose text outgrew its cap.
struct ChunkTooLarge {};

// Whether the part is cut into chunks. A row limit and a grid count rows across the whole sheet
// (the rows written so far, the row numbers left out between chunks), so those sheets are read
// in order; a range alone decides each row by itself.
bool cuts(const WriterSetup& setup, unsigned jobs) {
    return jobs > 1 && setup.route != XmlPartParser::Route::LIBXML2 && setup.format.maxRows == 0 &&
           !setup.format.grid;
}

CsvFormat formatOf(const WriterSetup& setup, bool sheetStart) {
    CsvFormat format = setup.format;
    // The byte-order mark goes before the sheet's first row only.
    if (!sheetStart) format.byteOrderMark = false;
    return format;
}

// The error a failure while reading the part gives, as the one reader would word it.
void describe(const std::exception_ptr& failure, ConversionOutcome& outcome) {
    try {
        std::rethrow_exception(failure);
    } catch (const ReadError& error) {
        outcome.errors.push_back(std::string("Worksheet parsing error: ") + error.what());
        outcome.errorKind = error.kind();
    } catch (const std::exception& error) {
        outcome.errors.push_back(std::string("Worksheet parsing error: ") + error.what());
    }
}

}  // namespace

// One reader of rows: a parser and the writer it feeds.
class ChunkedConversion::Run : public SheetRowHandler {
public:
    Run(const WriterSetup& setup, bool sheetStart)
        : writer(setup.sharedStrings, setup.styles, setup.date1904 ? 1 : 0,
                 formatOf(setup, sheetStart)),
          parser(*this, setup.route) {
        writer.setOverheadFloor(setup.overheadFloor);
        if (writer.rowWindow().measuresGrid()) writer.rowWindow().setGridEnd(setup.gridEnd);
        if (setup.format.propagateMerged) {
            writer.setKnownMergedRanges(setup.mergedRanges);
            writer.trackMergedValues();
        }
    }

    void onRow(const RowData& row) override {
        if (priming_) {
            ++primedRows_;
            return;
        }
        writer.writeRow(row);
        // Once no later row can be written, the parser is stopped, and with it the reading.
        if (writer.complete()) throw RowsComplete{};
        if (textCap_ != 0 && writer.text().size() > textCap_) throw ChunkTooLarge{};
    }

    void capText(std::size_t bytes) { textCap_ = bytes; }
    void onSheetLayout(const SheetLayout& layout) override { writer.setLayout(layout); }

    // Reads the part's head; whether that leaves the reader resting in the cell table before
    // any row, where a chunk starts.
    bool prime(const std::string& head) {
        priming_ = true;
        parser.feed(head.data(), head.size());
        priming_ = false;
        return primedRows_ == 0 && parser.restsInCells();
    }

    CsvWriter writer;
    WorksheetParser parser;

private:
    bool priming_ = false;
    uint64_t primedRows_ = 0;
    std::size_t textCap_ = 0;
};

struct ChunkedConversion::Chunk {
    uint64_t offset = 0;  // in the part
    std::string bytes;
    bool last = false;
    std::size_t textExpected = 0;  // by the text per byte of the chunks before it; 0: unknown
    LineCount lines;               // the breaks in the chunk; its line start counted in the part

    // What its thread read, when it could read the chunk as the guess assumes.
    bool read = false;
    bool complete = false;  // the rows wanted end in it
    std::string text;
    uint64_t overhead = 0;
    uint64_t overheadRoom = 0;
    WorksheetParser::RowNumbering numbering;
    std::vector<uint32_t> mergedMissed;
    std::vector<std::pair<uint32_t, std::string>> mergedRemembered;
};

ChunkedConversion::ChunkedConversion(const WriterSetup& setup, const CsvOutput* output,
                                     unsigned jobs, std::size_t chunkSize, ThreadPool* pool,
                                     unsigned sheetsAtOnce)
    : setup_(setup),
      output_(output),
      keeper_([this](const char* data, std::size_t size) { text_.append(data, size); }),
      sink_(output != nullptr ? output : &keeper_),
      jobs_(std::max(jobs, 1u)),
      budget_(kMaxBytesInFlight / std::max(sheetsAtOnce, 1u)),
      textTarget_(std::clamp(quarterShare(), kMinChunk, kChunkText)),
      textCap_(std::max(std::min(kMaxChunkText, 2 * quarterShare()), 2 * textTarget_)),
      chunkSize_(
          std::min(std::max<std::size_t>(chunkSize, 1), std::max(quarterShare(), kMinChunk))),
      mode_(cuts(setup, jobs_) ? Mode::HEAD : Mode::IN_ORDER) {
    if (mode_ == Mode::HEAD)
        chunks_ = std::make_unique<OrderedTasks<Chunk>>(
            pool != nullptr ? *pool : ThreadPool::shared(), jobs_ - 1);
    inOrder_ = std::make_unique<Run>(setup_, true);
    inOrder_->writer.setOutput(sink_);
    usesRowNumbers_ = inOrder_->writer.usesRowNumbers();
}

ChunkedConversion::~ChunkedConversion() {
    // Threads still reading chunks must be done before the chunks go.
    abandoned_ = true;
    chunks_.reset();
}

bool ChunkedConversion::feed(const char* data, std::size_t size) {
    if (stopped_) return false;
    received_ += size;
    if (mode_ == Mode::IN_ORDER) return feedInOrder(data, size);
    pending_.append(data, size);
    if (mode_ == Mode::HEAD) {
        // The first chunk is read as it arrives, as far as it surely reaches.
        const std::size_t sure = std::min(pending_.size(), chunkSize_);
        if (sure > headFed_) {
            if (!feedInOrder(pending_.data() + headFed_, sure - headFed_)) return false;
            headFed_ = sure;
        }
        if (!findFirstRow()) {
            if (mode_ == Mode::HEAD && pending_.size() > kMaxHead + chunkSize_) stopCutting();
            return !stopped_;
        }
        const std::size_t cut = rowStarts_.find(pending_, std::max(chunkSize_, head_.size()));
        if (cut == std::string::npos) {
            if (pending_.size() > std::max(kMaxUncut, chunkSize_) + head_.size()) stopCutting();
            return !stopped_;
        }
        if (!feedInOrder(pending_.data() + headFed_, cut - headFed_)) return false;
        carried_.lines.advance(pending_.data(), pending_.data() + cut, 0);
        carried_.offset = cut;
        pending_.erase(0, cut);
        pendingOffset_ = cut;
        headFed_ = 0;
        mode_ = Mode::CUTTING;
        releaseInOrderIfResting();
    }
    if (mode_ == Mode::CUTTING) {
        for (;;) {
            const std::size_t cut = rowStarts_.find(pending_, nextChunkSize());
            if (cut == std::string::npos) break;
            dispatch(cut, false);
            collect(inFlightLimit());
            if (stopped_) return false;
        }
        if (pending_.size() > std::max(kMaxUncut, chunkSize_)) stopCutting();
    }
    return !stopped_;
}

double ChunkedConversion::textPerByte() const {
    if (takenBytes_ == 0) return 0;
    return static_cast<double>(takenText_) / static_cast<double>(takenBytes_);
}

std::size_t ChunkedConversion::nextChunkSize() const {
    const double perByte = textPerByte();
    if (perByte <= 1) return chunkSize_;
    const auto size = static_cast<std::size_t>(static_cast<double>(textTarget_) / perByte);
    return std::min(chunkSize_, std::max(size, std::min(kMinChunk, chunkSize_)));
}

std::size_t ChunkedConversion::inFlightLimit() const {
    const std::size_t chunk = nextChunkSize();
    const std::size_t byBytes = std::max<std::size_t>(budget_ / (chunk + textTarget_), 2);
    return std::min<std::size_t>(std::size_t{2} * jobs_, byBytes);
}

bool ChunkedConversion::findFirstRow() {
    if (!head_.empty()) return true;
    // The cell table's start tag, with its prefix if it has one; only a guess, which the
    // reader of the head checks.
    const std::size_t name = pending_.find("sheetData");
    if (name == std::string::npos || name >= kMaxHead) return false;
    if (!rowStarts_.aim(pending_, name, "row")) {
        stopCutting();
        return false;
    }
    const std::size_t first = rowStarts_.find(pending_, name);
    if (first == std::string::npos) return false;
    head_ = pending_.substr(0, first);
    Run probe(setup_, false);
    if (!probe.prime(head_)) {
        head_.clear();
        stopCutting();
        return false;
    }
    headColumns_ = probe.parser.describedColumns();
    return true;
}

void ChunkedConversion::dispatch(std::size_t size, bool last) {
    auto chunk = std::make_unique<Chunk>();
    chunk->offset = pendingOffset_;
    chunk->bytes.assign(pending_, 0, size);
    chunk->last = last;
    chunk->textExpected =
        static_cast<std::size_t>(static_cast<double>(size) * 1.125 * textPerByte());
    pending_.erase(0, size);
    pendingOffset_ += size;
    rowStarts_.restart();
    chunks_->add(std::move(chunk), [this](Chunk& piece) { work(piece); });
}

void ChunkedConversion::work(Chunk& chunk) {
    const char* const begin = chunk.bytes.data();
    const char* const end = begin + chunk.bytes.size();
    chunk.lines.advance(begin, end, chunk.offset);
    if (abandoned_) return;
    try {
        Run run(setup_, false);
        if (!run.prime(head_)) return;
        run.capText(textCap_);
        // Text kept for a str result is kept in the buffer it was made in: grown by doubling, it
        // would hold up to as much again unused.
        if (output_ == nullptr) run.writer.text().reserve(std::min(chunk.textExpected, textCap_));
        run.parser.resumeAt(chunk.offset, LineCount(), 0);
        for (const char* p = begin; p < end; p += std::min<std::size_t>(kWorkPiece, end - p)) {
            if (abandoned_) return;
            if (!run.parser.feed(p, std::min<std::size_t>(kWorkPiece, end - p))) break;
        }
        // A reader stops at the last row wanted (RowsComplete): what follows is not read.
        // Otherwise it must end as the next chunk assumes, or end the part well.
        chunk.complete = run.writer.complete();
        if (!chunk.complete) {
            if (chunk.last) {
                if (run.parser.finish() != WorksheetParser::Result::PARSED) return;
            } else if (!run.parser.restsInCells() ||
                       run.parser.describedColumns() != headColumns_) {
                return;
            }
        }
        chunk.overhead = run.writer.overhead();
        chunk.text = std::move(run.writer.text());
        chunk.overheadRoom = run.writer.overheadRoom();
        chunk.numbering = run.parser.rowNumbering();
        chunk.mergedMissed = run.writer.mergedValuesMissed();
        for (const uint32_t index : run.writer.mergedValuesRemembered())
            chunk.mergedRemembered.emplace_back(index, *run.writer.mergedValue(index));
        chunk.read = true;
    } catch (...) {
        // Read again in order, where the failure gets its place among the rows.
    }
}

void ChunkedConversion::collect(std::size_t inFlight) {
    chunks_->collect(inFlight, [this](Chunk& chunk) {
        takeIn(chunk);
        return !stopped_;
    });
    if (stopped_) discardChunks();
}

void ChunkedConversion::discardChunks() {
    abandoned_ = true;
    chunks_->drop();
}

bool ChunkedConversion::accepts(const Chunk& chunk) const {
    if (!chunk.read) return false;
    // Rows without a number before the first with one were counted on from 0, not from the row
    // before the chunk. That changes nothing unless the numbers are used, or a number falls
    // off the grid.
    const uint64_t leading = chunk.numbering.leadingUnnumbered;
    if (leading > 0 && carried_.lastRowNumber != 0) {
        if (usesRowNumbers_ || carried_.lastRowNumber < 0 ||
            static_cast<uint64_t>(carried_.lastRowNumber) + leading > kMaxRow)
            return false;
    }
    if (carried_.overhead > chunk.overheadRoom) return false;
    for (const uint32_t index : chunk.mergedMissed)
        if (index < carried_.mergedKnown.size() && carried_.mergedKnown[index]) return false;
    return true;
}

void ChunkedConversion::takeIn(Chunk& chunk) {
    if (!inOrder_ && accepts(chunk)) {
        const std::size_t textSize = chunk.text.size();
        try {
            deliver(std::move(chunk.text));
        } catch (...) {
            failure_ = std::current_exception();
            outputFailed_ = true;
            stopped_ = true;
            return;
        }
        bytes_ += textSize;
        takenBytes_ += chunk.bytes.size();
        takenText_ += textSize;
        carried_.overhead += chunk.overhead;
        const WorksheetParser::RowNumbering& numbering = chunk.numbering;
        if (numbering.numbered) {
            carried_.lastRowNumber = numbering.last;
        } else if (numbering.rows > 0) {
            carried_.lastRowNumber += static_cast<int32_t>(numbering.rows);
        }
        for (auto& [index, value] : chunk.mergedRemembered) remember(index, std::move(value));
        advanceLines(chunk);
        if (chunk.last) lastTaken_ = true;
        if (chunk.complete) {
            rowsComplete_ = true;
            stopped_ = true;
        }
        return;
    }
    if (!inOrder_) {
        inOrder_ = resumedRun(chunk.offset);
        inOrderStart_ = chunk.offset;
    }
    if (!feedInOrder(chunk.bytes.data(), chunk.bytes.size())) return;
    advanceLines(chunk);
    if (!chunk.last) releaseInOrderIfResting();
}

void ChunkedConversion::advanceLines(const Chunk& chunk) {
    if (chunk.lines.breaks > 0) {
        carried_.lines.breaks += chunk.lines.breaks;
        carried_.lines.lineStart = chunk.lines.lineStart;
    }
    carried_.offset = chunk.offset + chunk.bytes.size();
}

void ChunkedConversion::remember(uint32_t index, std::string value) {
    if (carried_.mergedKnown.size() <= index) {
        carried_.mergedKnown.resize(index + 1, 0);
        carried_.mergedValues.resize(index + 1);
    }
    carried_.mergedValues[index] = std::move(value);
    carried_.mergedKnown[index] = 1;
}

std::unique_ptr<ChunkedConversion::Run> ChunkedConversion::resumedRun(uint64_t offset) {
    auto run = std::make_unique<Run>(setup_, false);
    // The head was read so once already, when the cutting started.
    run->prime(head_);
    run->parser.resumeAt(offset, carried_.lines, carried_.lastRowNumber);
    run->writer.setCarriedOverhead(carried_.overhead);
    for (std::size_t index = 0; index < carried_.mergedKnown.size(); ++index) {
        if (carried_.mergedKnown[index])
            run->writer.rememberMergedValue(static_cast<uint32_t>(index),
                                            carried_.mergedValues[index]);
    }
    run->writer.setOutput(sink_);
    return run;
}

bool ChunkedConversion::feedInOrder(const char* data, std::size_t size) {
    if (!inOrder_->parser.feed(data, size)) {
        stopped_ = true;
        return false;
    }
    return true;
}

void ChunkedConversion::releaseInOrderIfResting() {
    if (!inOrder_ || stopped_ || head_.empty()) return;
    Run& run = *inOrder_;
    if (!run.parser.restsInCells() || run.parser.describedColumns() != headColumns_) return;
    carried_.lastRowNumber = run.parser.rowNumbering().last;
    carried_.overhead = run.writer.carriedOverhead() + run.writer.overhead();
    for (const uint32_t index : run.writer.mergedValuesRemembered())
        remember(index, *run.writer.mergedValue(index));
    try {
        run.writer.flush();
    } catch (...) {
        failure_ = std::current_exception();
        outputFailed_ = true;
        stopped_ = true;
        return;
    }
    bytes_ += run.writer.written();
    // Its text per byte sizes the chunks that follow.
    takenBytes_ += carried_.offset - inOrderStart_;
    takenText_ += run.writer.written();
    inOrder_.reset();
}

void ChunkedConversion::stopCutting() {
    if (mode_ == Mode::CUTTING) {
        collect(0);
        if (stopped_) return;
        if (!inOrder_) {
            inOrder_ = resumedRun(pendingOffset_);
            inOrderStart_ = pendingOffset_;
        }
    }
    mode_ = Mode::IN_ORDER;
    if (pending_.size() > headFed_)
        feedInOrder(pending_.data() + headFed_, pending_.size() - headFed_);
    pending_.clear();
    headFed_ = 0;
}

void ChunkedConversion::deliver(std::string&& text) {
    if (output_ == nullptr) {
        text_.append(std::move(text));
        return;
    }
    for (std::size_t at = 0; at < text.size(); at += CsvWriter::kOutputPiece)
        (*output_)(text.data() + at, std::min(CsvWriter::kOutputPiece, text.size() - at));
}

ConversionOutcome ChunkedConversion::finish() {
    if (!stopped_) {
        if (mode_ == Mode::HEAD) {
            stopCutting();
        } else if (mode_ == Mode::CUTTING) {
            if (!pending_.empty()) dispatch(pending_.size(), true);
            collect(0);
        }
    }
    if (chunks_ && !chunks_->empty()) discardChunks();
    // A part that ends between two chunks ends inside its cell table: the reader in order
    // finds the fault where the part ends.
    if (!inOrder_ && !lastTaken_ && !failure_ && !rowsComplete_)
        inOrder_ = resumedRun(carried_.offset);

    ConversionOutcome outcome;
    Run* const run = inOrder_.get();
    if (received_ == 0) {
        outcome.errors.push_back("Empty worksheet data");
    } else if (failure_) {
        describe(failure_, outcome);
    } else if (!lastTaken_ && !rowsComplete_) {
        // The reader in order read the part's end, or as far as the rows wanted reach.
        try {
            if (run->parser.finish() == WorksheetParser::Result::NO_PARSER)
                outcome.errors.push_back("Failed to create XML reader for worksheet");
        } catch (const RowsComplete&) {
            // The rows wanted are written; the part was read no further.
        } catch (...) {
            describe(std::current_exception(), outcome);
        }
    }
    if (!outcome.errors.empty()) {
        // What was rendered before the failure is handed over, wherever the part was cut.
        if (run != nullptr && !outputFailed_) {
            try {
                run->writer.flush();
            } catch (...) {
                // The failure already being reported is the sheet's.
            }
        }
        return outcome;
    }
    if (run != nullptr) {
        bytes_ += run->writer.written();
        if (output_ == nullptr) {
            text_.append(std::move(run->writer.text()));
        } else {
            run->writer.flush();
        }
    }
    outcome.bytes = bytes_;
    if (output_ == nullptr) outcome.text = std::move(text_);
    return outcome;
}

}  // namespace quernix::core
