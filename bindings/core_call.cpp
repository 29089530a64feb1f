// The kept errors and the `jobs` argument of core_call.h.

#include "bindings/core_call.h"

#include <pybind11/pybind11.h>

#include <algorithm>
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
    KeptError error = std::move(kept);
    throw py::error_already_set(std::move(*error));
}

unsigned jobsOf(const std::optional<long long>& jobs) {
    if (!jobs) return 0;
    if (*jobs < 1) throw py::value_error("jobs must be a positive integer or None");
    return static_cast<unsigned>(std::min<long long>(*jobs, 1024));
}

}  // namespace quernix::bindings
