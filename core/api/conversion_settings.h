#pragma once

// What each layer takes from the caller's options: the driver builds these once per call.

#include "core/api/csv_options.h"
#include "core/csv/csv_format.h"
#include "core/package/zip_limits.h"
#include "core/sharedstrings/shared_strings_store.h"

namespace quernix::detail {

core::CsvFormat csvFormatOf(const CsvOptions& options);
core::SharedStringsStore::Storage stringStorageOf(const CsvOptions& options);
core::ZipLimits zipLimitsOf(const CsvOptions& options);

}  // namespace quernix::detail
