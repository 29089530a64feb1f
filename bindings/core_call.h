#pragma once

// How the register files call the core: with the interpreter lock released, the core's failures
// raised as plumtab.XlsxError, and Python errors raised in callbacks kept until the call ends.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/api/operations.h"

namespace quernix::bindings {

// A failure of a core operation (a bad workbook, an unreadable file), raised in Python as
// plumtab.XlsxError, a RuntimeError.
struct WorkbookError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Runs the core operation `call` with the interpreter lock released; the lock is taken back
// when it returns or throws. The callers copy the options while the lock is held, so another
// thread changing the caller's object cannot race with the conversion.
template <typename Call>
auto withoutLock(Call&& call) -> decltype(call()) {
    pybind11::gil_scoped_release release;
    try {
        return call();
    } catch (const std::runtime_error& error) {
        throw WorkbookError(error.what());
    }
}

// A Python error caught on a converting thread, kept until the call raises it on the caller's.
// Set and cleared with the lock held.
using KeptError = std::unique_ptr<pybind11::error_already_set>;

KeptError keep(pybind11::error_already_set& error);

// Raises the kept error, if there is one, on the calling thread.
void raiseIfKept(KeptError& kept);

// Runs `call` as withoutLock does. When a callback stopped it (quernix::ConversionStopped),
// `raiseKept` raises the error that callback kept; a stop with no kept error is a bug.
template <typename Call, typename RaiseKept>
auto withoutLockRaisingKept(Call&& call, RaiseKept&& raiseKept) -> decltype(call()) {
    try {
        return withoutLock(std::forward<Call>(call));
    } catch (const quernix::ConversionStopped&) {
        raiseKept();
        throw std::logic_error("conversion stopped without a cause");
    }
}

// The `jobs` argument as the core takes it: 0 (one per CPU) for None.
unsigned jobsOf(const std::optional<long long>& jobs);

}  // namespace quernix::bindings
