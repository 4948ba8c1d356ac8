// One GET against a loopback server, and the answer when nobody listens.
#include <gtest/gtest.h>

#include "platform/net/HttpClient.h"
#include "support/LoopbackServer.h"

namespace {

TEST(HttpClient, GetReachesTheServerAndRefusalGivesMinusOne) {
    std::string base;
    {
        mivora::test::LoopbackServer server;
        base = server.base();
        EXPECT_EQ(platform::net::httpGet(base + "/a?b=c%20d"), 200);
        EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a?b=c%20d"}));
    }
    // The server is gone: nothing listens on its port any more.
    EXPECT_EQ(platform::net::httpGet(base + "/gone", std::chrono::milliseconds(2000)), -1);
    EXPECT_EQ(platform::net::httpGet("not a url"), -1);
}

}  // namespace
