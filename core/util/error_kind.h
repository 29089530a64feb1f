#pragma once

#include <cstdint>

namespace quernix::core {

// What a failure is, for callers that handle some apart; its message says the rest.
enum class ErrorKind : uint8_t {
    OTHER,
    FILE_NOT_FOUND,   // the workbook does not exist
    SHEET_NOT_FOUND,  // no sheet of that name, or an index out of range
    LIMIT,            // an archive limit or the output allowance was exceeded
};

}  // namespace quernix::core
