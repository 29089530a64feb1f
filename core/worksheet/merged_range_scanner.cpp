/*
 * Feeds a worksheet part piece by piece to an XML parser and gathers the ranges of its mergeCell
 * elements until finish() hands them over.
 */
#include "core/worksheet/merged_range_scanner.h"

#include "core/worksheet/cell_ref.h"
#include "core/xml/namespace_filter.h"

namespace quernix::core {

// Collects the merged ranges of a part and nothing else.
class MergedRangeScanner::Events : public XmlHandler {
public:
    void startElement(std::string_view name, std::string_view uri,
                      const XmlAttributes& attributes) override {
        if (name != "mergeCell" || !namespace_.accepts(uri)) return;
        const std::string_view* ref = attributes.find("ref");
        if (ref == nullptr) return;
        // A reference that does not parse is skipped and the scan goes on.
        if (auto range = parseRange(*ref)) ranges.push_back(*range);
    }
    void endElement(std::string_view, std::string_view) override {}
    void characters(std::string_view) override {}

    std::vector<MergedRange> ranges;

private:
    NamespaceFilter namespace_;
};

// The parser refers to *events_, so events_ must stay declared before parser_: it is then built
// first and destroyed last.
MergedRangeScanner::MergedRangeScanner(XmlPartParser::Route route)
    : events_(std::make_unique<Events>()),
      parser_(std::make_unique<XmlPartParser>(*events_, XmlFaults::STOP, route)) {}

MergedRangeScanner::~MergedRangeScanner() = default;

bool MergedRangeScanner::feed(const char* data, std::size_t size) {
    return parser_->feed(data, size);
}

// Moves the list out, so call it once, after the last feed(). The parser's result is ignored:
// ranges found before malformed content are still returned.
std::vector<MergedRange> MergedRangeScanner::finish() {
    parser_->finish();
    return std::move(events_->ranges);
}

}  // namespace quernix::core
