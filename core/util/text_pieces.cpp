/*
 * Gathers UTF-8 text as a list of strings and converts it to fixed-width code units in two passes.
 * The first, shape(), checks the encoding, counts characters and finds where each piece's output
 * begins; the second, widen(), uses those positions to write the pieces independently. Both passes
 * split the list into runs handled by several threads, which works only because a character never
 * straddles two pieces. The text must not change between the two passes, or the recorded positions
 * no longer fit.
 */
#include "core/util/text_pieces.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <utility>

#include "core/util/thread_pool.h"
#include "core/util/utf8.h"

namespace quernix::core {
namespace {

// The first piece append() starts; each later one is a quarter of the text so far, so that
// there are few of them and memory is touched only as they fill.
constexpr std::size_t kFirstPiece = std::size_t{4} << 20;
// Less text than this is read on one thread: starting others would cost more.
constexpr std::size_t kMinTextPerThread = std::size_t{4} << 20;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Where the character that `text` ends inside starts; its size when it ends between two.
std::size_t wholeCharactersIn(const std::string& text) {
    // Steps back over at most three continuation bytes to reach the last lead byte, then compares
    // the length it announces with what is there. For a text ending in E2 82, the lead E2 needs
    // three bytes, so the result is the offset of E2.
    std::size_t start = text.size();
    while (start > 0 && text.size() - start < 3 &&
           isContinuation(static_cast<unsigned char>(text[start - 1])))
        --start;
    if (start == 0) return text.size();
    const auto lead = static_cast<unsigned char>(text[start - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return start - 1 + length > text.size() ? start - 1 : text.size();
}

// Calls work(first, last) for contiguous runs of the pieces, about equal in bytes, one per
// thread of at most `threads`.
void forRuns(const std::vector<std::string>& pieces, std::size_t size, unsigned threads,
             ThreadPool* pool, const std::function<void(std::size_t, std::size_t)>& work) {
    const unsigned available = threads != 0 ? threads : availableCpus();
    const auto runs = static_cast<unsigned>(std::min<std::size_t>(
        {available, pieces.size(), std::max<std::size_t>(size / kMinTextPerThread, 1)}));
    if (runs <= 1) {
        work(0, pieces.size());
        return;
    }
    std::vector<std::size_t> bounds{0};
    std::size_t taken = 0;
    // A run closes once the bytes taken reach its share of the total. Pieces of 4, 4 and 8 MiB in
    // two runs give bounds {0, 2, 3}. A large last piece can leave fewer runs than planned or an
    // empty one: 1 and 15 MiB give {0, 2, 2}, so `work` must accept first == last.
    for (std::size_t i = 0; i < pieces.size() && bounds.size() < runs; ++i) {
        taken += pieces[i].size();
        if (taken * runs >= size * bounds.size()) bounds.push_back(i + 1);
    }
    bounds.push_back(pieces.size());
    // Declared after `bounds`, which the tasks read by reference: if `work` throws on this thread,
    // the group is destroyed, and its running tasks waited for, before `bounds` goes.
    TaskGroup group(pool != nullptr ? *pool : ThreadPool::shared(), runs - 1);
    std::vector<std::size_t> tickets;
    for (std::size_t run = 1; run + 1 < bounds.size(); ++run)
        tickets.push_back(group.add([&, run] { work(bounds[run], bounds[run + 1]); }));
    work(bounds[0], bounds[1]);
    for (const std::size_t ticket : tickets)
        group.waitFor(
            ticket, [] {}, std::chrono::milliseconds{1000});
}

// Needs text that shape() found to be UTF-8: the multi-byte branches read p[1] to p[3] without
// checking `end`. Unit must hold the widest character, as the cast drops higher bits. E2 82 AC
// becomes 0x20AC.
template <typename Unit>
void widenPiece(const std::string& piece, Unit* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const unsigned char* const end = p + piece.size();
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            for (int i = 0; i < 8; ++i) out[i] = static_cast<Unit>(p[i]);
            out += 8;
            p += 8;
        }
        if (p == end) break;
        const uint32_t c = *p;
        uint32_t code = c;
        if (c < 0x80) {
            p += 1;
        } else if (c < 0xE0) {
            code = ((c & 0x1F) << 6) | (p[1] & 0x3FU);
            p += 2;
        } else if (c < 0xF0) {
            code = ((c & 0x0F) << 12) | ((p[1] & 0x3FU) << 6) | (p[2] & 0x3FU);
            p += 3;
        } else {
            code = ((c & 0x07) << 18) | ((p[1] & 0x3FU) << 12) | ((p[2] & 0x3FU) << 6) |
                   (p[3] & 0x3FU);
            p += 4;
        }
        *out++ = static_cast<Unit>(code);
    }
}

}  // namespace

void TextPieces::append(std::string&& piece) {
    // No empty piece is stored, and nothing is carried over from the piece before, so the text so
    // far must also end between characters.
    if (piece.empty()) return;
    size_ += piece.size();
    pieces_.push_back(std::move(piece));
}

void TextPieces::append(const char* data, std::size_t size) {
    if (size == 0) return;
    // Bytes go only where they fit the spare capacity, so a filled piece is never reallocated and
    // copied.
    if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < size) {
        std::string piece;
        // The 3 leaves room for the bytes carried over, at most three of a four-byte character.
        // The quarter takes over past 16 MiB: at 40 MiB of text the next piece holds 10 MiB.
        piece.reserve(std::max({size + 3, kFirstPiece, size_ / 4}));
        // A character the last piece ends inside moves on with the bytes that complete it.
        if (!pieces_.empty()) {
            std::string& last = pieces_.back();
            const std::size_t whole = wholeCharactersIn(last);
            piece.append(last, whole, std::string::npos);
            // size_ stays as it is here, since the carried bytes only change pieces.
            last.resize(whole);
        }
        pieces_.push_back(std::move(piece));
    }
    pieces_.back().append(data, size);
    size_ += size;
}

std::string TextPieces::join() {
    std::string text;
    // A single piece is moved out without copying its text.
    if (pieces_.size() == 1) {
        text = std::move(pieces_.front());
    } else {
        text.reserve(size_);
        for (std::string& piece : pieces_) {
            text += piece;
            std::string().swap(piece);
        }
    }
    pieces_.clear();
    size_ = 0;
    return text;
}

TextPieces::Shape TextPieces::shape(unsigned threads, ThreadPool* pool) const {
    struct PieceShape {
        bool utf8 = true;
        std::size_t characters = 0;
        unsigned char top = 0;
    };
    // Sized before the threads start, one slot per piece, so each thread writes only its own slots
    // and no lock is needed.
    std::vector<PieceShape> shapes(pieces_.size());
    forRuns(pieces_, size_, threads, pool, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const std::string& piece = pieces_[i];
            Utf8Validator validator;
            PieceShape& shape = shapes[i];
            // A fresh validator per piece, finished at its end, reports a piece that stops inside
            // a character as not UTF-8.
            shape.utf8 = validator.feed(piece.data(), piece.size()) && validator.finish();
            std::size_t continuations = 0;
            unsigned char top = 0;
            for (const char c : piece) {
                const auto byte = static_cast<unsigned char>(c);
                continuations += isContinuation(byte) ? 1 : 0;
                top = std::max(top, byte);
            }
            // Each character has exactly one byte that is not a continuation, so this count means
            // characters only when the text is UTF-8.
            shape.characters = piece.size() - continuations;
            shape.top = top;
        }
    });
    Shape shape;
    shape.starts.reserve(pieces_.size());
    // The largest byte of non-ASCII UTF-8 is a lead byte, since continuation bytes end at 0xBF. C3
    // leads up to U+00FF, C4 begins at U+0100, and F0 and above lead characters past U+FFFF.
    unsigned char top = 0;
    // Runs on one thread after all counts are in, as each start is the sum of those before: counts
    // 2 and 1 give starts 0 and 2.
    for (const PieceShape& piece : shapes) {
        shape.starts.push_back(shape.characters);
        shape.characters += piece.characters;
        shape.utf8 = shape.utf8 && piece.utf8;
        top = std::max(top, piece.top);
    }
    // In UTF-8 the widest lead byte tells the widest character.
    shape.widest = top < 0x80 ? 0x7F : top <= 0xC3 ? 0xFF : top < 0xF0 ? 0xFFFF : 0x10FFFF;
    return shape;
}

void TextPieces::widen(void* out, unsigned width, const Shape& shape, unsigned threads,
                       ThreadPool* pool) const {
    forRuns(pieces_, size_, threads, pool, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            // Starts count characters, not bytes, so the ranges written never overlap; `out` needs
            // room for shape.characters units.
            const std::size_t start = shape.starts[i];
            if (width == 1) {
                auto* const units = static_cast<uint8_t*>(out) + start;
                if (shape.widest == 0x7F) {
                    std::copy(pieces_[i].begin(), pieces_[i].end(), units);
                } else {
                    widenPiece(pieces_[i], units);
                }
            } else if (width == 2) {
                widenPiece(pieces_[i], static_cast<uint16_t*>(out) + start);
            } else {
                widenPiece(pieces_[i], static_cast<uint32_t*>(out) + start);
            }
        }
    });
}

}  // namespace quernix::core
