#include "core/xml/external_entity_barrier.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <mutex>

namespace quernix::core {
namespace {

// Number of ExternalEntityBarrier objects alive on this thread. libxml2 calls the entity loader
// synchronously from the reading thread, so a non-zero count means the load was asked for by
// one of our documents.
thread_local int t_barriersAlive = 0;

std::mutex g_loaderMutex;
xmlExternalEntityLoader g_previousLoader = nullptr;

xmlParserInputPtr refusingLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
    if (t_barriersAlive > 0) return nullptr;
    xmlExternalEntityLoader previous;
    {
        std::lock_guard<std::mutex> lock(g_loaderMutex);
        previous = g_previousLoader;
    }
    return previous != nullptr ? previous(url, id, context) : nullptr;
}

// The loader is process-wide in libxml2. Ours defers to whatever was installed before it for
// documents that are not ours, and is put back if another library replaced it since.
void installRefusingLoader() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    std::lock_guard<std::mutex> lock(g_loaderMutex);
    xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
    if (current != refusingLoader) {
        g_previousLoader = current;
        xmlSetExternalEntityLoader(refusingLoader);
    }
}

}  // namespace

ExternalEntityBarrier::ExternalEntityBarrier() {
    installRefusingLoader();
    ++t_barriersAlive;
}

ExternalEntityBarrier::~ExternalEntityBarrier() {
    --t_barriersAlive;
}

}  // namespace quernix::core
