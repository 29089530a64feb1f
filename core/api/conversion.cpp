#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/api/conversion_settings.h"
#include "core/api/error_guard.h"
#include "core/api/operations.h"
#include "core/csv/sheet_converter.h"
#include "core/package/opc_package.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"
#include "core/util/interruption.h"
#include "core/util/read_error.h"
#include "core/util/thread_pool.h"
#include "core/util/xlsx_error.h"
#include "core/workbook/workbook.h"

namespace quernix {

namespace {

std::atomic<std::size_t> chunkSize{core::SheetConverter::kChunkSize};

using core::OpcPackage;
using core::SheetInfo;
using core::Workbook;
using core::XlsxError;

// The part a workbook relationship of `type` points at, when it exists; else `fallback`.
std::string relatedPartOr(OpcPackage& package, const Workbook& workbook, const char* type,
                          const char* fallback) {
    const auto related = workbook.relatedPart(type);
    if (related && package.hasPart(*related)) return *related;
    return fallback;
}

// Everything one call shares across the sheets it converts. The workbook's tables are only read
// once loaded, so the threads of a call share them.
class ConversionContext {
public:
    // `jobs` threads read the workbook's tables (0: one per CPU).
    ConversionContext(const WorkbookSource& source, const CsvOptions& options, unsigned jobs)
        : source_(source),
          limits_(detail::zipLimitsOf(options)),
          format_(detail::csvFormatOf(options)),
          package_(limits_),
          workbook_(package_),
          strings_(detail::stringStorageOf(options)) {
        source.open(package_);
        workbook_.open();
        try {
            styles_.load(package_, relatedPartOr(package_, workbook_, "styles", "xl/styles.xml"));
            if (options.number_style == CsvOptions::NumberStyle::DISPLAYED)
                styles_.compileDisplayFormats();
        } catch (const XlsxError&) {
            // Without styles numbers stay numbers; the conversion goes on.
        }
        // A table that cannot be read would turn every text cell into an empty field while the
        // call reports success, so its failure fails the call.
        const unsigned threads = jobs != 0 ? jobs : core::availableCpus();
        strings_.setThreads(threads,
                            std::min(chunkSize.load(), core::SharedStringsStore::kChunkSize));
        stringsPart_ = relatedPartOr(package_, workbook_, "sharedStrings", "xl/sharedStrings.xml");
        if (threads > 1) {
            // The sheets are read while loadStrings() reads the table: a cell waits only for
            // its own string.
            stringsLate_ = true;
            strings_.lookUpWhileLoading();
        } else {
            strings_.load(package_, stringsPart_);
        }
    }

    // Whether the table is still to be read by loadStrings(), on the caller's thread, while
    // other threads convert the sheets.
    bool stringsLate() const { return stringsLate_; }
    void loadStrings() { strings_.load(package_, stringsPart_); }

    Workbook& workbook() { return workbook_; }
    OpcPackage& package() { return package_; }
    const WorkbookSource& source() const { return source_; }
    const core::ZipLimits& limits() const { return limits_; }

    // Compressed bytes that converting the sheet reads; 0 when its part cannot be found, which
    // the conversion itself reports.
    uint64_t storedBytes(const SheetInfo& sheet) {
        try {
            const uint64_t size = package_.storedSize(workbook_.worksheetPath(sheet));
            return format_.readsTwice() ? 2 * size : size;
        } catch (const XlsxError&) {
            return 0;
        }
    }

    // Reads the sheet from `package`, this context's own or another handle on the same file.
    // The part is parsed as it is decompressed, so it is never held whole in memory.
    core::SheetCsv convert(OpcPackage& package, const SheetInfo& sheet, uint64_t overheadFloor,
                           const core::CsvOutput* output,
                           const core::ZipReader::StoredReadObserver& observer, unsigned jobs,
                           unsigned sheetsAtOnce) {
        core::SheetConverter converter(
            format_, stringsLate_ || strings_.loaded() ? &strings_ : nullptr,
            styles_.loaded() ? &styles_ : nullptr, workbook_.isDate1904(), overheadFloor);
        converter.setThreads(jobs, chunkSize.load(), nullptr, sheetsAtOnce);
        converter.keepTextInPieces();
        const std::string path = workbook_.worksheetPath(sheet);
        // Nothing reaches an output before the table is read: a table that fails leaves it
        // untouched, as when the table is read first.
        core::CsvOutput held;
        if (stringsLate_ && output != nullptr) {
            held = [this, output, open = false](const char* data, std::size_t size) mutable {
                if (!open) awaitStrings();
                open = true;
                (*output)(data, size);
            };
            output = &held;
        }
        return converter.convert(
            [&](const core::ChunkSink& sink) { package.streamPart(path, sink, observer); }, output);
    }

    // Returns once the table is read; throws when it could not be.
    void awaitStrings() { strings_.awaitLoad(); }

private:
    WorkbookSource source_;
    core::ZipLimits limits_;
    core::CsvFormat format_;
    OpcPackage package_;
    Workbook workbook_;
    core::StylesRegistry styles_;
    core::SharedStringsStore strings_;
    std::string stringsPart_;
    bool stringsLate_ = false;
};

// The reading of compressed worksheet data by every thread of a call, reported at most about
// ten times a second.
class ProgressMeter {
public:
    ProgressMeter(const ProgressReport& report, uint64_t total)
        : report_(report), total_(total), last_(std::chrono::steady_clock::now()) {}

    // Throws what the report throws, and ConversionStopped on every thread once it has thrown.
    void add(uint64_t bytes) {
        done_.fetch_add(bytes, std::memory_order_relaxed);
        if (stopped_.load(std::memory_order_relaxed)) throw ConversionStopped{};
        if (!report_) return;
        const auto now = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || now - last_ < kInterval) return;
        last_ = now;
        report(std::min(done_.load(std::memory_order_relaxed), total_));
    }

    void finish() {
        if (!report_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        report(total_);
    }

private:
    static constexpr std::chrono::milliseconds kInterval{100};

    void report(uint64_t done) {
        if (stopped_.load(std::memory_order_relaxed)) throw ConversionStopped{};
        try {
            report_(done, total_);
        } catch (...) {
            stopped_.store(true, std::memory_order_relaxed);
            throw;
        }
    }

    const ProgressReport& report_;
    const uint64_t total_;
    std::atomic<uint64_t> done_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point last_;
};

// One sheet of a call: where its text goes (nowhere: kept whole), and what became of it. A run
// that starts out failed (a sheet not found) is not converted.
struct SheetRun {
    SheetInfo sheet;
    const core::CsvOutput* output = nullptr;
    core::SheetCsv result;
    std::exception_ptr failure;
};

// Converts `runs`, `jobs` at a time (0: one per CPU). Each thread takes the next sheet in order
// and reads it through its own handle on the archive. Once a sheet fails, the sheets after it
// are stopped or never started, while those before it run to their end: so the first failure in
// order never depends on threads or timing. `finished` is told of each sheet that succeeds, on
// the thread that converted it. The floor of the output allowance is shared equally by the
// sheets, so that its bound holds for the call.
void convertAll(ConversionContext& context, std::vector<SheetRun>& runs, unsigned jobs,
                const ProgressReport& progress,
                const std::function<void(std::size_t, core::SheetCsv&)>& finished) {
    std::size_t failed = SIZE_MAX;
    uint64_t total = 0;
    for (std::size_t i = 0; i < runs.size() && i < failed; ++i) {
        if (runs[i].failure) {
            failed = i;
        } else {
            total += context.storedBytes(runs[i].sheet);
        }
    }
    ProgressMeter meter(progress, total);
    const uint64_t floor = core::CsvWriter::kOverheadFloor / std::max<std::size_t>(runs.size(), 1);

    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{failed};
    // Set when the caller's interrupt check stopped the call: every thread stops, the sheets
    // before the first failure included.
    std::atomic<bool> stopAll{false};
    std::exception_ptr interrupted;  // the stop, as the caller's thread caught it
    auto failAt = [&](std::size_t index) {
        std::size_t seen = firstFailure.load();
        while (index < seen && !firstFailure.compare_exchange_weak(seen, index)) {
        }
    };
    // `package` null: the thread opens a handle of its own.
    auto work = [&](OpcPackage* package, unsigned chunkJobs, unsigned sheetsAtOnce) {
        std::optional<OpcPackage> own;
        for (std::size_t index = next++; index < runs.size(); index = next++) {
            if (index >= firstFailure.load() || stopAll.load()) return;
            SheetRun& run = runs[index];
            try {
                if (package == nullptr) {
                    own.emplace(context.limits());
                    context.source().open(*own);
                    package = &*own;
                }
                run.result = context.convert(
                    *package, run.sheet, floor, run.output,
                    [&, index](std::size_t bytes) {
                        if (index > firstFailure.load(std::memory_order_relaxed) ||
                            stopAll.load(std::memory_order_relaxed))
                            throw ConversionStopped{};
                        meter.add(bytes);
                    },
                    chunkJobs, sheetsAtOnce);
                if (!run.result.errors.empty()) {
                    failAt(index);
                } else if (finished) {
                    context.awaitStrings();
                    finished(index, run.result);
                }
            } catch (...) {
                // The caller's stop ends every sheet, and is what the call throws; a sheet's own
                // failure ends only those after it. Only the caller's thread can be stopped so.
                if (core::interruptRaised()) {
                    stopAll = true;
                    interrupted = std::current_exception();
                }
                run.failure = std::current_exception();
                failAt(index);
            }
        }
    };

    // One budget of threads: the sheets at once, and what is left over for each one's chunks.
    const std::size_t budget = jobs != 0 ? jobs : core::availableCpus();
    const std::size_t wanted =
        std::max<std::size_t>(std::min<std::size_t>(budget, std::min(runs.size(), failed)), 1);
    const auto chunkJobs = static_cast<unsigned>(std::max<std::size_t>(budget / wanted, 1));
    const auto sheetsAtOnce = static_cast<unsigned>(wanted);
    auto poll = [&] {
        try {
            if (!stopAll.load()) core::pollInterrupt();
        } catch (const ConversionStopped&) {
            interrupted = std::current_exception();
            stopAll = true;
        }
    };
    // A table read while the sheets convert is read on the caller's thread, the only one that
    // hears its interrupt check; the sheets then all go to other threads.
    const bool late = context.stringsLate();
    std::exception_ptr tableFailure;
    {
        const std::size_t others = late ? wanted : wanted - 1;
        core::TaskGroup group(core::ThreadPool::shared(), static_cast<unsigned>(others));
        std::vector<std::size_t> tickets;
        for (std::size_t i = 0; i < others; ++i)
            tickets.push_back(group.add([&] { work(nullptr, chunkJobs, sheetsAtOnce); }));
        if (late) {
            try {
                context.loadStrings();
            } catch (...) {
                tableFailure = std::current_exception();
                if (core::interruptRaised()) interrupted = tableFailure;
                stopAll = true;
            }
        } else {
            work(&context.package(), chunkJobs, sheetsAtOnce);
        }
        // The caller's thread keeps polling its interrupt check while the others finish, so
        // that a stop asked of it reaches them. It polls as often as between the pieces of a
        // sheet it converts: the check itself runs at most once per its own interval.
        constexpr std::chrono::milliseconds kWaitingPoll{2};
        for (const std::size_t ticket : tickets) group.waitFor(ticket, poll, kWaitingPoll);
    }
    if (interrupted) std::rethrow_exception(interrupted);
    // As when the table is read before any sheet: its failure is the call's.
    if (tableFailure) std::rethrow_exception(tableFailure);
    if (firstFailure.load() == SIZE_MAX && !stopAll.load()) meter.finish();
}

std::string joinErrors(const std::vector<std::string>& errors) {
    std::string joined;
    for (const std::string& error : errors) {
        if (!joined.empty()) joined += "; ";
        joined += error;
    }
    return joined;
}

// Throws the failure of the first sheet in order that failed, if any; `named` words the
// problems of a damaged part for a call that names its sheets.
void throwFirstFailure(const std::vector<SheetRun>& runs, bool named) {
    for (const SheetRun& run : runs) {
        if (run.failure) std::rethrow_exception(run.failure);
        if (run.result.errors.empty()) continue;
        if (!named)
            throw core::ReadError("Sheet parsing errors: " + joinErrors(run.result.errors),
                                  run.result.errorKind);
        throw core::ReadError(
            "Sheet parsing errors for '" + run.sheet.name + "': " + joinErrors(run.result.errors),
            run.result.errorKind);
    }
}

SheetInfo selectSheet(Workbook& workbook, const SheetSelector& sheet) {
    if (const int32_t* index = std::get_if<int32_t>(&sheet)) {
        const std::vector<SheetInfo> sheets = workbook.getSheets();
        if (*index == -1 && !sheets.empty()) return sheets.front();
        if (*index >= 0 && static_cast<std::size_t>(*index) < sheets.size())
            return sheets[static_cast<std::size_t>(*index)];
        throw core::ReadError("Sheet index out of range: " + std::to_string(*index),
                              core::ErrorKind::SHEET_NOT_FOUND);
    }
    const std::string& name = std::get<std::string>(sheet);
    std::optional<SheetInfo> found = workbook.findSheet(name);
    if (!found) throw core::ReadError("Sheet not found: " + name, core::ErrorKind::SHEET_NOT_FOUND);
    return std::move(*found);
}

// One sheet, its text kept whole (`output` null) or handed over.
core::SheetCsv convertOne(const WorkbookSource& source, const SheetSelector& sheet,
                          const CsvOptions& options, const core::CsvOutput* output,
                          const ProgressReport& progress, unsigned jobs) {
    ConversionContext context(source, options, jobs);
    std::vector<SheetRun> runs(1);
    try {
        runs[0].sheet = selectSheet(context.workbook(), sheet);
    } catch (const core::ReadError&) {
        // Reported after the table, whose failure comes first.
        runs[0].failure = std::current_exception();
    }
    runs[0].output = output;
    convertAll(context, runs, jobs, progress, {});
    throwFirstFailure(runs, false);
    return std::move(runs[0].result);
}

// The named sheets with their outputs (null: text kept whole), in order. A name that is not
// found fails at its place in the order, as when converting one sheet after the other.
void convertNamed(const WorkbookSource& source, const std::vector<std::string>& names,
                  const std::vector<const core::CsvOutput*>& outputs, const CsvOptions& options,
                  unsigned jobs, const ProgressReport& progress,
                  const std::function<void(std::size_t, core::SheetCsv&)>& finished) {
    ConversionContext context(source, options, jobs);
    std::vector<SheetRun> runs(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::optional<SheetInfo> sheet = context.workbook().findSheet(names[i]);
        if (sheet) {
            runs[i].sheet = std::move(*sheet);
        } else {
            runs[i].sheet.name = names[i];
            runs[i].failure = std::make_exception_ptr(
                core::ReadError("Sheet not found: " + names[i], core::ErrorKind::SHEET_NOT_FOUND));
        }
        runs[i].output = outputs[i];
    }
    convertAll(context, runs, jobs, progress, finished);
    throwFirstFailure(runs, true);
}

}  // namespace

CsvText readSheetText(const WorkbookSource& source, const SheetSelector& sheet,
                      const CsvOptions& options, unsigned jobs) {
    return detail::withErrorPrefix(
        [&] { return std::move(convertOne(source, sheet, options, nullptr, {}, jobs).pieces); });
}

std::string readSheetToCsv(const WorkbookSource& source, const SheetSelector& sheet,
                           const CsvOptions& options, unsigned jobs) {
    return readSheetText(source, sheet, options, jobs).join();
}

uint64_t writeSheetToCsv(const WorkbookSource& source, const SheetSelector& sheet,
                         const CsvOptions& options, const CsvOutput& output,
                         const ProgressReport& progress, unsigned jobs) {
    return detail::withErrorPrefix(
        [&] { return convertOne(source, sheet, options, &output, progress, jobs).bytes; });
}

std::size_t setChunkSize(std::size_t bytes) {
    return chunkSize.exchange(bytes);
}

std::string readFirstSheetToCsv(const WorkbookSource& source) {
    return readSheetToCsv(source, SheetSelector(int32_t{-1}), CsvOptions());
}

std::string readSpecificSheet(const WorkbookSource& source, const std::string& sheet_name,
                              const CsvOptions& options, unsigned jobs) {
    return readSheetToCsv(source, SheetSelector(sheet_name), options, jobs);
}

std::vector<uint64_t> writeMultipleSheets(const WorkbookSource& source,
                                          const std::vector<SheetOutput>& sheets,
                                          const CsvOptions& options, unsigned jobs,
                                          const ProgressReport& progress) {
    std::vector<std::string> names;
    std::vector<const core::CsvOutput*> outputs;
    for (const SheetOutput& sheet : sheets) {
        names.push_back(sheet.name);
        outputs.push_back(&sheet.output);
    }
    std::vector<uint64_t> written(sheets.size(), 0);
    detail::withErrorPrefix([&] {
        convertNamed(
            source, names, outputs, options, jobs, progress,
            [&](std::size_t index, core::SheetCsv& sheet) { written[index] = sheet.bytes; });
    });
    return written;
}

void readMultipleSheets(const WorkbookSource& source, const std::vector<std::string>& sheet_names,
                        const CsvOptions& options, unsigned jobs,
                        const std::function<void(std::size_t index, CsvText&& text)>& done) {
    const std::vector<const core::CsvOutput*> outputs(sheet_names.size(), nullptr);
    detail::withErrorPrefix([&] {
        convertNamed(source, sheet_names, outputs, options, jobs, {},
                     [&](std::size_t index, core::SheetCsv& sheet) {
                         done(index, std::move(sheet.pieces));
                     });
    });
}

std::map<std::string, std::string> readMultipleSheets(const WorkbookSource& source,
                                                      const std::vector<std::string>& sheet_names,
                                                      const CsvOptions& options) {
    std::map<std::string, std::string> result;
    std::vector<std::string> texts(sheet_names.size());
    readMultipleSheets(source, sheet_names, options, 1,
                       [&](std::size_t index, CsvText&& text) { texts[index] = text.join(); });
    for (std::size_t i = 0; i < sheet_names.size(); ++i)
        result[sheet_names[i]] = std::move(texts[i]);
    return result;
}

}  // namespace quernix
