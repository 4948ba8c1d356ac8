// Effect ids, names from paths, and the filter item.
#include <mivora/MivoraEffect.h>
#include <mivora/MivoraEffectFilter.h>
#include <mivora/MivoraEffectMusic.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/Process.h"

namespace {

constexpr const char kChildEnv[] = "MIVORA_EFFECT_ID_CHILD";

// In a child started by FirstIdsOfAFreshProcess, before any test runs: print the ids of a fresh
// process and exit.
const int g_childProbe = [] {
    // In an ordinary run the variable is unset, so this returns 0 at once and the suite starts as
    // usual. With it set, the rest of the lambda runs during static initialisation and ends the
    // process before main is reached.
    if (!std::getenv(kChildEnv)) return 0;
    auto first = MivoraEffect::create();
    // Kept in a local because updateVid below replaces the id held by first, and the output needs
    // both the old and the new one.
    const int32_t firstId = first->vid();
    auto second = MivoraEffectMusic::create();
    first->updateVid();
    std::printf("%d %d %d\n", firstId, second->vid(), first->vid());
    // _Exit does not flush stdio buffers, and stdout is buffered when it is not a terminal, so
    // without this the parent could read nothing.
    std::fflush(stdout);
    std::_Exit(0);
}();

}  // namespace

TEST(EffectId, FirstIdsOfAFreshProcess) {
    (void)g_childProbe;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ::setenv(kChildEnv, "1", 1);
    // The filter leaves out every test, so a child that got past the probe would run none of them
    // and could not start children of its own.
    const auto result = mivora::test::runProcess({self, "--gtest_filter=-*"});
    ::unsetenv(kChildEnv);
    ASSERT_TRUE(result.ok()) << result.err;
    std::istringstream in(result.out);
    int a = 0, b = 0, c = 0;
    in >> a >> b >> c;
    EXPECT_EQ(a, 65536);  // the first effect of the process
    EXPECT_EQ(b, 65537);
    EXPECT_EQ(c, 65538);  // updateVid on the first
}

TEST(EffectId, IdsAreUniqueAcrossThreads) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    // Sized before the threads start, so the outer vector never reallocates and each thread
    // appends only to its own element, with no lock needed.
    std::vector<std::vector<int32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kEach; ++i) ids[t].push_back(MivoraEffect::create()->effectVid());
        });
    }
    for (auto& th : threads) th.join();
    std::set<int32_t> all;
    for (const auto& v : ids) all.insert(v.begin(), v.end());
    // The set drops duplicates, so it reaches 4 * 2000 = 8000 only if no two threads were ever
    // given the same id.
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
    EXPECT_GE(*all.begin(), 65536);
}

TEST(Effect, CreateWithFileNamesTheLastComponent) {
    struct Case {
        const char* path;
        const char* name;
        const char* icon;
    };
    // Trailing slashes, one or several, are ignored both for the name and for the icon path, while
    // path() keeps them as given.
    const Case cases[] = {
        {"/res/filters/warm", "warm", "/res/filters/warm/icon.png"},
        {"/res/filters/warm/", "warm", "/res/filters/warm/icon.png"},
        {"/res/filters/warm//", "warm", "/res/filters/warm/icon.png"},
        {"warm", "warm", "warm/icon.png"},
        {"song.mp3", "song.mp3", "song.mp3/icon.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = MivoraEffectFilter::createWithFile(c.path);
        EXPECT_EQ(f->path(), c.path);
        EXPECT_EQ(f->name(), c.name);
        EXPECT_EQ(f->icon(), c.icon);
        EXPECT_GE(f->vid(), 65536);
    }
}

TEST(EffectFilter, ItemRoundTripAndMissingValues) {
    auto f = MivoraEffectFilter::createWithFile("/res/glow");
    f->setStartTime(1.5f);
    f->setEndTime(3.25f);
    // 1.5 and 3.25 are exact in binary, so the times can be compared for equality after the trip
    // through text.
    const std::string text = f->toJSONString();
    auto back = MivoraEffectFilter::createWithJSONString(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->path(), "/res/glow");
    EXPECT_EQ(back->startTime(), 1.5f);
    EXPECT_EQ(back->endTime(), 3.25f);
    // createWithFile derived an icon from the path, but the JSON form does not bring it back.
    EXPECT_FALSE(back->icon());
    EXPECT_NE(back->vid(), f->vid());

    // This searches the raw text, so it also fixes the single space after the colon.
    EXPECT_NE(MivoraEffectFilter::create()->toJSONString().find("\"uri\": null"), std::string::npos);
    auto bare = MivoraEffectFilter::createWithJSONString(R"({"uri": null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->path());
    EXPECT_EQ(bare->startTime(), 0.0f);
    EXPECT_EQ(bare->endTime(), 0.0f);
}
