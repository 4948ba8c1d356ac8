// One version for the whole kit: what the library says, what its CMake package and pkg-config
// file (as this build generated them) offer, and what the README tells an application to ask for.
#include <mivora/MivoraVideoSDKInfo.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The first group of `pattern` in `text`, or "" when it does not occur.
std::string firstMatch(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : "";
}

TEST(SdkVersion, TheLibraryThePackagesAndTheReadmeSayOneVersion) {
    const std::string version = MivoraVideoSDKInfo::version();
    EXPECT_EQ(version, "3.5.0");
    const std::filesystem::path build = MIVORA_BINARY_DIR;
    EXPECT_EQ(firstMatch(readFile(build / "mivora-video-sdk.pc"), R"(\nVersion: (\S+))"), version);
    EXPECT_EQ(firstMatch(readFile(build / "MivoraVideoSDKConfigVersion.cmake"), R"re(set\(PACKAGE_VERSION "([^"]+)"\))re"),
              version);
    // The README's find_package line asks for this major and minor version.
    const std::string readme = readFile(std::filesystem::path(MIVORA_SOURCE_DIR) / "README.md");
    EXPECT_EQ(firstMatch(readme, R"(find_package\(MivoraVideoSDK ([0-9.]+) REQUIRED\))"),
              version.substr(0, version.rfind('.')));
    EXPECT_NE(readme.find("version " + version), std::string::npos) << "the README names the version";
}

}  // namespace
