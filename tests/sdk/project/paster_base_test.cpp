// Geometry of positioned effects: the two conversions, and items that keep their place through
// any number of saves and loads.
#include <mivora/MivoraEffectPaster.h>
#include <mivora/MivoraEffectStaticImage.h>
#include <mivora/MivoraProjectClient.h>

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "support/ProjectFiles.h"
#include "support/TempDir.h"

using mivora::test::readJson;
using mivora::test::readText;
using mivora::test::TempDir;

TEST(PasterBase, ConversionsOnSquareAndTallDisplays) {
    auto p = MivoraEffectPasterBase::create();
    p->setDisplaySize({640, 640});
    p->setSize({100, 50});
    p->setPosition({320, 320});
    PasterPosition b = p->convertToPasterBaseSize();
    EXPECT_DOUBLE_EQ(b.x, 320);
    EXPECT_DOUBLE_EQ(b.y, 320);
    EXPECT_DOUBLE_EQ(b.width, 100);
    EXPECT_DOUBLE_EQ(b.height, 50);
    p->setWidth(100);
    p->setHeight(50);
    PasterPosition d = p->convertToDisplaySize();
    EXPECT_DOUBLE_EQ(d.x, 320);
    EXPECT_DOUBLE_EQ(d.y, 320);
    EXPECT_DOUBLE_EQ(d.width, 100);
    EXPECT_DOUBLE_EQ(d.height, 50);

    // A centred item on a tall display stays centred.
    p->setDisplaySize({360, 640});
    p->setSize({90, 90});
    p->setPosition({180, 320});
    b = p->convertToPasterBaseSize();
    EXPECT_DOUBLE_EQ(b.width, 160);
    EXPECT_DOUBLE_EQ(b.height, 160);
    EXPECT_DOUBLE_EQ(b.x, 320);
    EXPECT_NEAR(b.y, 320, 1e-5);
    p->setWidth(160);
    p->setHeight(160);
    p->setPosition({320, b.y});
    d = p->convertToDisplaySize();
    EXPECT_NEAR(d.x, 180, 1e-9);
    EXPECT_NEAR(d.y, 320, 1e-9);
    EXPECT_NEAR(d.width, 90, 1e-9);
    EXPECT_NEAR(d.height, 90, 1e-9);
}

TEST(PasterBase, FrameAndPackageItemGeometry) {
    auto p = MivoraEffectPasterBase::create();
    p->setFrame({{10, 20}, {100, 50}});
    EXPECT_EQ(p->size(), (MivoraSize{100, 50}));
    EXPECT_EQ(p->position(), (MivoraPoint{60, 45}));

    auto item = MivoraEffectPaster::createWithDictJSON(R"({"x": 100, "y": 200, "w": 50, "h": 40, "a": 0.5})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->frame(), (MivoraRect{{75, 180}, {50, 40}}));
    EXPECT_EQ(item->rotate(), 0.5);
}

namespace {

struct Placed {
    MivoraSize display;
    MivoraRect frame;
    // An item whose base extent along the longer side is exactly 640 has a stretch divisor of 1,
    // so d is about 500: the file's f32 centre (ulp 3e-5 near 320) comes back within 500 ulps.
    double tolerance = 1e-4;
};

// Every value the restore gives, compared bit for bit.
struct Snapshot {
    double values[12];
    bool operator==(const Snapshot& o) const { return std::memcmp(values, o.values, sizeof values) == 0; }
};

Snapshot snap(const MivoraEffectPasterBase& p) {
    return {{p.position().x, p.position().y, p.width(), p.height(), p.size().width, p.size().height,
             p.startTime(), p.endTime(), p.frame().origin.x, p.frame().origin.y, p.frame().size.width,
             p.frame().size.height}};
}

}  // namespace

// Items on tall and wide displays come back where they were placed (position, size and frame)
// after the first save and load, and do not move at all afterwards.
TEST(PasterBase, ItemsKeepTheirPlaceThroughTenSaveLoadCycles) {
    const Placed placed[] = {
        {{360, 640}, {{135, 55}, {90, 90}}},    // the item at y = 100 that used to move to 123.06
        {{360, 640}, {{0, 0}, {40, 30}}},
        {{360, 640}, {{10, 600}, {300, 40}}},
        {{360, 640}, {{130, 140}, {100, 360}}, 0.02},  // base height exactly 640
        {{640, 360}, {{500, 30}, {90, 90}}},
        {{640, 360}, {{0, 300}, {360, 60}}, 0.02},     // base width exactly 640
        {{640, 360}, {{283.7, 12.1}, {33.3, 17.9}}},
        {{1080, 1920}, {{700.5, 1500.25}, {250, 120}}},
    };
    TempDir dir;
    const std::string task = dir.path().string();
    {
        auto store = MivoraProjectClient::create(task);
        for (const Placed& p : placed) {
            auto paster = MivoraEffectPaster::createWithFile("/p");
            paster->setDisplaySize(p.display);
            paster->setFrame(p.frame);
            paster->setStartTime(0.1);
            paster->setEndTime(1.3);
            store->addPaster(paster);
            auto still = MivoraEffectStaticImage::createWithFile("/s.png");
            still->setDisplaySize(p.display);
            still->setFrame(p.frame);
            store->addPaster(still);
        }
    }
    std::vector<Snapshot> first;
    std::string secondFile;
    for (int cycle = 1; cycle <= 10; ++cycle) {
        SCOPED_TRACE(cycle);
        auto store = MivoraProjectClient::create(task);
        const auto& items = store->projectJson()->pasterList();
        ASSERT_EQ(items.size(), std::size(placed) * 2);
        for (size_t i = 0; i < items.size(); ++i) {
            const Placed& p = placed[i / 2];
            const Snapshot s = snap(*items[i]);
            if (cycle == 1) {
                SCOPED_TRACE(i);
                EXPECT_NEAR(items[i]->position().x, p.frame.origin.x + p.frame.size.width / 2, p.tolerance);
                EXPECT_NEAR(items[i]->position().y, p.frame.origin.y + p.frame.size.height / 2, p.tolerance);
                EXPECT_NEAR(items[i]->width(), p.frame.size.width, 1e-4);
                EXPECT_NEAR(items[i]->height(), p.frame.size.height, 1e-4);
                EXPECT_EQ(items[i]->displaySize(), p.display);
                // The frame comes back too, consistent with the position and size.
                const MivoraRect f = items[i]->frame();
                EXPECT_NEAR(f.origin.x, p.frame.origin.x, p.tolerance);
                EXPECT_NEAR(f.origin.y, p.frame.origin.y, p.tolerance);
                EXPECT_NEAR(f.size.width, p.frame.size.width, 1e-4);
                EXPECT_NEAR(f.size.height, p.frame.size.height, 1e-4);
                first.push_back(s);
            } else {
                EXPECT_TRUE(s == first[i]) << "item " << i << " moved";
            }
        }
        ASSERT_TRUE(store->syncToDisk());
        const std::string file = readText(dir / "project.json");
        if (cycle == 2) secondFile = file;
        if (cycle > 2) {
            EXPECT_EQ(file, secondFile);
        }
    }
}

TEST(PasterBase, ZeroDisplaySizeIsWrittenAsZerosAndLaterSavesStillWork) {
    TempDir dir;
    auto store = MivoraProjectClient::create(dir.path().string());
    auto paster = MivoraEffectPaster::createWithFile("/p");
    paster->setFrame({{10, 10}, {50, 50}});  // display size left at 0 x 0
    store->addPaster(paster);
    auto wide = MivoraEffectStaticImage::createWithFile("/s");
    wide->setDisplaySize({0, 640});
    wide->setFrame({{10, 10}, {50, 50}});
    store->addPaster(wide);
    const rapidjson::Document doc = readJson(dir / "project.json");
    ASSERT_TRUE(doc.IsObject());
    for (const auto& item : doc["pasterList"].GetArray()) {
        for (const char* key : {"width", "height", "xCoord", "yCoord"}) {
            ASSERT_TRUE(item[key].IsNumber()) << key;
            EXPECT_EQ(item[key].GetDouble(), 0.0) << key;
        }
    }
    store->addFilter(std::string("/later"));
    EXPECT_STREQ(readJson(dir / "project.json")["filterEffect"].GetString(), "/later");
}
