/*
 * Makes a uniquely named directory with mkdtemp and uses path_ as the one mark of ownership: an
 * empty path_ means there is nothing to remove, which the destructor and both moves rely on.
 */
#include "support/TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace mivora::test {

TempDir::TempDir(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path base = (tmp && *tmp) ? tmp : "/tmp";
    std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and path_ is taken from it afterwards.
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary directory " + templ + ": " +
                                 std::strerror(errno));
    path_ = templ;
}

TempDir::~TempDir() { removeNow(); }

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        removeNow();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void TempDir::removeNow() noexcept {
    if (path_.empty()) return;
    // The error_code overload reports a failed removal here instead of throwing out of a noexcept
    // function.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
}

}  // namespace mivora::test
