#include "core/sharedstrings/table_reader.h"

#include <utility>

#include "core/sharedstrings/rich_text.h"
#include "core/sharedstrings/shared_strings_store.h"
#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "core/xml/namespace_filter.h"

namespace quernix::core {
namespace {

// Cuts `text` to its first kMaxStringLength code points, never inside a UTF-8 sequence.
void cutToMaxLength(std::string& text) {
    if (text.size() <= SharedStringsStore::kMaxStringLength) return;
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (codePoints == SharedStringsStore::kMaxStringLength) {
            text.resize(i);
            return;
        }
        ++codePoints;
    }
}

}  // namespace

// Hands the text of every `si` on.
class TableEvents : public XmlHandler {
public:
    TableEvents(const std::string& partName, TableReader::Store store)
        : partName_(partName), store_(std::move(store)) {}

    void startElement(std::string_view name, std::string_view uri, const XmlAttributes&) override {
        if (!namespace_.accepts(uri)) return;
        if (inItem_) {
            text_.startElement(name);
        } else if (name == "si") {
            inItem_ = true;
            text_.reset();
        }
    }
    void endElement(std::string_view, std::string_view uri) override {
        if (!inItem_ || !namespace_.accepts(uri)) return;
        if (text_.endElement()) finishItem();
    }
    void characters(std::string_view text) override {
        if (inItem_) text_.characters(text);
    }
    // A table cut off inside an item, by its end or a fault, keeps the text read up to the cut.
    void finish() {
        if (inItem_) finishItem();
    }

    bool inItem() const { return inItem_; }
    // While priming, items are counted, not stored.
    bool priming = false;
    uint64_t primedItems = 0;

private:
    void finishItem() {
        inItem_ = false;
        if (priming) {
            ++primedItems;
            return;
        }
        std::string& text = text_.finish();
        cutToMaxLength(text);
        // Whatever a parser's recovery lets through, only UTF-8 enters the table.
        if (!isValidUtf8(text)) throw XlsxError("Encoding error in part: " + partName_);
        store_(text);
    }

    const std::string& partName_;
    TableReader::Store store_;
    NamespaceFilter namespace_;
    RichTextCollector text_;
    bool inItem_ = false;
};

// A character XML forbids is dropped and an undefined entity gives nothing, and reading goes
// on; any other fault ends the table there.
TableReader::TableReader(std::string partName, Store store)
    : partName_(std::move(partName)),
      events_(std::make_unique<TableEvents>(partName_, std::move(store))),
      parser_(*events_, XmlFaults::SKIP_BAD_CHARACTERS) {}

TableReader::~TableReader() = default;

bool TableReader::feed(const char* data, std::size_t size) {
    return parser_.feed(data, size);
}

bool TableReader::finish() {
    const XmlResult result = parser_.finish();
    if (result == XmlResult::NO_PARSER)
        throw XlsxError("Failed to create XML reader for sharedStrings.xml");
    // Text that cannot be decoded is no damage to recover from: strings would silently lose
    // bytes, so the table fails (and with it the call).
    if (result == XmlResult::UNDECODABLE) throw XlsxError("Encoding error in part: " + partName_);
    // An entity bomb is no damage to recover from: what it let through is garbage, so the table
    // fails (and with it the call).
    if (parser_.stoppedAtEntityLoop())
        throw XlsxError("Entity expansion refused (an entity bomb) in shared strings part: " +
                        partName_);
    events_->finish();
    return result == XmlResult::WELL_FORMED;
}

bool TableReader::prime(std::string_view head) {
    events_->priming = true;
    const bool reading = parser_.feed(head.data(), head.size());
    events_->priming = false;
    return reading && events_->primedItems == 0 && restsBetweenItems();
}

void TableReader::resumeAt(uint64_t offset) {
    parser_.resumeAt(offset, LineCount());
}

bool TableReader::restsBetweenItems() const {
    return !events_->inItem() && parser_.restsInRoot();
}

}  // namespace quernix::core
