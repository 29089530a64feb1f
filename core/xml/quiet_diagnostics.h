#pragma once

namespace quernix::core {

// While an object of this type lives on a thread, libxml2 writes nothing to standard error from
// that thread: its generic and structured error handlers there (libxml2 keeps them per thread)
// drop every message. The handlers found when the first such object started are put back when
// the last one ends, so a host program's own handlers are left as they were. A parser's own
// handler (a SAX parser's `serror`) still receives its faults.
class QuietDiagnostics {
public:
    QuietDiagnostics();
    ~QuietDiagnostics();
    QuietDiagnostics(const QuietDiagnostics&) = delete;
    QuietDiagnostics& operator=(const QuietDiagnostics&) = delete;
};

}  // namespace quernix::core
