#pragma once

// How the register files call the core: with the interpreter lock released, the core's failures
// raised as plumtab.XlsxError, and Python errors raised in callbacks kept until the call ends.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/api/operations.h"

namespace quernix::bindings {

// A failure of a core operation (a bad workbook, an unreadable file), raised in Python as
// plumtab.XlsxError, a RuntimeError, or as its subclass for the kind (register_errors.cpp).
struct WorkbookError : std::runtime_error {
    WorkbookError(const std::string& message, ErrorKind failureKind)
        : std::runtime_error(message), kind(failureKind) {}
    ErrorKind kind;
};

// A Python error caught on a converting thread, kept until the call raises it on the caller's.
// Set and cleared with the lock held.
using KeptError = std::unique_ptr<pybind11::error_already_set>;

KeptError keep(pybind11::error_already_set& error);

// Raises the kept error, if there is one, on the calling thread.
void raiseIfKept(KeptError& kept);

// Whether this is the interpreter's main thread, the one where signal handlers run.
bool onMainThread();

// The interrupt check of a call: from the main thread, takes the lock and runs the pending
// signal handlers; from any thread, stops once abandonConversions() was called. A stop keeps
// its error (KeyboardInterrupt) and throws ConversionStopped.
void checkInterrupt(bool mainThread, KeptError& interrupted);

// Stops, as by Ctrl-C, every conversion running or started from now on in any thread: for a
// program that leaves on Ctrl-C while other threads convert.
void abandonConversions();

// Runs the core operation `call` with the interpreter lock released; the lock is taken back
// when it returns or throws. The callers copy the options while the lock is held, so another
// thread changing the caller's object cannot race with the conversion. From the main thread,
// Ctrl-C (any signal handler that raises) stops the call within about 50 ms of a poll, and its
// exception is raised here; so does abandonConversions() from any thread.
template <typename Call>
auto withoutLock(Call&& call) -> decltype(call()) {
    KeptError interrupted;
    const bool mainThread = onMainThread();
    try {
        pybind11::gil_scoped_release release;
        const InterruptScope scope([&] { checkInterrupt(mainThread, interrupted); });
        return call();
    } catch (const quernix::OperationError& error) {
        throw WorkbookError(error.what(), error.kind());
    } catch (const std::runtime_error& error) {
        throw WorkbookError(error.what(), ErrorKind::OTHER);
    } catch (const quernix::ConversionStopped&) {
        raiseIfKept(interrupted);
        throw;
    }
}

// Runs the core call `call` with the lock held, for a call that calls back into Python all
// along (reading a file object); its failures are raised as withoutLock raises them.
template <typename Call>
auto withLock(Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const quernix::OperationError& error) {
        throw WorkbookError(error.what(), error.kind());
    }
}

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
