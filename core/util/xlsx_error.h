#pragma once

#include <stdexcept>
#include <string>

#include "core/util/error_kind.h"

namespace quernix::core {

// A malformed or unreadable file, reported by the reading layers. Public operations turn it
// into a runtime error prefixed "XLSX parsing error: ".
class XlsxError : public std::runtime_error {
public:
    explicit XlsxError(const std::string& message, ErrorKind kind = ErrorKind::OTHER)
        : std::runtime_error(message), kind_(kind) {}

    ErrorKind kind() const { return kind_; }

private:
    ErrorKind kind_;
};

}  // namespace quernix::core
