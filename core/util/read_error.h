#pragma once

#include <stdexcept>
#include <string>

#include "core/util/error_kind.h"

namespace quernix::core {

// A failure of a known kind that is no fault of the file's bytes: a sheet that is not there, a
// sheet whose output outgrew its allowance. Public operations turn it into a runtime error
// prefixed "Error reading XLSX file: ", as any other failure.
class ReadError : public std::runtime_error {
public:
    ReadError(const std::string& message, ErrorKind kind)
        : std::runtime_error(message), kind_(kind) {}

    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace quernix::core
