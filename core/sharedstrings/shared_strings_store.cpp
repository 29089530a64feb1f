#include "core/sharedstrings/shared_strings_store.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "core/sharedstrings/rich_text.h"
#include "core/util/utf8.h"
#include "core/util/xlsx_error.h"
#include "core/xml/xml_part_parser.h"

namespace quernix::core {
namespace {

constexpr std::size_t kMinimumPoolReserve = 8388608;

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

// The number of `si` start tags ("<si", or "<prefix:si", followed by a blank, '>' or '/'),
// counted in the bytes themselves: the `count` attribute of `sst` is only a hint (Excel counts
// references there), and a scan of the bytes costs far less than a parse. Markup inside
// comments or CDATA could make it overcount; it only sizes the pool and picks the storage.
uint64_t countItems(const std::string& bytes) {
    uint64_t items = 0;
    const char* const end = bytes.data() + bytes.size();
    const char* p = bytes.data();
    while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
        ++p;
        const char* name = p;
        const char* q = p;
        while (q < end && q - p < 64 && isNameChar(*q)) ++q;
        if (q < end && *q == ':') name = q + 1;
        if (end - name >= 3 && name[0] == 's' && name[1] == 'i' &&
            (name[2] == '>' || name[2] == '/' || name[2] == ' ' || name[2] == '\t' ||
             name[2] == '\n' || name[2] == '\r'))
            ++items;
    }
    return items;
}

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
    SpreadsheetNamespace namespace_;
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

SharedStringsStore::SharedStringsStore(Storage mode, StringsTempFile::NameNumbers nameNumbers)
    : mode_(mode), nameNumbers_(std::move(nameNumbers)) {}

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
        const std::string bytes = package.readPart(partName);

        const uint64_t items = countItems(bytes);

        bool inMemory;
        switch (mode_) {
            case Storage::IN_MEMORY:
                inMemory = true;
                break;
            case Storage::AUTO:
                inMemory = items <= kMemoryLimit / kEstimatedItemSize;
                break;
            default:
                inMemory = false;
                break;
        }
        if (inMemory) {
            // Text plus terminator never exceeds the part's own bytes unless entities expand
            // it; the pool grows past the reserve in that case.
            const std::size_t estimate = static_cast<std::size_t>(
                std::max<uint64_t>(2 * kEstimatedItemSize * items, kMinimumPoolReserve));
            pool_.reserve(std::min(estimate, bytes.size()));
            offsets_.reserve(static_cast<std::size_t>(items) + 1);
        } else {
            tempFile_ = std::make_unique<StringsTempFile>(nameNumbers_);
            recordPositions_.reserve(static_cast<std::size_t>(items));
        }

        TableEvents events([this, &partName](std::string& text) {
            cutToMaxLength(text);
            // Whatever a parser's recovery lets through, only UTF-8 enters the table.
            if (!isValidUtf8(text)) throw XlsxError("Encoding error in part: " + partName);
            store(text);
        });
        // A character XML forbids is dropped and an undefined entity gives nothing, and reading
        // goes on; any other fault ends the table there.
        XmlPartParser parser(events, XmlFaults::SKIP_BAD_CHARACTERS);
        parser.feed(bytes.data(), bytes.size());
        const XmlResult result = parser.finish();
        if (result == XmlResult::NoParser)
            throw XlsxError("Failed to create XML reader for sharedStrings.xml");
        // Text that cannot be decoded is no damage to recover from: strings would silently
        // lose bytes, so the table fails (and with it the call).
        if (result == XmlResult::Undecodable)
            throw XlsxError("Encoding error in part: " + partName);
        // An entity bomb is no damage to recover from: what it let through is garbage, so
        // the table fails (and with it the call).
        if (parser.stoppedAtEntityLoop())
            throw XlsxError("Entity expansion refused (an entity bomb) in shared strings part: " +
                            partName);
        // A malformed table is not an error: the strings read before the fault remain.
        events.finish();

        if (inMemory) {
            offsets_.push_back(static_cast<uint32_t>(pool_.size()));
        } else {
            tempFile_->finishWriting();
        }
    } catch (...) {
        clear();
        throw;
    }
    loaded_ = true;
}

void SharedStringsStore::store(const std::string& text) {
    ++count_;
    if (tempFile_ != nullptr) {
        recordPositions_.push_back(tempFile_->append(text.data(), text.size()));
        return;
    }
    // Every offset, the end of the pool included, must fit in 32 bits.
    if (pool_.size() + text.size() + 1 > UINT32_MAX)
        throw XlsxError("Shared strings table too large to hold in memory");
    offsets_.push_back(static_cast<uint32_t>(pool_.size()));
    pool_.append(text);
    pool_.push_back('\0');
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

bool SharedStringsStore::lookupInto(uint64_t index, std::string& out) {
    out.clear();
    return appendTo(index, out);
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
    if (!lookupInto(index, text)) return std::nullopt;
    return text;
}

}  // namespace quernix::core
