// The kept errors and the `jobs` argument of core_call.h.

#include "bindings/core_call.h"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace py = pybind11;

namespace quernix::bindings {

KeptError keep(py::error_already_set& error) {
    return std::make_unique<py::error_already_set>(std::move(error));
}

void raiseIfKept(KeptError& kept) {
    if (!kept) return;
    // Moving the pointer out leaves `kept` empty, so a second call with it returns at once instead
    // of raising a moved-from error.
    KeptError error = std::move(kept);
    throw py::error_already_set(std::move(*error));
}

bool onMainThread() {
    // The main thread's identity never changes; asked once, with the lock held.
    static const auto mainIdent =
        py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
    return PyThread_get_thread_ident() == mainIdent;
}

namespace {

std::atomic<bool> g_abandoned{false};

}  // namespace

void checkInterrupt(bool mainThread, KeptError& interrupted) {
    const bool abandoned = g_abandoned.load(std::memory_order_relaxed);
    // Away from the main thread a poll normally ends here, after one relaxed load and without
    // taking the lock.
    if (!mainThread && !abandoned) return;
    py::gil_scoped_acquire lock;
    if (abandoned) {
        PyErr_SetNone(PyExc_KeyboardInterrupt);
    } else if (PyErr_CheckSignals() == 0) {
        return;
    }
    // The default constructor takes over the Python error that is set at this point, either the
    // KeyboardInterrupt or what the signal handler raised, so one must be set on both paths here.
    py::error_already_set error;
    interrupted = keep(error);
    throw quernix::ConversionStopped{};
}

void abandonConversions() {
    g_abandoned = true;
}

unsigned jobsOf(const std::optional<long long>& jobs) {
    if (!jobs) return 0;
    if (*jobs < 1) throw py::value_error("jobs must be a positive integer or None");
    // Clamped before the cast: 4294967297 would otherwise narrow to 1 where unsigned has 32 bits,
    // and now gives 1024.
    return static_cast<unsigned>(std::min<long long>(*jobs, 1024));
}

}  // namespace quernix::bindings
