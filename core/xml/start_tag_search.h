#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quernix::core {

// Finds the start tags of one element (a worksheet's rows, a shared-string table's items) in a
// text that grows at its end and is cut at its front, as a part is inflated and cut into chunks.
// A textual match only: the caller's reader checks what it finds.
class StartTagSearch {
public:
    // Looks for `local` written with the prefix of the tag whose name starts at `nameAt` in
    // `text` (the root's, or the parent's). False when no '<' stands close before that name.
    bool aim(std::string_view text, std::size_t nameAt, std::string_view local);

    // The start of the next tag at or after `from`, or npos while `text` holds none whole.
    std::size_t find(std::string_view text, std::size_t from);

    // `text` lost its front: the positions searched in vain no longer hold.
    void restart() { searchedTo_ = 0; }

private:
    std::string tag_;             // "<row", or with a prefix
    std::size_t searchedTo_ = 0;  // of the text, searched in vain
};

}  // namespace quernix::core
