#include "shared_strings_store.h"

#include <algorithm>
#include <utility>

#include "../api/xlsx_error.h"
#include "../util/xml_reader.h"
#include "rich_text.h"

namespace quernix::core {
namespace {

constexpr int kReaderOptions = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_COMPACT;
constexpr std::size_t kMinimumPoolReserve = 8388608;

bool isSharedStringItem(xmlTextReaderPtr reader) {
    return nameIs(elementName(reader, XmlVocabulary::SpreadsheetMl), "si");
}

// Number of `si` items; the `count` attribute of `sst` is only a hint (Excel counts
// references there), so the items themselves are counted.
uint64_t countItems(xmlTextReaderPtr reader) {
    uint64_t items = 0;
    int status = xmlTextReaderRead(reader);
    while (status == 1) {
        if (isSharedStringItem(reader)) {
            ++items;
            status = xmlTextReaderNext(reader);  // skip the item's content
        } else {
            status = xmlTextReaderRead(reader);
        }
    }
    return items;
}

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

SharedStringsStore::SharedStringsStore(CsvOptions::SharedStringsMode mode)
    : SharedStringsStore(mode, &StringsTempFile::defaultNameNumber) {}

SharedStringsStore::SharedStringsStore(CsvOptions::SharedStringsMode mode,
                                       StringsTempFile::NameNumbers nameNumbers)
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

        uint64_t items;
        {
            XmlReader reader(bytes, kReaderOptions);
            if (!reader) throw XlsxError("Failed to create XML reader for sharedStrings.xml");
            items = countItems(reader.get());
        }

        bool inMemory;
        switch (mode_) {
            case CsvOptions::SharedStringsMode::IN_MEMORY:
                inMemory = true;
                break;
            case CsvOptions::SharedStringsMode::AUTO:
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

        XmlReader reader(bytes, kReaderOptions);
        if (!reader) throw XlsxError("Failed to re-create XML reader for sharedStrings.xml");
        std::string text;
        int status;
        while ((status = xmlTextReaderRead(reader.get())) == 1) {
            if (!isSharedStringItem(reader.get())) continue;
            text.clear();
            // A table cut off inside an item keeps the text read up to the cut.
            status = readRichText(reader.get(), text);
            cutToMaxLength(text);
            store(text);
            if (status != 1) break;
        }

        if (inMemory) {
            offsets_.push_back(static_cast<uint32_t>(pool_.size()));
        } else {
            tempFile_->flush();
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

bool SharedStringsStore::lookupInto(uint64_t index, std::string& out) {
    if (!loaded_ || index >= count_) return false;
    if (tempFile_ != nullptr) {
        const uint64_t next =
            index + 1 < recordPositions_.size() ? recordPositions_[index + 1] : tempFile_->end();
        return tempFile_->read(recordPositions_[index], next, out);
    }
    const uint32_t start = offsets_[index];
    out.assign(pool_.data() + start, offsets_[index + 1] - start - 1);
    return true;
}

std::optional<std::string> SharedStringsStore::lookup(uint64_t index) {
    std::string text;
    if (!lookupInto(index, text)) return std::nullopt;
    return text;
}

}  // namespace quernix::core
