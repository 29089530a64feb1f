#pragma once

// Helpers shared by the fuzz targets.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/api/csv_options.h"

namespace plumtab_fuzz {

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

// libxml2 prints a diagnostic for every malformed document; fuzzing makes millions of them.
void silenceLibxml2();

// A file holding `bytes` in the system temporary directory, removed with the object.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& bytes);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace plumtab_fuzz
