// The conversion of one worksheet part, over raw bytes. Byte 0 picks the options; byte 1 the size
// of the pieces the part arrives in (bits 0-5, 0 for one piece), the grid layout with a limit of
// 50 rows (bit 6) and whether shared strings and date styles are at hand (bit 7). The rest is the
// worksheet part. A part that converts whole must give the same text whatever pieces it arrives in.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/api/conversion_settings.h"
#include "core/csv/sheet_converter.h"
#include "core/util/utf8.h"
#include "fuzz/fuzz_common.h"

using namespace quernix;
using namespace quernix::core;

namespace {

quernix::fuzz::Lookups* lookups = nullptr;

struct Outcome {
    bool parsed = false;
    std::string text;
};

// The part through the conversion users run, arriving in pieces of `piece` bytes; `streamed`
// hands the text to an output as it is written, as conversion to a file does.
Outcome convert(const char* part, std::size_t size, std::size_t piece, const CsvOptions& options,
                bool withLookups, bool streamed) {
    // As the conversion allows, with a smaller floor so that runs stay fast.
    SheetConverter converter(
        detail::csvFormatOf(options), withLookups ? &lookups->strings : nullptr,
        withLookups ? &lookups->styles : nullptr, withLookups, uint64_t{1} << 20);
    std::string handed;
    const CsvOutput output = [&](const char* data, std::size_t length) {
        handed.append(data, length);
    };
    SheetCsv sheet = converter.convert(
        [&](const ChunkSink& sink) {
            for (std::size_t at = 0; at < size; at += piece) {
                if (!sink(part + at, std::min(piece, size - at))) break;
            }
        },
        streamed ? &output : nullptr);
    Outcome outcome;
    outcome.parsed = sheet.errors.empty();
    if (streamed && outcome.parsed) {
        if (!sheet.text.empty() || sheet.bytes != handed.size()) std::abort();
        sheet.text = std::move(handed);
    }
    if (outcome.parsed && !sheet.text.empty() && sheet.text.back() != '\n') std::abort();
    // The binding hands the text to Python as a str, which only UTF-8 can become.
    if (!isValidUtf8(sheet.text)) std::abort();
    outcome.text = std::move(sheet.text);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lookups = new quernix::fuzz::Lookups();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    CsvOptions options = quernix::fuzz::optionsFrom(data[0]);
    const uint8_t control = data[1];
    if (control & 0x40) {
        options.layout = CsvOptions::Layout::GRID;
        options.max_rows = 50;
    }
    const char* part = reinterpret_cast<const char*>(data + 2);
    const std::size_t partSize = size - 2;
    const bool withLookups = (control & 0x80) != 0;

    const Outcome whole = convert(part, partSize, partSize + 1, options, withLookups, false);
    const std::size_t piece = control & 0x3f;
    if (piece != 0 && whole.parsed) {
        const Outcome pieces = convert(part, partSize, piece, options, withLookups, true);
        if (!pieces.parsed || pieces.text != whole.text) {
            std::fprintf(stderr, "pieces of %zu bytes: parsed %d, text\n%s\nwhole: text\n%s\n",
                         piece, pieces.parsed ? 1 : 0, pieces.text.substr(0, 2000).c_str(),
                         whole.text.substr(0, 2000).c_str());
            std::abort();
        }
    }
    return 0;
}
