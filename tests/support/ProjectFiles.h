// Reading what the store wrote, independently of the model classes: the file's bytes, its JSON
// parsed straight with RapidJSON, and its inode (every write renames a new file into place, so
// a write shows as a new inode, as long as the old one is held open: FileWatch).
#pragma once

#include <rapidjson/document.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mivora::test {

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

/// The file's JSON; fails the test when it does not parse.
inline rapidjson::Document readJson(const std::filesystem::path& path) {
    rapidjson::Document doc;
    const std::string text = readText(path);
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.HasParseError()) << path << ":\n" << text;
    return doc;
}

/// One clip of a task's "project.json" (its first track), as written.
struct StoredClip {
    std::string src;
    double duration = 0;
    int rotation = 0;
};

/// The clips of the task directory's "project.json" (empty when it has no track).
inline std::vector<StoredClip> projectClips(const std::filesystem::path& task) {
    std::vector<StoredClip> out;
    const auto doc = readJson(task / "project.json");
    if (!doc.IsObject() || !doc.HasMember("trackList") || doc["trackList"].Empty()) return out;
    const auto& track = doc["trackList"][0];
    if (!track.HasMember("clipList")) return out;
    for (const auto& c : track["clipList"].GetArray())
        out.push_back({c["src"].GetString(), c["duration"].GetDouble(),
                       c.HasMember("rotation") && c["rotation"].IsInt() ? c["rotation"].GetInt() : 0});
    return out;
}

inline ino_t inodeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_ino;
}

/// Holds the file open, so its inode cannot be reused by a replacement: replaced() tells
/// whether a write (a rename of another file into place) happened since construction.
class FileWatch {
public:
    explicit FileWatch(const std::filesystem::path& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) inode_ = st.st_ino;
    }
    ~FileWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    bool replaced() const { return inodeOf(path_) != inode_; }

private:
    std::filesystem::path path_;
    int fd_;
    ino_t inode_ = 0;
};

}  // namespace mivora::test
