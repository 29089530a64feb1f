#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/util/text_position.h"
#include "core/util/utf8.h"
#include "core/xml/xml_cell_handler.h"
#include "core/xml/xml_events.h"

namespace quernix::core {

// A streaming XML 1.0 scanner for parts in UTF-8 without a document type declaration: the
// worksheets and shared strings that make up nearly all of a workbook's bytes. It keeps no
// document, only the open elements and the namespace declarations in scope. Text and attribute
// values are handed over as views of the input wherever nothing had to be decoded; a token cut
// by the end of a piece is carried over to the next.
//
// Well-formedness and namespaces follow XML 1.0 (fifth edition) and Namespaces in XML as
// libxml2 applies them, so that a part reads the same through either: namespace faults are not
// fatal (an undeclared prefix leaves its element or attribute in no namespace, `xmlns:p=""` is
// ignored), names and markup tokens are bounded as in libxml2's push parser, and elements nest
// at most 256 deep. The prolog (everything before the root element) may take at most 1 MiB.
//
// The bytes are expected after any byte-order mark. At a document type declaration the scanner
// stops before any event (see needsFallback): such parts are libxml2's.
//
// Given a cell handler, the scanner reads a worksheet's cell table by its shape: see
// XmlCellHandler. A tag of that shape is checked as strictly as any other; one it cannot take so
// (a declaration, a reference in a value, an unknown element) is read the general way, the cell
// elements still open being pushed on the stack first.
class XmlScanner {
public:
    static constexpr std::size_t kMaxDepth = 256;
    static constexpr std::size_t kMaxProlog = std::size_t{1} << 20;
    // libxml2's own bounds without XML_PARSE_HUGE: a name, and the bytes of one piece of markup
    // (a tag, comment or processing instruction) or of one attribute value.
    static constexpr std::size_t kMaxNameLength = 50000;
    static constexpr std::size_t kMaxTokenLength = 10000000;

    // `cells`, when given, is the handler itself, taking the cell table's elements directly.
    XmlScanner(XmlHandler& handler, XmlFaults faults, XmlCellHandler* cells = nullptr);
    ~XmlScanner();
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    // Scans the next piece. False once reading on is of no use (bytes that are not UTF-8, a
    // handler that threw, a document type declaration); later pieces are then ignored. After
    // a fault in the XML the pieces are still checked as UTF-8, so that the outcome does not
    // depend on where the part was cut.
    bool feed(const char* data, std::size_t size);
    // Ends the part. An exception thrown by the handler is rethrown here.
    XmlResult finish();

    // Whether the scanner stopped at a document type declaration in the prolog, before any
    // event.
    bool needsFallback() const { return fallback_; }
    // Whether a document type declaration may still send the part to libxml2: the root element
    // has not started and no fault has ended the events.
    bool mayFallBack() const { return context_ == Context::PROLOG && !faulted_ && !stopped_; }
    // Where the fault that ended the events was found: the byte that broke a rule, the start of
    // the token that did, or the end of a part cut off. Unknown when no fault ended them.
    TextPosition faultPosition() const { return faultPosition_; }

    // Where the markup being delivered starts in the part (during a handler's call): a place
    // that does not depend on how the part was cut into pieces.
    uint64_t tokenOffset() const { return absolute(tokenStart_); }
    // Whether the scanner rests between two tokens directly inside the cell table it opened
    // (or, after resumeAt, the one it was resumed in) and never left it: nothing carried over,
    // no fault, no cell element open. A piece that ends there can be followed by any run of
    // rows, read by this scanner or by another one that rests in the same place.
    bool restsInCells() const {
        return restsBetweenTokens() && cellDepth_ == 0 && inCells() && !leftCells_;
    }
    // Whether the scanner rests between two tokens directly inside the root element, outside
    // any cell table: nothing carried over, no fault, no sequence of bytes left open. A piece
    // that ends there can be followed by any run of the root's children, read by this scanner
    // or by another one that rests in the same place.
    bool restsInRoot() const {
        return restsBetweenTokens() && cellsDepth_ == 0 && open_.size() == 1;
    }
    // Takes the bytes fed from now on as those of the part from `offset` on (after the
    // byte-order mark), `lines` being the line breaks before it: the bytes in between were read
    // by another scanner, which rested in the cell table where this one rests (restsInCells), or
    // in the root where this one rests (restsInRoot).
    void resumeAt(uint64_t offset, const LineCount& lines) {
        fed_ = offset;
        fedLines_ = lines;
        leftCells_ = false;
    }

private:
    enum class Context { PROLOG, CONTENT, CDATA, EPILOG };
    struct Finder;

    // Scans the next piece, known to be UTF-8 so far.
    bool read(const char* data, std::size_t size);

    // Scans [p, end) and returns where a token that the range cuts off starts (end when there is
    // none), or null once events have ended (a fault, a stop).
    const char* scan(const char* p, const char* end);
    const char* text(const char* p, const char* end);
    const char* outside(const char* p, const char* end);
    const char* markup(const char* p, const char* end);
    // A reference at `p` ('&'): its text is appended to `out`. Returns `p` when cut off.
    const char* reference(const char* p, const char* end, std::string& out);
    const char* startTag(const char* p, const char* end);
    // A tag of the cell table read by its shape; `taken` false when it must be read the general
    // way (nothing has been consumed then).
    const char* cellTag(const char* p, const char* end, bool& taken);
    const char* cellEndTag(const char* p, const char* end, bool& taken);
    bool inCells() const { return cellsDepth_ != 0 && open_.size() == cellsDepth_; }
    // A character's bytes may end one piece and start the next, but not one piece and another
    // scanner's.
    bool restsBetweenTokens() const {
        return !faulted_ && !stopped_ && carry_.empty() && context_ == Context::CONTENT &&
               utf8_.finish();
    }
    // Pushes the cell elements still open on the stack, so that the general path may go on.
    void pushCells();
    const char* endTag(const char* p, const char* end);
    const char* attributeValue(const char* p, const char* end, std::size_t index);
    const char* comment(const char* p, const char* end);
    const char* instruction(const char* p, const char* end);
    bool declaration(const char* p, const char* close);
    // Resolves the namespaces of the start tag just read and delivers it.
    bool openElement();
    bool openPlainElement();
    void closeElement();

    void characters(const char* begin, const char* end);
    // Checks that [p, end) holds only XML characters; false when a fault ends the events.
    bool checkCharacters(const char* p, const char* end);
    // A character XML forbids, or a reference to one or to an undefined entity: true when it is
    // dropped and scanning goes on.
    bool forbiddenCharacter(const char* at);
    // A fault of namespaces (an undeclared prefix, a reserved one misused, an odd qualified
    // name): libxml2 goes on, and so do worksheets; under SKIP_BAD_CHARACTERS it ends the
    // events, as any fault but a bad character does. True when scanning goes on.
    bool namespaceFault(const char* at);
    // Ends the events at a fault found at `at`, in the range being scanned: the part is
    // malformed.
    std::nullptr_t fault(const char* at);
    std::nullptr_t fault(TextPosition where);
    const std::string* intern(std::string_view uri);
    // The namespace bound to `prefix` (empty: the default namespace); null when none is.
    const std::string* lookup(std::string_view prefix) const;
    // Where `p`, in the range being scanned, lies in the part.
    uint64_t absolute(const char* p) const;

    // Keeps the token [p, end) that the range cut off until later pieces complete it.
    void carry(const char* p, const char* end);
    // Feeds the carried token from the next piece: how many bytes of it complete the token,
    // or npos when the piece ends first.
    std::size_t completeCarry(const char* data, std::size_t size);

    XmlHandler& handler_;
    XmlFaults faults_;
    Utf8Validator utf8_;
    Context context_ = Context::PROLOG;
    uint64_t fed_ = 0;  // bytes of the part before the current piece
    // Line breaks before fed_ (once a piece is taken, the end of that piece), before the range
    // being scanned and before the carried token: a fault's line is counted from the nearest.
    LineCount fedLines_;
    LineCount rangeLines_;
    LineCount carryLines_;
    bool rangeIsPiece_ = false;  // the range ends where the current piece ends
    TextPosition faultPosition_;
    // The range being scanned (a piece, or a carried token) and where it starts in the part.
    const char* rangeStart_ = nullptr;
    uint64_t offset_ = 0;
    bool faulted_ = false;  // events have ended at a fault
    bool malformed_ = false;
    bool stopped_ = false;
    bool undecodable_ = false;
    bool fallback_ = false;
    std::exception_ptr failure_;

    std::string carry_;
    std::unique_ptr<Finder> finder_;  // how far the carried token has been read
    uint64_t carryOffset_ = 0;

    // The open elements: their qualified names end to end, and for each where its name starts,
    // where its local name starts, its namespace and how many declarations it made.
    struct Open {
        std::size_t nameStart;
        std::size_t localStart;
        const std::string* uri;
        std::size_t bindings;
    };
    std::string openNames_;
    std::vector<Open> open_;

    struct Binding {
        std::string prefix;      // empty: the default namespace
        const std::string* uri;  // null: the default namespace undeclared (xmlns="")
    };
    std::vector<Binding> bindings_;
    std::unordered_set<std::string> uris_;
    const std::string* defaultUri_ = nullptr;  // the default namespace in scope
    const std::string* xmlUri_;

    // The start tag being read.
    struct RawAttribute {
        // DECLARATION: xmlns or xmlns:p, in effect; SKIPPED: one that libxml2 ignores.
        enum class Kind { PLAIN, DECLARATION, SKIPPED };
        std::string_view name;
        std::size_t colon = 0;   // where the prefix ends; npos without one
        std::string_view value;  // in the input, unless decoded into values_
        std::size_t decodedStart = 0;
        std::size_t decodedLength = 0;
        bool decoded = false;
        Kind kind = Kind::PLAIN;
    };
    std::string_view valueOf(const RawAttribute& attribute) const {
        if (!attribute.decoded) return attribute.value;
        return std::string_view(values_).substr(attribute.decodedStart, attribute.decodedLength);
    }
    const char* tagStart_ = nullptr;  // the '<' of the start tag being read
    std::string_view tagName_;
    std::vector<RawAttribute> raw_;
    std::vector<XmlAttribute> attributes_;
    std::vector<std::size_t> order_;
    std::string values_;     // attribute values that had references or white space to replace
    std::string reference_;  // the text of one reference in content

    // The cell table: how deep the stack is with its element on top (0 while none is open), that
    // element's prefix and namespace (cell elements are unprefixed or share them), the cell
    // elements open above it (not on the stack, each marked when prefixed) and the attributes
    // of the tag being read.
    static constexpr std::size_t kMaxCellDepth = 8;
    static constexpr std::size_t kMaxCellAttributes = 12;
    static constexpr std::size_t kMaxCellAttributeName = 64;
    XmlCellHandler* cells_;
    std::size_t cellsDepth_ = 0;
    bool leftCells_ = false;            // a cell table was closed since the start or resumeAt
    const char* tokenStart_ = nullptr;  // the markup being read
    std::string cellPrefix_;
    const std::string* cellPrefixUri_ = nullptr;
    std::size_t cellDepth_ = 0;
    CellElement cellOpen_[kMaxCellDepth] = {};
    bool cellPrefixed_[kMaxCellDepth] = {};
    XmlAttribute cellAttributes_[kMaxCellAttributes];
    std::string_view cellNames_[kMaxCellAttributes];
};

}  // namespace quernix::core
