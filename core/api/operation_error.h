#pragma once

#include <stdexcept>
#include <string>

#include "core/util/error_kind.h"

namespace quernix {

using ErrorKind = core::ErrorKind;

// What the public operations throw: the message with its prefix, and the kind of failure, so
// that callers never have to read the message to tell a missing workbook or sheet, or a limit,
// from the rest.
class OperationError : public std::runtime_error {
public:
    OperationError(const std::string& message, ErrorKind kind)
        : std::runtime_error(message), kind_(kind) {}

    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace quernix
