// One part read on one thread and on several, over raw bytes: any difference in what is read is
// a fault. Byte 1 bit 7 picks the part. A worksheet is converted, and its text, errors and what
// an output received must match: byte 0 picks the options; byte 1 the threads (2 to 4, bits
// 0-1), whether the text goes to an output (bit 2), whether shared strings and date styles are at
// hand (bit 3), a cell range B2: (bit 4), a row limit of 5 (bit 5) and the grid layout (bit 6).
// A shared-strings table is read: where the threads' read does not leave it to a reading in
// order, its strings and error must match; where it does, the strings it took in must begin the
// ones read in order. Bytes 2 and 3 give the chunk size (1 to 4096). The
// rest is the part, which arrives in pieces of 61 bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/conversion_settings.h"
#include "core/csv/sheet_converter.h"
#include "core/sharedstrings/chunked_table_read.h"
#include "core/util/thread_pool.h"
#include "fuzz/fuzz_common.h"

using namespace quernix;
using namespace quernix::core;

namespace {

quernix::fuzz::Lookups* lookups = nullptr;
ThreadPool* pool = nullptr;

struct Outcome {
    SheetCsv sheet;
    std::string handed;
};

Outcome convert(const char* part, std::size_t size, const CsvOptions& options, bool withLookups,
                bool streamed, unsigned jobs, std::size_t chunkSize) {
    // As the conversion allows, with a smaller floor so that runs stay fast.
    SheetConverter converter(
        detail::csvFormatOf(options), withLookups ? &lookups->strings : nullptr,
        withLookups ? &lookups->styles : nullptr, withLookups, uint64_t{1} << 20);
    converter.setThreads(jobs, chunkSize, pool);
    Outcome outcome;
    const CsvOutput output = [&](const char* data, std::size_t length) {
        outcome.handed.append(data, length);
    };
    outcome.sheet = converter.convert(
        [&](const ChunkSink& sink) {
            for (std::size_t at = 0; at < size; at += 61) {
                if (!sink(part + at, std::min<std::size_t>(61, size - at))) break;
            }
        },
        streamed ? &output : nullptr);
    return outcome;
}

struct TableOutcome {
    std::vector<std::string> strings;
    std::string error;
    bool read = false;  // false: to be read again in order
};

TableOutcome readTable(const char* part, std::size_t size, unsigned jobs, std::size_t chunkSize) {
    TableOutcome outcome;
    try {
        ChunkedTableRead table(
            "xl/sharedStrings.xml",
            [&](std::string_view text) { outcome.strings.emplace_back(text); }, jobs, chunkSize,
            pool);
        for (std::size_t at = 0; at < size; at += 61)
            table.feed(part + at, std::min<std::size_t>(61, size - at));
        outcome.read = table.finish();
    } catch (const std::exception& error) {
        outcome.error = error.what();
        outcome.read = true;
    }
    return outcome;
}

void compareTables(const char* part, std::size_t size, unsigned jobs, std::size_t chunkSize) {
    const TableOutcome one = readTable(part, size, 1, chunkSize);
    if (!one.read) std::abort();
    const TableOutcome many = readTable(part, size, jobs, chunkSize);
    // A read left to the reading in order keeps the strings it took in, which must be the first
    // ones that reading gives.
    const bool prefix = many.strings.size() <= one.strings.size() &&
                        std::equal(many.strings.begin(), many.strings.end(), one.strings.begin());
    if (many.read ? many.strings != one.strings || many.error != one.error : !prefix) {
        std::fprintf(stderr, "one thread: %zu strings, error '%s'; %u threads: %zu, '%s'\n",
                     one.strings.size(), one.error.c_str(), jobs, many.strings.size(),
                     many.error.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lookups = new quernix::fuzz::Lookups();
    pool = new ThreadPool(4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    CsvOptions options = quernix::fuzz::optionsFrom(data[0]);
    if ((data[1] & 0x10) != 0) options.cell_range = "B2:";
    if ((data[1] & 0x20) != 0) options.max_rows = 5;
    if ((data[1] & 0x40) != 0) options.layout = CsvOptions::Layout::GRID;
    const unsigned jobs = 2 + (data[1] & 0x03) % 3;
    const bool streamed = (data[1] & 0x04) != 0;
    const bool withLookups = (data[1] & 0x08) != 0;
    const std::size_t chunkSize = 1 + ((data[2] | (data[3] << 8)) % 4096);
    const char* part = reinterpret_cast<const char*>(data + 4);
    const std::size_t partSize = size - 4;
    if ((data[1] & 0x80) != 0) {
        compareTables(part, partSize, jobs, chunkSize);
        return 0;
    }

    const Outcome one = convert(part, partSize, options, withLookups, streamed, 1, chunkSize);
    const Outcome many = convert(part, partSize, options, withLookups, streamed, jobs, chunkSize);
    if (many.sheet.text != one.sheet.text || many.sheet.errors != one.sheet.errors ||
        many.sheet.errorKind != one.sheet.errorKind || many.sheet.bytes != one.sheet.bytes ||
        many.handed != one.handed) {
        std::fprintf(stderr,
                     "one thread: %zu bytes, %zu errors; %u threads: %zu bytes, %zu errors\n",
                     one.sheet.text.size() + one.handed.size(), one.sheet.errors.size(), jobs,
                     many.sheet.text.size() + many.handed.size(), many.sheet.errors.size());
        std::abort();
    }
    return 0;
}
