#include "core/sharedstrings/shared_strings_store.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "core/sharedstrings/rich_text.h"
#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "core/xml/namespace_filter.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

// The pool is reserved from the part's declared size, which text plus terminators reach only
// when entities expand it, up to the memory AUTO means to use: beyond it, or when a hostile
// part declares far more than it holds, the pool grows as strings arrive.
constexpr uint64_t kMaxPoolReserve = SharedStringsStore::kMemoryLimit;
// Index vectors are reserved for the items the declared size suggests, up to this many.
constexpr uint64_t kMaxItemsReserve = SharedStringsStore::kMemoryItemLimit;

// Hands the text of every `si` to the store.
class TableEvents : public XmlHandler {
public:
    explicit TableEvents(std::function<void(std::string&)> store) : store_(std::move(store)) {}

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

private:
    void finishItem() {
        inItem_ = false;
        store_(text_.finish());
    }

    std::function<void(std::string&)> store_;
    NamespaceFilter namespace_;
    RichTextCollector text_;
    bool inItem_ = false;
};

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

SharedStringsStore::SharedStringsStore(Storage mode)
    : SharedStringsStore(mode, &StringsTempFile::defaultNameNumber) {}

SharedStringsStore::SharedStringsStore(Storage mode, StringsTempFile::NameNumbers nameNumbers,
                                       uint64_t memoryItemLimit)
    : mode_(mode), nameNumbers_(std::move(nameNumbers)), memoryItemLimit_(memoryItemLimit) {}

SharedStringsStore::~SharedStringsStore() {
    clear();
}

void SharedStringsStore::clear() {
    loaded_ = false;
    count_ = 0;
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
    tempFile_.reset();
    std::vector<uint64_t>().swap(recordPositions_);
}

const std::string& SharedStringsStore::tempPath() const {
    static const std::string kNone;
    return tempFile_ != nullptr ? tempFile_->path() : kNone;
}

void SharedStringsStore::load(OpcPackage& package, const std::string& partName) {
    clear();
    if (!package.hasPart(partName)) {
        loaded_ = true;
        return;
    }
    try {
        prepare(package.declaredPartSize(partName));

        TableEvents events([this, &partName](std::string& text) {
            cutToMaxLength(text);
            // Whatever a parser's recovery lets through, only UTF-8 enters the table.
            if (!isValidUtf8(text)) throw XlsxError("Encoding error in part: " + partName);
            store(text);
        });
        // A character XML forbids is dropped and an undefined entity gives nothing, and reading
        // goes on; any other fault ends the table there.
        XmlPartParser parser(events, XmlFaults::SKIP_BAD_CHARACTERS);
        // The part is read to its end even once the parser has stopped, so that a damaged entry
        // fails the load however its XML went before the damage.
        bool parsing = true;
        package.streamPart(partName, [&parser, &parsing](const char* data, std::size_t size) {
            if (parsing) parsing = parser.feed(data, size);
            return true;
        });
        const XmlResult result = parser.finish();
        if (result == XmlResult::NO_PARSER)
            throw XlsxError("Failed to create XML reader for sharedStrings.xml");
        // Text that cannot be decoded is no damage to recover from: strings would silently
        // lose bytes, so the table fails (and with it the call).
        if (result == XmlResult::UNDECODABLE)
            throw XlsxError("Encoding error in part: " + partName);
        // An entity bomb is no damage to recover from: what it let through is garbage, so
        // the table fails (and with it the call).
        if (parser.stoppedAtEntityLoop())
            throw XlsxError("Entity expansion refused (an entity bomb) in shared strings part: " +
                            partName);
        // A malformed table is not an error: the strings read before the fault remain.
        events.finish();

        if (tempFile_ != nullptr) {
            tempFile_->finishWriting();
        } else {
            offsets_.push_back(static_cast<uint32_t>(pool_.size()));
        }
    } catch (...) {
        clear();
        throw;
    }
    loaded_ = true;
}

void SharedStringsStore::prepare(uint64_t partSize) {
    // Items of the estimated size; the vectors grow past it for a table of shorter ones.
    const auto items =
        static_cast<std::size_t>(std::min(partSize / kEstimatedItemSize, kMaxItemsReserve));
    if (mode_ == Storage::EXTERNAL) {
        tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
        recordPositions_.reserve(items);
        return;
    }
    pool_.reserve(static_cast<std::size_t>(std::min(partSize, kMaxPoolReserve)));
    offsets_.reserve(items + 1);
}

void SharedStringsStore::store(const std::string& text) {
    // AUTO leaves memory at the item limit, or sooner when the pool's 32-bit offsets would not
    // reach a string's end.
    if (mode_ == Storage::AUTO && tempFile_ == nullptr &&
        (count_ == memoryItemLimit_ || poolWouldOverflow(text)))
        moveToFile();
    ++count_;
    if (tempFile_ != nullptr) {
        recordPositions_.push_back(tempFile_->append(text.data(), text.size()));
        return;
    }
    if (poolWouldOverflow(text))
        throw XlsxError("Shared strings table too large to hold in memory");
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    pool_.append(text);
    pool_.push_back('\0');
}

void SharedStringsStore::moveToFile() {
    tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
    // As many again are likely to follow the strings that filled memory.
    recordPositions_.reserve(2 * static_cast<std::size_t>(count_));
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    for (std::size_t i = 0; i < count_; ++i) {
        const uint32_t start = offsets_[i];
        recordPositions_.push_back(
            tempFile_->append(pool_.data() + start, offsets_[i + 1] - start - 1));
    }
    std::string().swap(pool_);
    std::vector<uint32_t>().swap(offsets_);
}

bool SharedStringsStore::appendTo(uint64_t index, std::string& out) {
    if (!loaded_ || index >= count_) return false;
    if (tempFile_ != nullptr) {
        const uint64_t next =
            index + 1 < recordPositions_.size() ? recordPositions_[index + 1] : tempFile_->end();
        return tempFile_->appendRecord(recordPositions_[index], next, out);
    }
    const uint32_t start = offsets_[index];
    out.append(pool_.data() + start, offsets_[index + 1] - start - 1);
    return true;
}

void SharedStringsStore::prefetchEntry(uint64_t index) const {
    if (!loaded_ || index >= count_) return;
    if (tempFile_ != nullptr) {
        __builtin_prefetch(&recordPositions_[index]);
    } else {
        __builtin_prefetch(&offsets_[index]);
    }
}

void SharedStringsStore::prefetchText(uint64_t index) const {
    if (!loaded_ || index >= count_) return;
    if (tempFile_ != nullptr) {
        tempFile_->prefetch(recordPositions_[index]);
    } else {
        __builtin_prefetch(pool_.data() + offsets_[index]);
    }
}

std::optional<std::string> SharedStringsStore::lookup(uint64_t index) {
    std::string text;
    if (!appendTo(index, text)) return std::nullopt;
    return text;
}

}  // namespace quernix::core
