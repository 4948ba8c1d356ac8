// The public face-map object: forwarding while live, -1 and no effect after destory or with
// null pointers.
#include <mivora/MivoraMorfenFaceMap.h>

#include <gtest/gtest.h>

#include "platform/gl/GlContext.h"

namespace {

TEST(MivoraMorfenFaceMap, LiveThenDestroyed) {
    auto context = platform::gl::GlContext::create();
    ASSERT_TRUE(context) << platform::gl::GlContext::lastError();
    ASSERT_TRUE(context->makeCurrent());

    EXPECT_FALSE(MivoraMorfenFaceMap::create(0, 64));
    auto map = MivoraMorfenFaceMap::create(64, 64);
    ASSERT_TRUE(map);
    ASSERT_TRUE(map->isLive());
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    map->setTransforamMatrix(identity, 1.0f);
    map->setTransforamMatrix(nullptr, 1.0f);
    EXPECT_EQ(map->addGif(1, nullptr, 0), -1);
    EXPECT_EQ(map->addGif(1, "/no/such/package", 0), -1);
    map->setFace(1, nullptr, 6);
    map->deleteGif(1);
    EXPECT_GT(map->render(0), 0) << "a live map answers its own result texture";

    map->destory();
    EXPECT_FALSE(map->isLive());
    EXPECT_EQ(map->render(0), -1);
    EXPECT_EQ(map->addGif(1, "/tmp", 0), -1);
    const float points[6] = {0.4f, 0.6f, 0.6f, 0.6f, 0.5f, 0.4f};
    map->setFace(1, points, 6);
    map->setTransforamMatrix(identity, 1.0f);
    map->deleteGif(1);
    map->destory();  // twice: nothing left to free

    // A map dropped while live frees its renderer here, on the thread with the context.
    auto second = MivoraMorfenFaceMap::create(32, 32);
    ASSERT_TRUE(second);
    second.reset();
    platform::gl::GlContext::clearCurrent();
}

}  // namespace
