#include "fuzz/fuzz_common.h"

#include <libxml/xmlerror.h>

namespace quernix::fuzz {
namespace {

void ignoreDiagnostic(void*, const char*, ...) {}

}  // namespace

void silenceLibxml2() {
    xmlSetGenericErrorFunc(nullptr, ignoreDiagnostic);
}

}  // namespace quernix::fuzz
