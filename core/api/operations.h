#pragma once

// The public operations of the core. Each reports failure only by throwing std::runtime_error
// with a message prefixed "XLSX parsing error: " (a malformed or unreadable file) or
// "Error reading XLSX file: " (everything else).

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/api/csv_options.h"
#include "core/api/sheet_metadata.h"

namespace quernix {

// A sheet chosen by exact name, or by zero-based position (-1 meaning the first sheet).
using SheetSelector = std::variant<std::string, int32_t>;

std::string readSheetToCsv(const std::string& xlsx_path, const SheetSelector& sheet,
                           const CsvOptions& options);
std::string readFirstSheetToCsv(const std::string& xlsx_path);
std::string readSpecificSheet(const std::string& xlsx_path, const std::string& sheet_name,
                              const CsvOptions& options);
std::map<std::string, std::string> readMultipleSheets(const std::string& xlsx_path,
                                                      const std::vector<std::string>& sheet_names,
                                                      const CsvOptions& options);

// Only the archive limits of `options` matter to a listing.
std::vector<SheetMetadata> getSheetList(const std::string& xlsx_path,
                                        const CsvOptions& options = CsvOptions());
std::vector<SheetMetadata> getVisibleSheets(const std::string& xlsx_path,
                                            const CsvOptions& options = CsvOptions());

}  // namespace quernix
