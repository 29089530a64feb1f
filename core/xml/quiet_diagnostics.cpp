/*
 * Mutes libxml2's generic and structured error handlers on the current thread, with a per-thread
 * count so that nested guards save and restore the handlers only once.
 */
#include "core/xml/quiet_diagnostics.h"

#include <libxml/xmlerror.h>

namespace quernix::core {
namespace {

// The diagnostics guards alive on this thread, and the handlers the first of them replaced.
thread_local int t_quietAlive = 0;
thread_local xmlGenericErrorFunc t_savedGeneric = nullptr;
thread_local void* t_savedGenericContext = nullptr;
thread_local xmlStructuredErrorFunc t_savedStructured = nullptr;
thread_local void* t_savedStructuredContext = nullptr;

void dropGenericDiagnostic(void*, const char*, ...) {}
void dropStructuredDiagnostic(void*, xmlErrorPtr) {}

}  // namespace

QuietDiagnostics::QuietDiagnostics() {
    // Only the guard that finds the count at 0 saves. A nested guard would save the dropping
    // handlers over the host's, and the last destructor would then put the dropping ones back.
    if (t_quietAlive++ > 0) return;
    t_savedGeneric = xmlGenericError;
    t_savedGenericContext = xmlGenericErrorContext;
    t_savedStructured = xmlStructuredError;
    t_savedStructuredContext = xmlStructuredErrorContext;
    xmlSetGenericErrorFunc(nullptr, dropGenericDiagnostic);
    xmlSetStructuredErrorFunc(nullptr, dropStructuredDiagnostic);
}

QuietDiagnostics::~QuietDiagnostics() {
    if (--t_quietAlive > 0) return;
    xmlSetGenericErrorFunc(t_savedGenericContext, t_savedGeneric);
    xmlSetStructuredErrorFunc(t_savedStructuredContext, t_savedStructured);
}

}  // namespace quernix::core
