#include "fuzz_common.h"

#include <fcntl.h>
#include <libxml/xmlerror.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace plumtab_fuzz {

namespace {

void ignoreDiagnostic(void*, const char*, ...) {}

}  // namespace

void silenceLibxml2() {
    xmlSetGenericErrorFunc(nullptr, ignoreDiagnostic);
}

ScratchFile::ScratchFile(const std::string& bytes) {
    const char* directory = std::getenv("TMPDIR");
    std::string pattern =
        std::string(directory != nullptr ? directory : "/tmp") + "/plumtab_fuzz_XXXXXX.xlsx";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0) std::abort();  // the harness itself is broken, not the code under test
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n <= 0) std::abort();
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    path_ = name.data();
}

ScratchFile::~ScratchFile() {
    ::unlink(path_.c_str());
}

}  // namespace plumtab_fuzz
