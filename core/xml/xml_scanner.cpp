#include "core/xml/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace quernix::core {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespace[] = "http://www.w3.org/2000/xmlns/";

constexpr bool isWhite(char c) {
    // Most bytes asked about are markup or names, past the space.
    return static_cast<unsigned char>(c) <= ' ' &&
           (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// C0 controls other than tab, LF and CR are no XML characters.
constexpr bool isForbiddenControl(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Bytes that end a run of plain text in content: markup, references, line ends, forbidden
// controls, a possible "]]>", and the lead byte of U+FFFE and U+FFFF (which XML forbids).
constexpr std::array<bool, 256> makeTextStops(bool inCdata) {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = isForbiddenControl(static_cast<unsigned char>(c));
    stops['\r'] = true;
    stops[']'] = true;
    stops[0xEF] = true;
    if (!inCdata) {
        stops['<'] = true;
        stops['&'] = true;
    }
    return stops;
}
constexpr std::array<bool, 256> kTextStops = makeTextStops(false);
constexpr std::array<bool, 256> kCdataStops = makeTextStops(true);

// Bytes that an attribute value cannot take as they stand (besides its quote).
constexpr std::array<bool, 256> makeValueStops() {
    std::array<bool, 256> stops{};
    for (int c = 0; c < 0x20; ++c) stops[c] = true;  // controls, and tab and line ends to replace
    stops['<'] = true;
    stops['&'] = true;
    stops[0xEF] = true;
    return stops;
}
constexpr std::array<bool, 256> kValueStops = makeValueStops();
// The cell path also stops at either quote, so that its loop tests one table per byte; a value
// holding the other quote is then left to the general path.
constexpr std::array<bool, 256> makeCellValueStops() {
    std::array<bool, 256> stops = makeValueStops();
    stops['"'] = true;
    stops['\''] = true;
    return stops;
}
constexpr std::array<bool, 256> kCellValueStops = makeCellValueStops();

constexpr std::array<uint8_t, 128> makeAsciiName() {
    // 1: may start a name; 2: may only continue one.
    std::array<uint8_t, 128> kinds{};
    for (int c = 'a'; c <= 'z'; ++c) kinds[c] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) kinds[c] = 1;
    kinds['_'] = 1;
    kinds[':'] = 1;
    for (int c = '0'; c <= '9'; ++c) kinds[c] = 2;
    kinds['-'] = 2;
    kinds['.'] = 2;
    return kinds;
}
constexpr std::array<uint8_t, 128> kAsciiName = makeAsciiName();

bool isNameStartCodePoint(uint32_t c) {
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameCodePoint(uint32_t c) {
    return isNameStartCodePoint(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
           (c >= 0x203F && c <= 0x2040);
}

bool isXmlCharacter(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The code point of the (valid) UTF-8 sequence at `p` and its length; 0 when `end` cuts it.
int decodeUtf8(const char* p, const char* end, uint32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(*p);
    const int length = static_cast<int>(utf8SequenceLength(lead));
    if (end - p < length) return 0;
    codePoint = lead & (0x7F >> length);
    for (int i = 1; i < length; ++i)
        codePoint = (codePoint << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
    return length;
}

// Whether a name starts at `p` (p < end): 1 yes, 0 no, -1 when `end` cuts its first character.
int nameStartsAt(const char* p, const char* end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return kAsciiName[c] == 1 ? 1 : 0;
    uint32_t codePoint = 0;
    if (decodeUtf8(p, end, codePoint) == 0) return -1;
    return isNameStartCodePoint(codePoint) ? 1 : 0;
}

// The end of the name characters from `p`; `end` when the range ends first (or cuts one).
const char* nameEnd(const char* p, const char* end) {
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            if (kAsciiName[c] == 0) return p;
            ++p;
            continue;
        }
        uint32_t codePoint = 0;
        const int length = decodeUtf8(p, end, codePoint);
        if (length == 0) return end;
        if (!isNameCodePoint(codePoint)) return p;
        p += length;
    }
    return end;
}

bool startsNcName(std::string_view name) {
    if (name.empty() || name[0] == ':') return false;
    return nameStartsAt(name.data(), name.data() + name.size()) == 1;
}

// Where a qualified name's prefix ends (kNone without one), as libxml2 splits names with odd
// colons, which are namespace faults (`odd`): ":a", "a:" and "a:1" have no prefix (the colon is
// part of the local name) and "a:b:c" has the prefix "a" and the local name "b:c". False for
// "a:b:1", which libxml2 refuses.
bool splitQName(std::string_view name, std::size_t& colon, bool& odd) {
    colon = kNone;
    odd = false;
    const std::size_t first = name.find(':');
    if (first == kNone) return true;
    odd = true;
    if (first == 0) return true;
    const std::string_view rest = name.substr(first + 1);
    if (!startsNcName(rest)) return true;
    const std::size_t second = rest.find(':');
    if (second != kNone) {
        const std::string_view tail = rest.substr(second + 1);
        if (!tail.empty() && nameStartsAt(tail.data(), tail.data() + tail.size()) != 1)
            return false;
    } else {
        odd = false;
    }
    colon = first;
    return true;
}

// Whether two of `indices` have equal keys. A few are compared pairwise; many (a hostile tag)
// are sorted first.
template <typename Key>
bool hasEqualKeys(std::vector<std::size_t>& indices, Key key) {
    constexpr std::size_t kPairwise = 8;
    if (indices.size() <= kPairwise) {
        for (std::size_t i = 1; i < indices.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (key(indices[i]) == key(indices[j])) return true;
        return false;
    }
    std::sort(indices.begin(), indices.end(),
              [&key](std::size_t a, std::size_t b) { return key(a) < key(b); });
    for (std::size_t i = 1; i < indices.size(); ++i)
        if (key(indices[i]) == key(indices[i - 1])) return true;
    return false;
}

// A name without a colon: no prefix, no namespace fault.
bool isPlain(std::string_view name) {
    for (const char c : name)
        if (c == ':') return false;
    return true;
}

const char* skipWhite(const char* p, const char* end) {
    while (p < end && isWhite(*p)) ++p;
    return p;
}

// Whether `literal` starts at `p`: 1 yes, 0 no, -1 when `end` comes first and the bytes so far
// agree.
int matchLiteral(const char* p, const char* end, std::string_view literal) {
    for (const char c : literal) {
        if (p == end) return -1;
        if (*p++ != c) return 0;
    }
    return 1;
}

// The first character in [p, end) that XML forbids, or end. Its length goes to `length`.
const char* findForbidden(const char* p, const char* end, int& length) {
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (isForbiddenControl(c)) {
            length = 1;
            return p;
        }
        if (c == 0xEF && end - p >= 3 && static_cast<unsigned char>(p[1]) == 0xBF &&
            (static_cast<unsigned char>(p[2]) & 0xFE) == 0xBE) {
            length = 3;
            return p;
        }
    }
    return end;
}

bool isReferenceByte(unsigned char c) {
    return c >= 0x80 || (c < 0x80 && kAsciiName[c] != 0) || c == '#';
}

}  // namespace

// Reads a carried token byte by byte until it is complete, with the same notion of its end as
// the scanner: a '>' outside quotes for tags, "?>", "--" and one more byte for comments, the
// markers of CDATA and DOCTYPE, a ';' (or a byte no reference has) for references, and a fixed
// number of bytes for the one- and two-byte lookaheads of text.
struct XmlScanner::Finder {
    enum class Stage { LOOKAHEAD, REFERENCE, LT, BANG, TAG, INSTRUCTION, COMMENT };

    explicit Finder(unsigned char first) {
        if (first == '<') {
            stage = Stage::LT;
        } else if (first == '&') {
            stage = Stage::REFERENCE;
        } else {
            stage = Stage::LOOKAHEAD;
            need = first == '\r' ? 2 : 3;
        }
    }

    // Whether byte `c` completes the token.
    bool step(unsigned char c) {
        ++seen;
        switch (stage) {
            case Stage::LOOKAHEAD:
                return seen >= need;
            case Stage::REFERENCE:
                return c == ';' || !isReferenceByte(c);
            case Stage::LT:
                if (c == '/') {
                    stage = Stage::TAG;
                } else if (c == '?') {
                    stage = Stage::INSTRUCTION;
                } else if (c == '!') {
                    stage = Stage::BANG;
                } else {
                    stage = Stage::TAG;
                    return tag(c);
                }
                return false;
            case Stage::TAG:
                return tag(c);
            case Stage::INSTRUCTION: {
                const bool done = question && c == '>';
                question = c == '?';
                return done;
            }
            case Stage::BANG:
                return bang(c);
            case Stage::COMMENT:
                if (dashes >= 2) return true;
                dashes = c == '-' ? dashes + 1 : 0;
                return false;
        }
        return true;
    }

    // A tag ends at '>' outside its values; where the scanner finds a fault first, at '<'
    // anywhere (no tag holds one) or at a quote where no value may start, the token must end
    // there too, so that the fault is found at the same place wherever the part was cut.
    bool tag(unsigned char c) {
        if (quote != 0) {
            if (c == static_cast<unsigned char>(quote)) quote = 0;
            return c == '<';
        }
        if (c == '>' || c == '<') return true;
        if ((c == '"' || c == '\'') && afterEquals) {
            quote = static_cast<char>(c);
            afterEquals = false;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            afterEquals = c == '=';
        }
        return false;
    }

    bool bang(unsigned char c) {
        static constexpr std::array<std::string_view, 3> kMarkers = {"--", "[CDATA[", "DOCTYPE"};
        const std::size_t index = seen - 3;  // after "<!"
        bool any = false;
        for (std::size_t k = 0; k < kMarkers.size(); ++k) {
            if ((alive & (1U << k)) == 0) continue;
            if (kMarkers[k][index] != static_cast<char>(c)) {
                alive &= ~(1U << k);
                continue;
            }
            if (index + 1 == kMarkers[k].size()) {
                if (k != 0) return true;
                stage = Stage::COMMENT;
                return false;
            }
            any = true;
        }
        return !any;
    }

    Stage stage;
    std::size_t need = 0;
    std::size_t seen = 1;
    char quote = 0;
    bool afterEquals = false;  // the last byte of the tag but white space was '='
    int dashes = 0;
    bool question = false;
    unsigned alive = 7;
};

XmlScanner::XmlScanner(XmlHandler& handler, XmlFaults faults, XmlCellHandler* cells)
    : handler_(handler), faults_(faults), xmlUri_(intern(kXmlNamespace)), cells_(cells) {}

XmlScanner::~XmlScanner() = default;

bool XmlScanner::feed(const char* data, std::size_t size) {
    if (stopped_) return false;
    if (!utf8_.feed(data, size)) {
        // What lies before the bytes that are not UTF-8 is read, so that the rows delivered do
        // not depend on where the part was cut into pieces.
        read(data, utf8_.validLength());
        undecodable_ = true;
        stopped_ = true;
        return false;
    }
    return read(data, size);
}

bool XmlScanner::read(const char* data, std::size_t size) {
    if (stopped_) return false;
    const uint64_t pieceOffset = fed_;
    fed_ += size;
    if (faulted_) return true;
    const LineCount pieceLines = fedLines_;
    fedLines_.advance(data, data + size, pieceOffset);
    try {
        const char* p = data;
        const char* const end = data + size;
        // A carried token takes the first bytes it needs; it is then scanned where it lies, and
        // whatever it leaves cut off (a lookahead may carry the start of the next token) is
        // carried on in its turn.
        while (!carry_.empty()) {
            const std::size_t taken = completeCarry(p, static_cast<std::size_t>(end - p));
            if (taken == kNone) return !stopped_;
            p += taken;
            std::string token;
            token.swap(carry_);
            offset_ = carryOffset_;
            rangeLines_ = carryLines_;
            rangeIsPiece_ = false;
            const char* const tokenEnd = token.data() + token.size();
            const char* const stop = scan(token.data(), tokenEnd);
            if (stop == nullptr) return !stopped_;
            if (stop < tokenEnd) {
                carry(stop, tokenEnd);
            } else {
                carry_.swap(token);  // keeps the buffer
                carry_.clear();
            }
            if (faulted_) return true;
        }
        offset_ = pieceOffset + static_cast<uint64_t>(p - data);
        rangeLines_ = pieceLines;
        rangeLines_.advance(data, p, pieceOffset);
        rangeIsPiece_ = true;
        const char* const stop = scan(p, end);
        if (stop == nullptr) return !stopped_;
        if (stop < end) carry(stop, end);
    } catch (...) {
        failure_ = std::current_exception();
        stopped_ = true;
        return false;
    }
    return !stopped_;
}

XmlResult XmlScanner::finish() {
    if (!stopped_ && !faulted_ && !carry_.empty()) {
        // A token cut off by the end: a fault inside it is found where it lies, as when the
        // token arrives in one piece; only a token that is merely cut off faults at the end.
        std::string token;
        token.swap(carry_);
        offset_ = carryOffset_;
        rangeLines_ = carryLines_;
        rangeIsPiece_ = false;
        try {
            scan(token.data(), token.data() + token.size());
        } catch (...) {
            failure_ = std::current_exception();
            stopped_ = true;
        }
        if (!faulted_ && !stopped_) carry_.swap(token);
    }
    if (!stopped_ && !faulted_ && (!carry_.empty() || context_ != Context::EPILOG))
        fault(fedLines_.at(fed_));
    if (failure_) std::rethrow_exception(failure_);
    if (undecodable_ || !utf8_.finish()) return XmlResult::UNDECODABLE;
    return malformed_ || fallback_ ? XmlResult::MALFORMED : XmlResult::WELL_FORMED;
}

void XmlScanner::carry(const char* p, const char* end) {
    carryOffset_ = offset_ + static_cast<uint64_t>(p - rangeStart_);
    // The breaks before the token: counted back from the end of the piece when the range ends
    // there, so that the piece is not read twice; a carried range is short.
    if (rangeIsPiece_) {
        LineCount tail;
        tail.advance(p, end, carryOffset_);
        carryLines_ = fedLines_;
        if (tail.breaks > 0) {
            carryLines_.breaks -= tail.breaks;
            const auto* last = static_cast<const char*>(
                memrchr(rangeStart_, '\n', static_cast<std::size_t>(p - rangeStart_)));
            carryLines_.lineStart = last != nullptr ? absolute(last + 1) : rangeLines_.lineStart;
        }
    } else {
        carryLines_ = rangeLines_;
        carryLines_.advance(rangeStart_, p, offset_);
    }
    carry_.assign(p, end);
    // A part cut into many pieces carries a token at nearly every cut: the finder is reused.
    if (finder_) {
        *finder_ = Finder(static_cast<unsigned char>(*p));
    } else {
        finder_ = std::make_unique<Finder>(static_cast<unsigned char>(*p));
    }
    // The scanner found the token cut off, so the finder will not find it complete either.
    for (std::size_t i = 1; i < carry_.size(); ++i)
        if (finder_->step(static_cast<unsigned char>(carry_[i]))) break;
    if (carry_.size() > kMaxTokenLength) fault(carryLines_.at(carryOffset_));
}

std::size_t XmlScanner::completeCarry(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (finder_->step(static_cast<unsigned char>(data[i]))) {
            carry_.append(data, i + 1);
            return i + 1;
        }
    }
    carry_.append(data, size);
    if (carry_.size() > kMaxTokenLength) fault(carryLines_.at(carryOffset_));
    return kNone;
}

const char* XmlScanner::scan(const char* p, const char* end) {
    rangeStart_ = p;
    while (p < end) {
        const char* next = nullptr;
        switch (context_) {
            case Context::CONTENT:
            case Context::CDATA:
                next = text(p, end);
                break;
            default:
                next = outside(p, end);
                break;
        }
        if (next == nullptr || next == p) return next;
        p = next;
    }
    return end;
}

// Text in content, or the inside of a CDATA section: runs of plain bytes are handed over as
// they lie; line ends, references and what XML forbids stop a run.
const char* XmlScanner::text(const char* p, const char* end) {
    const bool inCdata = context_ == Context::CDATA;
    const std::array<bool, 256>& stops = inCdata ? kCdataStops : kTextStops;
    const char* run = p;
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (!stops[c]) {
            ++p;
            continue;
        }
        if (c == ']') {
            if (end - p < 3) break;
            if (p[1] != ']' || p[2] != '>') {
                ++p;
                continue;
            }
            // "]]>" ends a CDATA section, and may stand nowhere else.
            if (!inCdata) return fault(p);
            characters(run, p);
            context_ = Context::CONTENT;
            return p + 3;
        }
        if (c == 0xEF) {
            if (end - p < 3) break;
            if (static_cast<unsigned char>(p[1]) != 0xBF ||
                (static_cast<unsigned char>(p[2]) & 0xFE) != 0xBE) {
                p += 3;
                continue;
            }
        }
        characters(run, p);
        if (c == '<') return markup(p, end);
        if (c == '&') {
            reference_.clear();
            const char* const next = reference(p, end, reference_);
            if (next == nullptr || next == p) return next;
            if (!reference_.empty()) handler_.characters(reference_);
            p = next;
        } else if (c == '\r') {
            if (end - p < 2) return p;
            handler_.characters("\n");
            p += p[1] == '\n' ? 2 : 1;
        } else {
            if (!forbiddenCharacter(p)) return nullptr;
            p += c == 0xEF ? 3 : 1;
        }
        run = p;
    }
    characters(run, p);
    return p;
}

// Before and after the root element: white space, comments and processing instructions, and
// in the prolog the root's start tag (or a document type declaration).
const char* XmlScanner::outside(const char* p, const char* end) {
    p = skipWhite(p, end);
    if (p == end) return end;
    if (context_ == Context::PROLOG && absolute(p) > kMaxProlog) return fault(p);
    if (*p != '<') return fault(p);
    return markup(p, end);
}

const char* XmlScanner::markup(const char* p, const char* end) {
    tokenStart_ = p;
    if (end - p < 2) return p;
    if (p[1] != '?' && p[1] != '!' && inCells()) {
        // The tags of a cell table mostly follow one another with no text between them, so they
        // are read here in a row, without a pass through text() for each.
        for (;;) {
            bool taken = false;
            const char* const next = cellTag(p, end, taken);
            if (!taken) break;
            if (next == nullptr || next == p || end - next < 2 || next[0] != '<' ||
                next[1] == '?' || next[1] == '!' || !inCells())
                return next;
            p = next;
            tokenStart_ = p;
        }
        pushCells();
    }
    if (p[1] == '/') return context_ == Context::CONTENT ? endTag(p, end) : fault(p);
    if (p[1] == '?') return instruction(p, end);
    if (p[1] != '!') return context_ == Context::EPILOG ? fault(p) : startTag(p, end);

    const int match = matchLiteral(p, end, "<!--");
    if (match > 0) return comment(p, end);
    const int cdataMatch = matchLiteral(p, end, "<![CDATA[");
    if (cdataMatch > 0) {
        if (context_ != Context::CONTENT) return fault(p);
        context_ = Context::CDATA;
        return p + 9;
    }
    const int doctypeMatch = matchLiteral(p, end, "<!DOCTYPE");
    if (doctypeMatch > 0) {
        if (context_ != Context::PROLOG) return fault(p);
        fallback_ = true;
        stopped_ = true;
        return nullptr;
    }
    if (match < 0 || cdataMatch < 0 || doctypeMatch < 0) return p;
    return fault(p);
}

const char* XmlScanner::reference(const char* p, const char* end, std::string& out) {
    if (end - p < 2) return p;
    if (p[1] == '#') {
        const char* q = p + 2;
        if (q == end) return p;
        const bool hex = *q == 'x';
        if (hex) ++q;
        const char* const digits = q;
        uint32_t value = 0;
        for (; q < end; ++q) {
            const char c = *q;
            uint32_t digit = 0;
            if (c >= '0' && c <= '9') {
                digit = static_cast<uint32_t>(c - '0');
            } else if (hex && c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (hex && c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                break;
            }
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0x110000) value = 0x110000;
        }
        if (q == end) return p;
        if (*q != ';' || q == digits) return fault(q);
        if (!isXmlCharacter(value)) return forbiddenCharacter(p) ? q + 1 : nullptr;
        char bytes[kMaxUtf8Length];
        out.append(bytes, encodeUtf8(value, bytes));
        return q + 1;
    }
    const char* const name = p + 1;
    const int starts = nameStartsAt(name, end);
    if (starts < 0) return p;
    if (starts == 0) return fault(name);
    const char* const nameStop = nameEnd(name, end);
    if (nameStop == end) return p;
    if (*nameStop != ';') return fault(nameStop);
    const std::string_view entity(name, static_cast<std::size_t>(nameStop - name));
    if (entity == "lt") {
        out += '<';
    } else if (entity == "gt") {
        out += '>';
    } else if (entity == "amp") {
        out += '&';
    } else if (entity == "apos") {
        out += '\'';
    } else if (entity == "quot") {
        out += '"';
    } else if (!forbiddenCharacter(p)) {
        return nullptr;  // an undefined entity
    }
    return nameStop + 1;
}

const char* XmlScanner::startTag(const char* p, const char* end) {
    const char* q = p + 1;
    const int starts = nameStartsAt(q, end);
    if (starts < 0) return p;
    if (starts == 0) return fault(q);
    const char* const tagNameEnd = nameEnd(q, end);
    if (tagNameEnd == end) return p;
    if (static_cast<std::size_t>(tagNameEnd - q) > kMaxNameLength) return fault(q);
    tagStart_ = p;
    tagName_ = std::string_view(q, static_cast<std::size_t>(tagNameEnd - q));
    raw_.clear();
    values_.clear();
    q = tagNameEnd;
    bool empty = false;
    for (;;) {
        const char* const next = skipWhite(q, end);
        if (next == end) return p;
        if (*next == '>') {
            q = next + 1;
            break;
        }
        if (*next == '/') {
            if (next + 1 == end) return p;
            if (next[1] != '>') return fault(next);
            empty = true;
            q = next + 2;
            break;
        }
        if (next == q) return fault(next);  // attributes are separated by white space
        q = next;
        const int attributeStarts = nameStartsAt(q, end);
        if (attributeStarts < 0) return p;
        if (attributeStarts == 0) return fault(q);
        const char* const attributeNameEnd = nameEnd(q, end);
        if (attributeNameEnd == end) return p;
        if (static_cast<std::size_t>(attributeNameEnd - q) > kMaxNameLength) return fault(q);
        RawAttribute& attribute = raw_.emplace_back();
        attribute.name = std::string_view(q, static_cast<std::size_t>(attributeNameEnd - q));
        q = skipWhite(attributeNameEnd, end);
        if (q == end) return p;
        if (*q != '=') return fault(q);
        q = skipWhite(q + 1, end);
        if (q == end) return p;
        if (*q != '"' && *q != '\'') return fault(q);
        const char* const after = attributeValue(q, end, raw_.size() - 1);
        if (after == nullptr) return nullptr;
        if (after == q) return p;
        q = after;
    }
    if (static_cast<std::size_t>(q - p) > kMaxTokenLength) return fault(p);
    if (context_ == Context::PROLOG) context_ = Context::CONTENT;
    if (!openElement()) return nullptr;
    if (empty) closeElement();
    return q;
}

const char* XmlScanner::attributeValue(const char* p, const char* end, std::size_t index) {
    const char quote = *p;
    const char* const value = p + 1;
    const char* q = value;
    while (q < end && *q != quote && !kValueStops[static_cast<unsigned char>(*q)]) ++q;
    if (q == end) return p;
    RawAttribute& attribute = raw_[index];
    if (*q == quote) {
        attribute.value = std::string_view(value, static_cast<std::size_t>(q - value));
        attribute.decoded = false;
        return static_cast<std::size_t>(q - value) > kMaxTokenLength ? fault(p) : q + 1;
    }
    // References, white space to replace or characters to check: the value is decoded.
    const std::size_t start = values_.size();
    values_.append(value, static_cast<std::size_t>(q - value));
    while (q < end) {
        const auto c = static_cast<unsigned char>(*q);
        if (c == static_cast<unsigned char>(quote)) {
            attribute.decoded = true;
            attribute.decodedStart = start;
            attribute.value = std::string_view(nullptr, 0);
            attribute.decodedLength = values_.size() - start;
            if (attribute.decodedLength > kMaxTokenLength) return fault(p);
            return q + 1;
        }
        if (!kValueStops[c]) {
            values_ += static_cast<char>(c);
            ++q;
        } else if (c == '<') {
            return fault(q);
        } else if (c == '&') {
            const char* const next = reference(q, end, values_);
            if (next == nullptr || next == q) return next == nullptr ? nullptr : p;
            q = next;
        } else if (c == '\r') {
            if (end - q < 2) return p;
            values_ += ' ';
            q += q[1] == '\n' ? 2 : 1;
        } else if (c == '\t' || c == '\n') {
            values_ += ' ';
            ++q;
        } else if (c == 0xEF) {
            if (end - q < 3) return p;
            if (static_cast<unsigned char>(q[1]) == 0xBF &&
                (static_cast<unsigned char>(q[2]) & 0xFE) == 0xBE) {
                if (!forbiddenCharacter(q)) return nullptr;
            } else {
                values_.append(q, 3);
            }
            q += 3;
        } else {
            if (!forbiddenCharacter(q)) return nullptr;
            ++q;
        }
    }
    return p;
}

bool XmlScanner::openElement() {
    if (open_.size() >= kMaxDepth) {
        fault(tagStart_);
        return false;
    }
    if (isPlain(tagName_)) {
        bool plain = true;
        for (const RawAttribute& attribute : raw_) {
            if (!isPlain(attribute.name) || attribute.name == "xmlns") {
                plain = false;
                break;
            }
        }
        if (plain) return openPlainElement();
    }
    std::size_t colon = kNone;
    bool odd = false;
    if (!splitQName(tagName_, colon, odd)) {
        fault(tagStart_);
        return false;
    }
    if (odd && !namespaceFault(tagStart_)) return false;

    // Namespace declarations first: they hold for the element's own name and attributes. As in
    // libxml2, those of the reserved prefixes and names, and empty ones, declare nothing.
    std::size_t declared = 0;
    for (RawAttribute& attribute : raw_) {
        if (!splitQName(attribute.name, attribute.colon, odd)) {
            fault(tagStart_);
            return false;
        }
        if (odd && !namespaceFault(tagStart_)) return false;
        const std::string_view value = valueOf(attribute);
        attribute.kind = RawAttribute::Kind::SKIPPED;
        std::string_view prefix;
        if (attribute.colon == kNone && attribute.name == "xmlns") {
            if (value == kXmlNamespace || value == kXmlnsNamespace) {
                if (!namespaceFault(tagStart_)) return false;
                continue;
            }
        } else if (attribute.colon == 5 && attribute.name.substr(0, 5) == "xmlns") {
            prefix = attribute.name.substr(6);
            const bool xmlItself = prefix == "xml" && value == kXmlNamespace;
            if (prefix == "xml" || prefix == "xmlns" || value == kXmlNamespace ||
                value == kXmlnsNamespace || value.empty()) {
                if (!xmlItself && !namespaceFault(tagStart_)) return false;
                continue;
            }
        } else {
            attribute.kind = RawAttribute::Kind::PLAIN;
            continue;
        }
        attribute.kind = RawAttribute::Kind::DECLARATION;
        bindings_.push_back(Binding{std::string(prefix), value.empty() ? nullptr : intern(value)});
        ++declared;
    }
    // The element owns its declarations from here on, so that closing it drops them.
    const std::size_t nameStart = openNames_.size();
    open_.push_back(Open{nameStart, nameStart, nullptr, declared});
    openNames_.append(tagName_);

    // No two attributes (or declarations in effect) have the same qualified name.
    order_.clear();
    for (std::size_t i = 0; i < raw_.size(); ++i)
        if (raw_[i].kind != RawAttribute::Kind::SKIPPED) order_.push_back(i);
    if (hasEqualKeys(order_, [this](std::size_t i) { return raw_[i].name; })) {
        fault(tagStart_);
        return false;
    }

    if (declared > 0) defaultUri_ = lookup(std::string_view());
    const std::string* uri = colon == kNone ? defaultUri_ : lookup(tagName_.substr(0, colon));
    if (colon != kNone && uri == nullptr && !namespaceFault(tagStart_)) return false;
    attributes_.clear();
    for (const RawAttribute& attribute : raw_) {
        if (attribute.kind != RawAttribute::Kind::PLAIN) continue;
        const std::string* attributeUri = nullptr;
        if (attribute.colon != kNone) {
            attributeUri = lookup(attribute.name.substr(0, attribute.colon));
            if (attributeUri == nullptr && !namespaceFault(tagStart_)) return false;
        }
        attributes_.push_back(XmlAttribute{
            attribute.colon == kNone ? attribute.name : attribute.name.substr(attribute.colon + 1),
            attributeUri == nullptr ? std::string_view() : std::string_view(*attributeUri),
            valueOf(attribute)});
    }
    // Two prefixes of one namespace on the same local name.
    if (faults_ == XmlFaults::SKIP_BAD_CHARACTERS) {
        order_.clear();
        for (std::size_t i = 0; i < attributes_.size(); ++i)
            if (!attributes_[i].namespaceUri.empty()) order_.push_back(i);
        const auto key = [this](std::size_t i) {
            return std::make_pair(attributes_[i].localName, attributes_[i].namespaceUri.data());
        };
        if (hasEqualKeys(order_, key) && !namespaceFault(tagStart_)) return false;
    }

    Open& opened = open_.back();
    opened.localStart = colon == kNone ? nameStart : nameStart + colon + 1;
    opened.uri = uri;
    const std::string_view localName = colon == kNone ? tagName_ : tagName_.substr(colon + 1);
    const std::string_view uriText = uri == nullptr ? std::string_view() : std::string_view(*uri);
    handler_.startElement(localName, uriText,
                          XmlAttributes(attributes_.data(), attributes_.size()));
    if (cells_ != nullptr && cellsDepth_ == 0 && cells_->opensCells(localName, uriText)) {
        cellsDepth_ = open_.size();
        // Its cell elements may share its prefix, when that is bound.
        cellPrefixUri_ = colon == kNone ? nullptr : uri;
        cellPrefix_.assign(cellPrefixUri_ == nullptr ? std::string_view()
                                                     : tagName_.substr(0, colon));
    }
    return true;
}

// Nearly every element of a worksheet: no prefix and no declaration, so the element is in the
// default namespace and its attributes in none.
bool XmlScanner::openPlainElement() {
    attributes_.clear();
    for (const RawAttribute& attribute : raw_)
        attributes_.push_back(XmlAttribute{attribute.name, std::string_view(), valueOf(attribute)});
    if (attributes_.size() > 1) {
        order_.resize(attributes_.size());
        for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
        if (hasEqualKeys(order_, [this](std::size_t i) { return attributes_[i].localName; })) {
            fault(tagStart_);
            return false;
        }
    }
    const std::size_t nameStart = openNames_.size();
    open_.push_back(Open{nameStart, nameStart, defaultUri_, 0});
    openNames_.append(tagName_);
    const std::string_view uri =
        defaultUri_ == nullptr ? std::string_view() : std::string_view(*defaultUri_);
    handler_.startElement(tagName_, uri, XmlAttributes(attributes_.data(), attributes_.size()));
    if (cells_ != nullptr && cellsDepth_ == 0 && cells_->opensCells(tagName_, uri)) {
        cellsDepth_ = open_.size();
        cellPrefix_.clear();
        cellPrefixUri_ = nullptr;
    }
    return true;
}

void XmlScanner::closeElement() {
    const Open top = open_.back();
    const std::string_view localName = std::string_view(openNames_).substr(top.localStart);
    handler_.endElement(localName,
                        top.uri == nullptr ? std::string_view() : std::string_view(*top.uri));
    openNames_.resize(top.nameStart);
    if (top.bindings > 0) {
        bindings_.resize(bindings_.size() - top.bindings);
        defaultUri_ = lookup(std::string_view());
    }
    open_.pop_back();
    if (open_.size() < cellsDepth_) {
        cellsDepth_ = 0;
        leftCells_ = true;
    }
    if (open_.empty()) context_ = Context::EPILOG;
}

const char* XmlScanner::endTag(const char* p, const char* end) {
    const char* const name = p + 2;
    if (name == end) return p;
    const int starts = nameStartsAt(name, end);
    if (starts < 0) return p;
    if (starts == 0) return fault(name);
    const char* const nameStop = nameEnd(name, end);
    if (nameStop == end) return p;
    const char* const close = skipWhite(nameStop, end);
    if (close == end) return p;
    if (*close != '>') return fault(close);
    const std::string_view written(name, static_cast<std::size_t>(nameStop - name));
    if (written != std::string_view(openNames_).substr(open_.back().nameStart)) return fault(p);
    closeElement();
    return close + 1;
}

// In the cell table, a start tag named as a cell element, unprefixed or with the table's own
// prefix, whose attributes need no decoding and declare no namespace: nearly every tag of a
// worksheet. Its attributes are checked
// as openElement checks them; anything this path would have to decode or resolve otherwise is
// declined before the handler hears of the tag.
const char* XmlScanner::cellTag(const char* p, const char* end, bool& taken) {
    taken = true;
    if (p[1] == '/') return cellEndTag(p, end, taken);
    taken = false;
    const char* const name = p + 1;
    const int starts = nameStartsAt(name, end);
    if (starts < 0) {
        taken = true;
        return p;
    }
    if (starts == 0) return p;
    const char* const nameStop = nameEnd(name, end);
    if (nameStop == end) {
        taken = true;
        return p;
    }
    std::string_view tagName(name, static_cast<std::size_t>(nameStop - name));
    const bool prefixed = cellPrefixUri_ != nullptr && tagName.size() > cellPrefix_.size() &&
                          tagName[cellPrefix_.size()] == ':' &&
                          tagName.compare(0, cellPrefix_.size(), cellPrefix_) == 0;
    if (prefixed) tagName.remove_prefix(cellPrefix_.size() + 1);
    CellElement element{};
    if (tagName == "c") {
        element = CellElement::C;
    } else if (tagName == "v") {
        element = CellElement::V;
    } else if (tagName == "row") {
        element = CellElement::ROW;
    } else if (tagName == "f") {
        element = CellElement::F;
    } else if (tagName == "is") {
        element = CellElement::IS;
    } else if (tagName == "t") {
        element = CellElement::T;
    } else {
        return p;
    }
    if (cellDepth_ == kMaxCellDepth || open_.size() + cellDepth_ >= kMaxDepth) return p;

    std::size_t count = 0;
    std::size_t prefixedAttributes = 0;
    const char* q = nameStop;
    bool empty = false;
    for (;;) {
        const char* const next = skipWhite(q, end);
        if (next == end) {
            taken = true;
            return p;
        }
        if (*next == '>') {
            q = next + 1;
            break;
        }
        if (*next == '/') {
            if (next + 1 == end) {
                taken = true;
                return p;
            }
            if (next[1] != '>') return p;
            empty = true;
            q = next + 2;
            break;
        }
        if (next == q || count == kMaxCellAttributes) return p;
        // An ASCII name with at most one colon, which then splits it into two names.
        const char* const attribute = next;
        if (static_cast<unsigned char>(*attribute) >= 0x80 ||
            kAsciiName[static_cast<unsigned char>(*attribute)] != 1 || *attribute == ':')
            return p;
        std::size_t colon = kNone;
        const char* nameStopAt = attribute + 1;
        for (; nameStopAt < end; ++nameStopAt) {
            const auto c = static_cast<unsigned char>(*nameStopAt);
            if (c >= 0x80) return p;
            if (kAsciiName[c] == 0) break;
            if (c == ':') {
                if (colon != kNone) return p;
                colon = static_cast<std::size_t>(nameStopAt - attribute);
            }
        }
        if (nameStopAt == end) {
            taken = true;
            return p;
        }
        const std::string_view qualified(attribute,
                                         static_cast<std::size_t>(nameStopAt - attribute));
        if (qualified.size() > kMaxCellAttributeName) return p;
        q = skipWhite(nameStopAt, end);
        if (q == end) {
            taken = true;
            return p;
        }
        if (*q != '=') return p;
        q = skipWhite(q + 1, end);
        if (q == end) {
            taken = true;
            return p;
        }
        const char quote = *q;
        if (quote != '"' && quote != '\'') return p;
        const char* const value = q + 1;
        const char* valueEnd = value;
        while (valueEnd < end && !kCellValueStops[static_cast<unsigned char>(*valueEnd)])
            ++valueEnd;
        if (valueEnd == end) {
            taken = true;
            return p;
        }
        if (*valueEnd != quote) return p;
        q = valueEnd + 1;

        std::string_view localName = qualified;
        std::string_view uri;
        if (colon == kNone) {
            if (qualified == "xmlns") return p;
        } else {
            if (colon + 1 == qualified.size() ||
                kAsciiName[static_cast<unsigned char>(qualified[colon + 1])] != 1)
                return p;
            const std::string_view prefix = qualified.substr(0, colon);
            if (prefix == "xmlns") return p;
            const std::string* bound = lookup(prefix);
            if (bound == nullptr) return p;
            localName = qualified.substr(colon + 1);
            uri = *bound;
            // Two prefixes of one namespace on the same local name are a fault only there.
            if (++prefixedAttributes > 1 && faults_ != XmlFaults::STOP) return p;
        }
        for (std::size_t i = 0; i < count; ++i)
            if (cellNames_[i] == qualified) return p;
        cellNames_[count] = qualified;
        cellAttributes_[count] = XmlAttribute{
            localName, uri, std::string_view(value, static_cast<std::size_t>(valueEnd - value))};
        ++count;
    }
    if (static_cast<std::size_t>(q - p) > kMaxTokenLength) return p;

    taken = true;
    const std::string* const bound = prefixed ? cellPrefixUri_ : defaultUri_;
    const std::string_view uri = bound == nullptr ? std::string_view() : std::string_view(*bound);
    if (element == CellElement::V && count == 0 && !empty) {
        // The commonest content of all: plain text, then the end tag.
        const char* text = q;
        while (text < end && !kTextStops[static_cast<unsigned char>(*text)]) ++text;
        const char* close = text;
        // The two-byte pieces are compared in place: a call to compare them costs more.
        const auto followedBy = [&](char first, char second) {
            if (end - close < 2 || close[0] != first || close[1] != second) return false;
            close += 2;
            return true;
        };
        const auto followsPrefix = [&] {
            if (static_cast<std::size_t>(end - close) <= cellPrefix_.size() ||
                std::memcmp(close, cellPrefix_.data(), cellPrefix_.size()) != 0 ||
                close[cellPrefix_.size()] != ':')
                return false;
            close += cellPrefix_.size() + 1;
            return true;
        };
        if (followedBy('<', '/') && (!prefixed || followsPrefix()) && followedBy('v', '>')) {
            cells_->cellValue(uri, std::string_view(q, static_cast<std::size_t>(text - q)));
            return close;
        }
    }
    cells_->startCell(element, uri, XmlAttributes(cellAttributes_, count));
    if (empty) {
        cells_->endCell(element, uri);
    } else {
        cellPrefixed_[cellDepth_] = prefixed;
        cellOpen_[cellDepth_++] = element;
    }
    return q;
}

// The end tag of the innermost cell element open, with nothing but white space after its name.
const char* XmlScanner::cellEndTag(const char* p, const char* end, bool& taken) {
    if (cellDepth_ == 0) {
        taken = false;
        return p;
    }
    const CellElement element = cellOpen_[cellDepth_ - 1];
    const bool prefixed = cellPrefixed_[cellDepth_ - 1];
    const char* q = p + 2;
    const auto expect = [&](std::string_view text) {
        for (const char c : text) {
            if (q == end) return false;
            if (*q != c) {
                taken = false;
                return false;
            }
            ++q;
        }
        return true;
    };
    if (prefixed && (!expect(cellPrefix_) || !expect(":"))) return p;
    if (!expect(cellElementName(element))) return p;
    q = skipWhite(q, end);
    if (q == end) return p;
    if (*q != '>') {
        taken = false;
        return p;
    }
    --cellDepth_;
    const std::string* const bound = prefixed ? cellPrefixUri_ : defaultUri_;
    cells_->endCell(element, bound == nullptr ? std::string_view() : std::string_view(*bound));
    return q + 1;
}

void XmlScanner::pushCells() {
    for (std::size_t i = 0; i < cellDepth_; ++i) {
        const std::size_t nameStart = openNames_.size();
        if (cellPrefixed_[i]) {
            openNames_.append(cellPrefix_);
            openNames_ += ':';
            open_.push_back(Open{nameStart, openNames_.size(), cellPrefixUri_, 0});
        } else {
            open_.push_back(Open{nameStart, nameStart, defaultUri_, 0});
        }
        openNames_.append(cellElementName(cellOpen_[i]));
    }
    cellDepth_ = 0;
}

const char* XmlScanner::comment(const char* p, const char* end) {
    const char* const body = p + 4;
    const char* q = body;
    for (;;) {
        q = static_cast<const char*>(std::memchr(q, '-', static_cast<std::size_t>(end - q)));
        if (q == nullptr || end - q < 3) return p;
        if (q[1] == '-') break;
        ++q;
    }
    if (q[2] != '>') return fault(q);  // "--" inside a comment
    if (!checkCharacters(body, q)) return nullptr;
    if (static_cast<std::size_t>(q + 3 - p) > kMaxTokenLength) return fault(p);
    return q + 3;
}

const char* XmlScanner::instruction(const char* p, const char* end) {
    const char* close = p + 2;
    for (;;) {
        if (end - close < 2) return p;
        close = static_cast<const char*>(
            std::memchr(close, '?', static_cast<std::size_t>(end - close)));
        if (close == nullptr || end - close < 2) return p;
        if (close[1] == '>') break;
        ++close;
    }
    if (static_cast<std::size_t>(close + 2 - p) > kMaxTokenLength) return fault(p);
    if (absolute(p) == 0 && end - p > 5 && std::memcmp(p, "<?xml", 5) == 0 && isWhite(p[5]))
        return declaration(p, close) ? close + 2 : fault(p);

    const char* const target = p + 2;
    if (target == close || nameStartsAt(target, close) != 1) return fault(target);
    const char* const targetEnd = nameEnd(target, close);
    const std::string_view name(target, static_cast<std::size_t>(targetEnd - target));
    if (name.size() > kMaxNameLength) return fault(target);
    // The declaration may only open the part, and no other instruction is named "xml".
    if (name.size() == 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' &&
        (name[2] | 0x20) == 'l')
        return fault(target);
    if (targetEnd != close && !isWhite(*targetEnd)) return fault(targetEnd);
    if (name.find(':') != std::string_view::npos && !namespaceFault(target)) return nullptr;
    if (!checkCharacters(targetEnd, close)) return nullptr;
    return close + 2;
}

// `<?xml` S version (S encoding)? (S standalone)? S? `?>`, with [p, close) all but the `?>`.
bool XmlScanner::declaration(const char* p, const char* close) {
    const char* q = p + 5;
    // Reads `S name Eq` and the quoted value after it; false when they are not there.
    auto pseudoAttribute = [&](std::string_view name, std::string_view& value) {
        const char* r = skipWhite(q, close);
        if (r == q || static_cast<std::size_t>(close - r) < name.size() ||
            std::memcmp(r, name.data(), name.size()) != 0)
            return false;
        r = skipWhite(r + name.size(), close);
        if (r == close || *r != '=') return false;
        r = skipWhite(r + 1, close);
        if (r == close || (*r != '"' && *r != '\'')) return false;
        const char* const valueEnd = static_cast<const char*>(
            std::memchr(r + 1, *r, static_cast<std::size_t>(close - r - 1)));
        if (valueEnd == nullptr) return false;
        value = std::string_view(r + 1, static_cast<std::size_t>(valueEnd - r - 1));
        q = valueEnd + 1;
        return true;
    };
    std::string_view value;
    // libxml2 takes any version "1." and digits (warning of all but 1.0) and refuses the rest.
    if (!pseudoAttribute("version", value) || value.size() < 2 || value[0] != '1' ||
        value[1] != '.')
        return false;
    for (const char c : value.substr(2))
        if (c < '0' || c > '9') return false;
    if (pseudoAttribute("encoding", value)) {
        if (value.empty() || kAsciiName[static_cast<unsigned char>(value[0]) & 0x7F] != 1 ||
            value[0] == '_' || value[0] == ':')
            return false;
        for (const char c : value) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-')
                return false;
        }
    }
    if (pseudoAttribute("standalone", value) && value != "yes" && value != "no") return false;
    return skipWhite(q, close) == close;
}

bool XmlScanner::checkCharacters(const char* p, const char* end) {
    int length = 0;
    while ((p = findForbidden(p, end, length)) != end) {
        if (!forbiddenCharacter(p)) return false;
        p += length;
    }
    return true;
}

void XmlScanner::characters(const char* begin, const char* end) {
    if (end > begin)
        handler_.characters(std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

bool XmlScanner::forbiddenCharacter(const char* at) {
    malformed_ = true;
    if (faults_ == XmlFaults::SKIP_BAD_CHARACTERS) return true;
    fault(at);
    return false;
}

bool XmlScanner::namespaceFault(const char* at) {
    if (faults_ == XmlFaults::STOP) return true;
    fault(at);
    return false;
}

std::nullptr_t XmlScanner::fault(const char* at) {
    LineCount lines = rangeLines_;
    lines.advance(rangeStart_, at, offset_);
    return fault(lines.at(absolute(at)));
}

std::nullptr_t XmlScanner::fault(TextPosition where) {
    if (!faulted_) faultPosition_ = where;
    faulted_ = true;
    malformed_ = true;
    return nullptr;
}

const std::string* XmlScanner::intern(std::string_view uri) {
    return &*uris_.emplace(uri).first;
}

const std::string* XmlScanner::lookup(std::string_view prefix) const {
    if (prefix == "xml") return xmlUri_;
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
        if (it->prefix == prefix) return it->uri;
    return nullptr;
}

uint64_t XmlScanner::absolute(const char* p) const {
    return offset_ + static_cast<uint64_t>(p - rangeStart_);
}

}  // namespace quernix::core
