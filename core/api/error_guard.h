#pragma once

#include <exception>
#include <string>

#include "core/api/operation_error.h"
#include "core/util/read_error.h"
#include "core/util/xlsx_error.h"

namespace quernix::detail {

// Runs the body of a public operation, giving every failure exactly one prefix and its kind.
template <typename Body>
auto withErrorPrefix(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const core::XlsxError& error) {
        throw OperationError(std::string("XLSX parsing error: ") + error.what(), error.kind());
    } catch (const core::ReadError& error) {
        throw OperationError(std::string("Error reading XLSX file: ") + error.what(), error.kind());
    } catch (const std::exception& error) {
        throw OperationError(std::string("Error reading XLSX file: ") + error.what(),
                             ErrorKind::OTHER);
    }
}

}  // namespace quernix::detail
