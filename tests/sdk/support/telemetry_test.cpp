// Telemetry: CRC-64 against a plain bit-by-bit reference, file fingerprints, the request's
// fields, and requests reaching a loopback server.
#include <mivora/MivoraEventManager.h>
#include <mivora/MivoraPathManager.h>

#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "support/LoopbackServer.h"
#include "support/MediaFixtures.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using mivora::test::field;
using mivora::test::LoopbackServer;
using mivora::test::percentDecode;
using mivora::test::queryOf;
using mivora::test::splitQuery;
using mivora::test::TempDir;

namespace {

// One bit at a time, straight from the polynomial: shares nothing with the table code.
uint64_t referenceCrc(uint64_t crc, const unsigned char* p, size_t n) {
    // Bits leave at the low end, and neither the incoming value nor the result is inverted, so n =
    // 0 gives crc back and a run can continue from an earlier result.
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // A 1 bit shifted out folds the polynomial in. From crc 0, the byte 0x80 moves down to 1
        // in seven steps, and the eighth leaves the polynomial itself.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0x95AC9329AC4BC9B5ULL : crc >> 1;
    }
    return crc;
}

TEST(Crc64, KnownValueAndEqualToTheReferenceAtEveryLengthAndAlignment) {
    EXPECT_EQ(korva_crc64(0, "123456789", 9), 0xE9C6D914C4B8D9CAULL);
    EXPECT_EQ(korva_crc64(0x1234, "x", 0), 0x1234u);
    std::vector<unsigned char> buf(200);
    std::mt19937 rng(7);
    for (auto& b : buf) b = static_cast<unsigned char>(rng());
    for (size_t align = 0; align < 8; ++align) {
        for (size_t len = 0; len + align <= 80; ++len) {
            // Gives the lengths different starting values; the product wraps modulo 2^64, and
            // length 0 starts from 0.
            const uint64_t seed = len * 0x9E3779B97F4A7C15ULL;
            ASSERT_EQ(korva_crc64(seed, buf.data() + align, len), referenceCrc(seed, buf.data() + align, len))
                << "align " << align << " len " << len;
        }
    }
    // Continuing from a partial result equals one pass.
    EXPECT_EQ(korva_crc64(korva_crc64(0, buf.data(), 37), buf.data() + 37, 163), korva_crc64(0, buf.data(), 200));
}

TEST(Crc64, FileFingerprint) {
    TempDir dir;
    // 3 MiB and 123 bytes, 3145851 in all, so an odd tail is left after the whole megabytes.
    std::vector<char> data(3 * (1 << 20) + 123);
    // The product i * 131 repeats its low byte every 256 bytes; adding i >> 9 makes neighbouring
    // 512-byte stretches differ, so byte 0 is 0 and byte 512 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the fingerprint reads it.
    std::ofstream(dir / "f.bin", std::ios::binary).write(data.data(), std::streamsize(data.size()));
    std::ofstream(dir / "empty.bin", std::ios::binary);
    EXPECT_EQ(MivoraEventManager::crc64WithPath((dir / "f.bin").string()),
              referenceCrc(0, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    // 0 is also the CRC of no bytes, so the result alone cannot tell an empty file from one that
    // failed to read.
    EXPECT_EQ(MivoraEventManager::crc64WithPath((dir / "empty.bin").string()), 0u);
    EXPECT_EQ(MivoraEventManager::crc64WithPath((dir / "missing").string()), 0u);
    // A directory opens but cannot be mapped or read: 0, no crash.
    EXPECT_EQ(MivoraEventManager::crc64WithPath(dir.path().string()), 0u);
}

TEST(EventManager, VideoInfoOfAFile) {
    const auto file = mivora::test::makeMedia({});
    const auto ref = mivora::test::probe(file);
    const auto info = MivoraEventManager::videoInfoWithPath(file.string());
    EXPECT_EQ(info.fps, 30);
    EXPECT_EQ(info.bitrate, static_cast<int32_t>(ref.video()->bitRate));
    // The info holds microseconds while the probe gives seconds: 2 s would be 2000000, give or
    // take 1.
    EXPECT_NEAR(double(info.videoDuration), ref.video()->duration.value_or(0) * 1e6, 1.0);
    EXPECT_NEAR(double(info.audioDuration), ref.audio()->duration.value_or(0) * 1e6, 1.0);
    EXPECT_EQ(info.crc64, MivoraEventManager::crc64WithPath(file.string()));
    // A failed read would give 0 on both sides of the line above, so equality alone does not prove
    // that the file was read.
    EXPECT_NE(info.crc64, 0u);

    mivora::test::MediaRecipe silent;
    silent.audio = mivora::test::AudioCodec::None;
    EXPECT_EQ(MivoraEventManager::videoInfoWithPath(mivora::test::makeMedia(silent).string()).audioDuration, 0);
    const auto none = MivoraEventManager::videoInfoWithPath("/no/such/file.mp4");
    EXPECT_EQ(none.fps + none.bitrate, 0);
    EXPECT_EQ(none.crc64, 0u);
}

TEST(EventManager, FieldsAndEscaping) {
    // Escaping works on bytes: é is two of them in UTF-8 and becomes %C3%A9. A space becomes %20,
    // not a plus sign.
    EXPECT_EQ(MivoraEventManager::stringUrlEncode("!*'();:@&=+$,/?%#[] a-Z_.~é"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20a-Z_.~%C3%A9");
    EXPECT_EQ(MivoraEventManager::stringUrlEncode(""), "");
    // Pairs are joined in the given order without escaping, so the space in "a b" survives. A
    // whole double prints without a fraction, and the largest uint64_t keeps all its digits.
    EXPECT_EQ(MivoraEventManager::urlEncodingWithDict(
                  {{"wd", 1280.0}, {"x", 0.5}, {"n", int64_t{-3}}, {"c", uint64_t{18446744073709551615ULL}}, {"s", std::string("a b")}}),
              "wd=1280&x=0.5&n=-3&c=18446744073709551615&s=a b");

    // Types 0 and 5 lie on either side of the named ones; value_or turns a missing name into the
    // empty text expected there.
    for (int64_t type : {0, 1, 2, 3, 4, 5}) {
        static const char* names[] = {"", "record", "cut", "edit", "import", ""};
        auto sm = MivoraEventManager::submoduleWithType(type);
        EXPECT_EQ(sm.value_or(""), names[type]);
    }

    TempDir home;  // the device id file goes under Documents
    MivoraPathManager::setDocumentsDirectory((home / "Documents").string());
    auto m = MivoraEventManager::create();
    const auto defaults = m->defaultParams();
    std::vector<std::string> keys;
    // Keys are collected in stored order, so the comparison below pins the sequence of the fields
    // as well as their names.
    for (const auto& [k, v] : defaults) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"t", "ll", "lv", "pd", "md", "hn", "bi", "ri", "app_id", "tt", "dm", "av",
                                              "uuid", "ua", "dn", "cdn_ip", "r", "app_n", "uat", "os", "ov", "co"}));
    // The device id is a UUID kept across calls; the request id changes on refresh.
    EXPECT_EQ(MivoraEventManager::getDeviceId().size(), 36u);
    EXPECT_EQ(MivoraEventManager::getDeviceId(), MivoraEventManager::getDeviceId());
    const std::string before = m->requestID();
    m->refreshRequestID();
    EXPECT_NE(m->requestID(), before);

    const std::string url = m->eventURL("http://h", 2013, {}, 5);
    // A search with rfind from position 0 can match at the start alone, which makes this a prefix
    // test.
    EXPECT_EQ(url.rfind("http://h/zuvex/track?api=0.6.0&t=", 0), 0u) << url;
    EXPECT_EQ(field(url, "args"), "");
    EXPECT_EQ(field(url, "e"), "2013");
    EXPECT_EQ(url.find("&sm="), std::string::npos);
    EXPECT_EQ(field(url, "hn"), "0.0.0.0") << "dots are not escaped";
    MivoraPathManager::setDocumentsDirectory("");
}

TEST(EventManager, RequestsReachTheEndpointWithTheirArgs) {
    TempDir home;
    MivoraPathManager::setDocumentsDirectory((home / "Documents").string());
    LoopbackServer server;
    // The base URL is static, so it holds for both managers below and has to be set before the
    // first send.
    MivoraEventManager::setBaseURL(server.base());
    auto m = MivoraEventManager::create();
    m->sendEvent(8003, {{"ec", int64_t{-100003}}, {"p", std::string("a=b&c")}}, 2);
    const std::string hit = server.waitFor([](const std::string& t) { return field(t, "e") == "8003"; });
    ASSERT_FALSE(hit.empty());
    EXPECT_EQ(hit.rfind("/zuvex/track?api=0.6.0&", 0), 0u);
    EXPECT_EQ(field(hit, "sm"), "cut");
    EXPECT_EQ(field(hit, "ri"), m->requestID());
    // args is the pairs joined, then escaped once: "=" and "&" inside appear escaped.
    EXPECT_EQ(field(hit, "args"), "ec%3D-100003%26p%3Da%3Db%26c");
    // One decoding gives ec=-100003&p=a=b&c, which splits at the ampersands into three parts, the
    // last being c.
    const auto args = splitQuery(percentDecode(field(hit, "args")));
    ASSERT_EQ(args.size(), 3u);  // "a=b&c" itself splits: values are not escaped inside args
    EXPECT_EQ(args[0], (std::pair<std::string, std::string>{"ec", "-100003"}));

    // A disabled manager sends nothing; an enabled one sent after it still arrives.
    auto off = MivoraEventManager::create();
    off->setEnabled(false);
    off->sendEvent(2099, {}, 1);
    m->sendEvent(2098, {}, 1);
    ASSERT_FALSE(server.waitFor([](const std::string& t) { return field(t, "e") == "2098"; }).empty());
    // Both settings are static and outlast the test, so they are changed while server and home
    // still exist.
    MivoraEventManager::setBaseURL("");
    MivoraPathManager::setDocumentsDirectory("");
}

}  // namespace
