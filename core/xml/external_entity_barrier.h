#pragma once

namespace quernix::core {

// While an object of this type lives on a thread, libxml2's requests to load an external entity
// or DTD from that thread are refused, whatever the URL scheme (file:// included). The loader
// is process-wide; ours hands every other request to the loader installed before it.
class ExternalEntityBarrier {
public:
    ExternalEntityBarrier();
    ~ExternalEntityBarrier();
    ExternalEntityBarrier(const ExternalEntityBarrier&) = delete;
    ExternalEntityBarrier& operator=(const ExternalEntityBarrier&) = delete;
};

}  // namespace quernix::core
