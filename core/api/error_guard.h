#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "core/util/xlsx_error.h"

namespace quernix::detail {

// Runs the body of a public operation, giving every failure exactly one prefix.
template <typename Body>
auto withErrorPrefix(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const core::XlsxError& error) {
        throw std::runtime_error(std::string("XLSX parsing error: ") + error.what());
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("Error reading XLSX file: ") + error.what());
    }
}

}  // namespace quernix::detail
