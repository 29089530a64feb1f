#pragma once

// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>

#include "core/api/csv_options.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/styles/styles_registry.h"

namespace quernix::fuzz {

// Options for one input, derived from its first byte so that the fuzzer explores them together
// with the content.
inline quernix::CsvOptions optionsFrom(uint8_t flags) {
    quernix::CsvOptions options;
    if (flags & 0x01) options.merged_handling = quernix::CsvOptions::MergedHandling::PROPAGATE;
    options.include_hidden_rows = (flags & 0x02) == 0;
    options.include_hidden_columns = (flags & 0x04) == 0;
    options.quote_all = (flags & 0x08) != 0;
    if (flags & 0x10) options.date_mode = quernix::CsvOptions::DateMode::RAW;
    if (flags & 0x20) options.newline = quernix::CsvOptions::Newline::CRLF;
    static const char kDelimiters[] = {',', ';', '\t', '\0'};
    options.delimiter = kDelimiters[(flags >> 6) & 3];
    return options;
}

// A loaded shared-string table and style sheet for the targets that convert worksheets, built
// once: strings 0-4 (plain, with delimiters and a line break, empty, long, rich) and date styles 1
// and 2. The table is held in memory, so neither the package nor its file is needed afterwards.
struct Lookups {
    Lookups();
    core::SharedStringsStore strings;
    core::StylesRegistry styles;
};

}  // namespace quernix::fuzz
