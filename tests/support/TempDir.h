// A scratch directory for one test's outputs.
#pragma once

#include <filesystem>
#include <string_view>

namespace mivora::test {

/// Makes a new, empty, uniquely named directory under $TMPDIR (or /tmp when unset) and removes
/// it with everything inside when destroyed. Movable, not copyable; a moved-from TempDir owns
/// nothing. The constructor throws std::runtime_error when the directory cannot be made.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "mivora-test");
    ~TempDir();
    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    /// path() / name: a file name inside the directory (nothing is created).
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    void removeNow() noexcept;
    std::filesystem::path path_;
};

}  // namespace mivora::test
