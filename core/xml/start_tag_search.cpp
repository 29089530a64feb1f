#include "core/xml/start_tag_search.h"

#include <algorithm>

namespace quernix::core {
namespace {

// A prefix longer than this is not looked for: the caller reads the part in order instead.
constexpr std::size_t kMaxPrefix = 64;

bool endsTagName(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>' || c == '/';
}

}  // namespace

bool StartTagSearch::aim(std::string_view text, std::size_t nameAt, std::string_view local) {
    const std::size_t open = text.rfind('<', nameAt);
    if (open == std::string_view::npos || nameAt - open > kMaxPrefix) return false;
    tag_.assign(text.substr(open, nameAt - open));
    tag_.append(local);
    searchedTo_ = 0;
    return true;
}

std::size_t StartTagSearch::find(std::string_view text, std::size_t from) {
    from = std::max(from, searchedTo_);
    while (true) {
        const std::size_t at = text.find(tag_, from);
        if (at == std::string_view::npos || at + tag_.size() >= text.size()) {
            // The next search need not look again at what was searched, bar a tag cut off.
            const std::size_t searched =
                text.size() > tag_.size() ? text.size() - tag_.size() : std::size_t{0};
            searchedTo_ = std::max(from, std::min(searched, at));
            return std::string_view::npos;
        }
        if (endsTagName(text[at + tag_.size()])) {
            searchedTo_ = 0;
            return at;
        }
        from = at + 1;
    }
}

}  // namespace quernix::core
