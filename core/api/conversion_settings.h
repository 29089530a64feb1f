#pragma once

// What each layer takes from the caller's options: the driver builds these once per call.

#include <string>

#include "core/api/csv_options.h"
#include "core/csv/csv_format.h"
#include "core/package/zip_limits.h"
#include "core/sharedstrings/shared_strings_store.h"

namespace quernix::detail {

// Throws std::invalid_argument for a cell range that CsvOptions::cell_range does not take.
core::CsvFormat csvFormatOf(const CsvOptions& options);
core::CellWindow cellWindowOf(const std::string& text);
core::SharedStringsStore::Storage stringStorageOf(const CsvOptions& options);
core::ZipLimits zipLimitsOf(const CsvOptions& options);

}  // namespace quernix::detail
