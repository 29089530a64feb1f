#pragma once

#include <stdexcept>
#include <string>

namespace quernix::core {

// A malformed or unreadable file, reported by the reading layers. Public operations turn it
// into a runtime error prefixed "XLSX parsing error: ".
class XlsxError : public std::runtime_error {
public:
    explicit XlsxError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quernix::core
