// Eyeglass model buffers: the header checks in their order, every section and index checked
// against the buffer (each buffer lies in a heap block of its exact size, so ASan sees any read
// past it), and the GL parser's centring, normals, texture conversion and OBJ text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "face/render/EyeGlassParse.h"
#include "face/render/GlassModelLayout.h"
#include "support/GlassModelWriter.h"
#include "support/HostileInputs.h"
#include "support/LocaleChild.h"
#include "support/TempDir.h"

namespace zr = libZelkoRenderGLES;
namespace tf = mivora::test::face;

namespace {

// Origin of model space, written out here rather than taken from the library.
constexpr float kOx = -0.000214f, kOy = -0.087736f, kOz = 0.727483f;

// A heap copy of exactly `bytes`, so a read past the end is a sanitizer error.
struct ExactBuffer {
    // Members are initialised in declaration order, so the size is set before the block. An empty
    // vector still gets a one-byte block: the pointer is then not null while the size stays 0,
    // which keeps the empty case apart from the null case.
    explicit ExactBuffer(const std::vector<uint8_t>& bytes)
        : size(bytes.size()), data(new unsigned char[bytes.empty() ? 1 : bytes.size()]) {
        // An empty vector may hand out a null pointer, and memcpy does not allow one even for zero
        // bytes.
        if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    }
    size_t size;
    std::unique_ptr<unsigned char[]> data;
};

// The null third argument asks for the verdict alone, without the section layout. The copy lives
// until the check has returned.
int check(const std::vector<uint8_t>& bytes) {
    ExactBuffer b(bytes);
    return zr::CheckGlassModel(b.data.get(), b.size, nullptr);
}

// Overwrites the length word in bytes 0 to 3, lowest byte first: 300 (0x12c) becomes 2c 01 00 00.
// The buffer must already hold four bytes.
void setLength(std::vector<uint8_t>& bytes, uint32_t length) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
}

}  // namespace

// Each row starts from an accepted model and changes only header fields. Where two fields are
// wrong, the expected code shows which check answered: a wrong length with version 2.0 gives 3,
// not the 5 that the version alone would give.
TEST(GlassModelHeader, ChecksLengthMagicAndVersionInOrder) {
    struct Case {
        const char* name;
        int64_t lengthAdjust;
        std::string magic;
        float version;
        // 3 stands for a malformed buffer, 4 for a version that is too old and 5 for one that is
        // too new.
        int expected;
    };
    // NaN compares false with everything, so a version test made only of "less than" and "greater
    // than" would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"accepted", 0, "Zelko(c)", 1.0f, zr::kGlassModelAccepted},
        {"length word one more", 1, "Zelko(c)", 1.0f, 3},
        {"length word one less", -1, "Zelko(c)", 1.0f, 3},
        {"length checked before version", 1, "Zelko(c)", 2.0f, 3},
        {"magic differs in case", 0, "Zelko(C)", 1.0f, 3},
        {"magic checked before version", 0, "Zelko(x)", 0.5f, 3},
        {"magic shorter", 0, "Zelko(c", 1.0f, 3},
        {"version within tolerance", 0, "Zelko(c)", 1.0000005f, zr::kGlassModelAccepted},
        {"newer version", 0, "Zelko(c)", 1.00001f, 5},
        {"older version", 0, "Zelko(c)", 0.99999f, 4},
        {"version not a number", 0, "Zelko(c)", nan, 3},
    };
    for (const Case& c : cases) {
        tf::GlassModelDesc desc = tf::SmallGlassFrame();
        desc.totalSizeAdjust = c.lengthAdjust;
        desc.magic = c.magic;
        desc.version = c.version;
        EXPECT_EQ(check(tf::WriteGlassModel(desc)), c.expected) << c.name;
    }
}

// The null pointer comes with a size of 100, so the refusal has to come from the pointer and not
// from a short size.
TEST(GlassModelHeader, NullAndShortBuffersAreMalformed) {
    EXPECT_EQ(zr::CheckGlassModel(nullptr, 100, nullptr), 3);
    // Too short to hold the length word, and a 4-byte buffer whose word claims more: only the
    // word may be read.
    EXPECT_EQ(check({1, 0, 0}), 3);
    // The word claims 200 bytes in a block of 4; a check that believed it would read outside the
    // block.
    EXPECT_EQ(check({200, 0, 0, 0}), 3);
    // Here the word agrees with the size, so a length mismatch cannot be the reason; the rest of
    // the header is absent.
    EXPECT_EQ(check({4, 0, 0, 0}), 3);
}

TEST(GlassModelSections, EveryTruncationIsRefused) {
    const std::vector<uint8_t> full = tf::WriteGlassModel(tf::SmallGlassFrame());
    // If the whole model were refused already, the loop below would pass without showing anything.
    ASSERT_EQ(check(full), 0);
    // Cut the buffer at every length and make its length word agree, so only the section walk can
    // notice.
    for (size_t cut = 4; cut < full.size(); ++cut) {
        std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<long>(cut));
        // Without this the length comparison would refuse each cut, and the walk over the sections
        // would never be reached.
        setLength(part, static_cast<uint32_t>(cut));
        EXPECT_EQ(check(part), 3) << "cut at " << cut << " of " << full.size();
    }
}

TEST(GlassModelSections, CountsAndIndicesPastTheirTablesAreRefused) {
    struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to a plain function pointer.
        void (*edit)(tf::GlassModelDesc&);
    };
    const Case cases[] = {
        {"position index = vertex count", [](tf::GlassModelDesc& s) { s.positionIndices[3][1] = 16; }},
        {"negative position index", [](tf::GlassModelDesc& s) { s.positionIndices[0][0] = -1; }},
        {"texcoord index = texcoord count", [](tf::GlassModelDesc& s) { s.texcoordIndices.back()[2] = 4; }},
        {"faces without texcoords", [](tf::GlassModelDesc& s) { s.texcoords.clear(); }},
        {"odd texture width", [](tf::GlassModelDesc& s) {
             // The planes are resized to fit 3 x 4 texels (18 bytes of YUV, 12 of alpha), so the
             // odd width is the only thing wrong.
             s.width = 3;
             s.yuv.resize(3 * 4 * 3 / 2);
             s.alpha.resize(12);
         }},
        {"shadow bytes missing", [](tf::GlassModelDesc& s) { s.shadow.pop_back(); }},
        {"infinite texture coordinate", [](tf::GlassModelDesc& s) { s.texcoords[1][0] = std::numeric_limits<float>::infinity(); }},
        {"texture coordinate not a number", [](tf::GlassModelDesc& s) { s.texcoords[3][1] = std::nanf(""); }},
        {"infinite vertex", [](tf::GlassModelDesc& s) { s.vertices[5][2] = -std::numeric_limits<float>::infinity(); }},
        {"alpha plane short", [](tf::GlassModelDesc& s) {
             // The shadow bytes go as well, so that they cannot stand in for the missing alpha
             // byte.
             s.alpha.pop_back();
             s.shadow.clear();
         }},
    };
    for (const Case& c : cases) {
        tf::GlassModelDesc desc = tf::SmallGlassFrame();
        c.edit(desc);
        EXPECT_EQ(check(tf::WriteGlassModel(desc)), 3) << c.name;
    }

    // Counts patched in place: huge and negative vertex counts, a texture of 2^31 texels.
    const std::vector<uint8_t> good = tf::WriteGlassModel(tf::SmallGlassFrame());
    // Byte offset of the vertex count in the buffer.
    const size_t nAt = 24;
    // Read as signed, the second and third values are the smallest int and -1. A byte size of
    // 0x80000000 times 12 would wrap to 0 in 32 bits and seem to fit. 17 is just one more than the
    // real 16, so the sections after the vertices would be read from shifted places.
    for (uint32_t n : {0x7fffffffu, 0x80000000u, 0xffffffffu, 17u}) {
        std::vector<uint8_t> bad = good;
        for (int i = 0; i < 4; ++i) bad[nAt + i] = static_cast<uint8_t>(n >> (8 * i));
        EXPECT_EQ(check(bad), 3) << "vertex count " << n;
    }
    // The layout of the accepted model is needed only to find the texture size words, whose place
    // depends on the sections before them.
    zr::GlassModelLayout l;
    ExactBuffer b(good);
    ASSERT_EQ(zr::CheckGlassModel(b.data.get(), b.size, &l), 0);
    std::vector<uint8_t> big = good;
    // Width and height are the two 4-byte words directly in front of the texture bytes.
    const size_t wAt = l.textureOffset - 8;
    for (int i = 0; i < 4; ++i) big[wAt + i] = i == 2 ? 1 : 0;      // W = 65536
    // Both sides are even, so the check for odd sizes cannot answer first. Their product taken in
    // 32 bits would be 0 and pass for an empty texture, which is a valid model.
    for (int i = 0; i < 4; ++i) big[wAt + 4 + i] = i == 2 ? 1 : 0;  // H = 65536
    EXPECT_EQ(check(big), 3);
}

TEST(EyeGlassParse, CentresOnTheOriginAndComputesFlatNormals) {
    const tf::GlassModelDesc desc = tf::SmallGlassFrame();
    std::vector<uint8_t> bytes = tf::WriteGlassModel(desc);
    zr::CEyeGlassParse parse;
    ASSERT_TRUE(parse.Parse(bytes.data(), static_cast<unsigned>(bytes.size())));
    ASSERT_EQ(parse.vertexCount, 16);
    ASSERT_EQ(parse.faceCount, 17);
    EXPECT_EQ(parse.bufferSize, bytes.size());
    for (int i = 0; i < 16; ++i) {
        // Centring subtracts the origin, so a stored y of 0 comes out as 0.087736. Vertices are
        // packed as three floats each.
        EXPECT_NEAR(parse.vertices[3 * i], desc.vertices[i][0] - kOx, 1e-6f);
        EXPECT_NEAR(parse.vertices[3 * i + 1], desc.vertices[i][1] - kOy, 1e-6f);
        EXPECT_NEAR(parse.vertices[3 * i + 2], desc.vertices[i][2] - kOz, 1e-6f);
        // Every triangle lies in one z plane: each normal is a unit vector along z.
        EXPECT_NEAR(std::fabs(parse.normals[3 * i + 2]), 1.0f, 1e-5f) << "vertex " << i;
        EXPECT_NEAR(parse.normals[3 * i], 0.0f, 1e-5f);
        EXPECT_NEAR(parse.normals[3 * i + 1], 0.0f, 1e-5f);
    }
    // The caller's buffer is untouched.
    EXPECT_EQ(bytes, tf::WriteGlassModel(desc));
}

TEST(EyeGlassParse, RefusedBufferKeepsThePreviousModel) {
    std::vector<uint8_t> good = tf::WriteGlassModel(tf::SmallGlassFrame());
    zr::CEyeGlassParse parse;
    ASSERT_TRUE(parse.Parse(good.data(), static_cast<unsigned>(good.size())));
    // The address is kept as well as a value: a refused buffer must neither reallocate the arrays
    // nor overwrite them.
    const float* verticesBefore = parse.vertices;
    const float x0 = parse.vertices[0];

    tf::GlassModelDesc badDesc = tf::SmallGlassFrame();
    badDesc.vertices.resize(4);
    // Shortened together with the vertices, so the shadow section still matches the vertex count
    // and only the indices are left to refuse.
    badDesc.shadow.resize(4);  // triangles still index vertices 4..15
    std::vector<uint8_t> bad = tf::WriteGlassModel(badDesc);
    ExactBuffer exact(bad);
    EXPECT_FALSE(parse.Parse(exact.data.get(), static_cast<unsigned>(exact.size)));
    EXPECT_FALSE(parse.Parse(nullptr, 0));
    EXPECT_EQ(parse.vertexCount, 16);
    EXPECT_EQ(parse.vertices, verticesBefore);
    EXPECT_EQ(parse.vertices[0], x0);

    zr::CObjRenderData data;
    // The kept model must still be usable as a whole, not just have its counts intact.
    EXPECT_TRUE(parse.ConvertRenderData(&data));
    EXPECT_EQ(data.triangleCount, 17);
}

TEST(EyeGlassParse, ConvertsToInterleavedCornersAndRgbaTexture) {
    // A red texture in full-range YCbCr: Y 81, Cr 240, Cb 90 -> about (238, 14, 14).
    const tf::GlassModelDesc desc = tf::SmallGlassFrame(4, 2, 81, 240, 90);
    std::vector<uint8_t> bytes = tf::WriteGlassModel(desc);
    zr::CEyeGlassParse parse;
    ASSERT_TRUE(parse.Parse(bytes.data(), static_cast<unsigned>(bytes.size())));
    zr::CObjRenderData data;
    ASSERT_TRUE(parse.ConvertRenderData(&data));
    ASSERT_EQ(data.triangleCount, static_cast<int>(desc.positionIndices.size()));
    for (size_t f = 0; f < desc.positionIndices.size(); ++f) {
        for (int k = 0; k < 3; ++k) {
            // A face takes 24 floats, three corners of 8: position in 0 to 2, normal in 3 to 5,
            // texture coordinate in 6 and 7. Corner 1 of face 2 starts at 2 * 24 + 8 = 56.
            const float* c = data.vertices + f * 24 + k * 8;
            // Positions and texture coordinates have separate index tables, so a corner is looked
            // up once in each.
            const auto& v = desc.vertices[desc.positionIndices[f][k]];
            const auto& t = desc.texcoords[desc.texcoordIndices[f][k]];
            EXPECT_NEAR(c[0], v[0] - kOx, 1e-6f);
            EXPECT_NEAR(c[1], v[1] - kOy, 1e-6f);
            EXPECT_NEAR(c[2], v[2] - kOz, 1e-6f);
            EXPECT_NEAR(std::fabs(c[5]), 1.0f, 1e-5f);
            // The divisor is 256 whatever the texture's size, here 4 x 2: a stored 128 becomes
            // 0.5.
            EXPECT_FLOAT_EQ(c[6], t[0] / 256.0f);
            EXPECT_FLOAT_EQ(c[7], t[1] / 256.0f);
        }
    }
    // Stops the test before the texel loop would follow a pointer that may be null.
    ASSERT_EQ(data.texture.valid, 1);
    EXPECT_EQ(data.texture.width, 4);
    EXPECT_EQ(data.texture.height, 2);
    EXPECT_EQ(data.texture.bitCount, 32);
    for (int i = 0; i < 8; ++i) {
        const unsigned char* px = data.texture.data + 4 * i;
        EXPECT_NEAR(px[0], 238, 3) << "texel " << i;
        EXPECT_NEAR(px[1], 14, 3);
        EXPECT_NEAR(px[2], 14, 3);
        EXPECT_EQ(px[3], 240);
    }
}

// A texture of 0 x 0 is no error: parsing and conversion both succeed, and the texture is marked
// as not valid.
TEST(EyeGlassParse, EmptyTextureConvertsToAnUntexturedMesh) {
    std::vector<uint8_t> bytes = tf::WriteGlassModel(tf::SmallGlassFrame(0, 0));
    zr::CEyeGlassParse parse;
    ASSERT_TRUE(parse.Parse(bytes.data(), static_cast<unsigned>(bytes.size())));
    zr::CObjRenderData data;
    ASSERT_TRUE(parse.ConvertRenderData(&data));
    EXPECT_EQ(data.triangleCount, 17);
    EXPECT_EQ(data.texture.valid, 0);
    EXPECT_EQ(data.texture.data, nullptr);
    EXPECT_EQ(data.texture.width * data.texture.height, 0);
}

TEST(EyeGlassParse, FileRoundTripAndObjTextListsCentredVertices) {
    const tf::GlassModelDesc desc = tf::SmallGlassFrame();
    const std::vector<uint8_t> bytes = tf::WriteGlassModel(desc);
    mivora::test::TempDir dir;
    const std::string model = (dir / "frame.bin").string();
    {
        // The stream lives in its own block, so it is flushed and closed before the parser opens
        // the file.
        std::ofstream out(model, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    zr::CEyeGlassParse parse;
    EXPECT_EQ(parse.Parse((dir / "missing.bin").c_str()), 0);
    // Only regular files are read: a FIFO nobody writes to is refused at once, not waited on,
    // and so is a directory.
    const std::string fifo = (dir / "fifo.bin").string();
    mivora::test::makeFifo(fifo);
    // Opening a FIFO for reading normally blocks until a writer appears, hence the time limit. The
    // lambda owns its path and its parser, so a call that overruns the limit uses none of this
    // test's locals.
    const auto refused = mivora::test::resultWithin<int>(mivora::test::kRefusalLimit, [fifo] {
        zr::CEyeGlassParse p;
        return p.Parse(fifo.c_str());
    });
    ASSERT_TRUE(refused.has_value()) << "opening a FIFO blocked";
    EXPECT_EQ(*refused, 0);
    EXPECT_EQ(parse.Parse(dir.path().c_str()), 0);
    ASSERT_EQ(parse.Parse(model.c_str()), 1);

    const std::string obj = (dir / "frame.obj").string();
    ASSERT_TRUE(parse.GenerateObjFile(obj.c_str()));
    EXPECT_FALSE(parse.GenerateObjFile((dir / "no/such/dir/x.obj").c_str()));

    std::ifstream in(obj);
    std::string line;
    size_t v = 0, vt = 0, f = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string tag;
        ls >> tag;
        if (tag == "v") {
            float x, y, z;
            ls >> x >> y >> z;
            // Fatal, because the next lines index the description with v.
            ASSERT_LT(v, desc.vertices.size());
            // The tolerance is wider than in the memory tests, as the value has also been through
            // decimal text.
            EXPECT_NEAR(x, desc.vertices[v][0] - kOx, 2e-6f);
            EXPECT_NEAR(y, desc.vertices[v][1] - kOy, 2e-6f);
            EXPECT_NEAR(z, desc.vertices[v][2] - kOz, 2e-6f);
            ++v;
        } else if (tag == "vt") {
            float s, t;
            ls >> s >> t;
            // The text carries the coordinates as stored, not divided by 256 as in the render
            // data.
            EXPECT_FLOAT_EQ(s, desc.texcoords[vt][0]);
            EXPECT_FLOAT_EQ(t, desc.texcoords[vt][1]);
            ++vt;
        } else if (tag == "f") {
            for (int k = 0; k < 3; ++k) {
                int p = 0, t = 0;
                char slash = 0;
                // Reads one "position/texcoord" pair: "5/3" gives p = 5 and t = 3.
                ls >> p >> slash >> t;
                EXPECT_EQ(slash, '/');
                // OBJ counts from 1, so table index 0 is written as 1.
                EXPECT_EQ(p, desc.positionIndices[f][k] + 1);
                EXPECT_EQ(t, desc.texcoordIndices[f][k] + 1);
            }
            ++f;
        }
    }
    // Without these totals an empty or cut-off file would pass, since the loop checks only the
    // lines it finds.
    EXPECT_EQ(v, desc.vertices.size());
    EXPECT_EQ(vt, desc.texcoords.size());
    EXPECT_EQ(f, desc.positionIndices.size());
}

TEST(ObjRenderData, MeanHeadIsUntexturedWithOutwardUnitNormals) {
    zr::CObjRenderData head;
    ASSERT_TRUE(head.GenMeanHeadData());
    ASSERT_EQ(head.triangleCount, 338);
    EXPECT_EQ(head.texture.valid, 0);
    EXPECT_EQ(head.texture.data, nullptr);
    // 1014 corners; the normals point away from the mean of all corners (the middle of the head).
    float c[3] = {0, 0, 0};
    for (int i = 0; i < 1014; ++i)
        for (int k = 0; k < 3; ++k) c[k] += head.vertices[8 * i + k] / 1014;
    int outward = 0;
    for (int i = 0; i < 1014; ++i) {
        const float* v = head.vertices + 8 * i;
        EXPECT_NEAR(v[3] * v[3] + v[4] * v[4] + v[5] * v[5], 1.0f, 1e-4f);
        EXPECT_EQ(v[6], 0.0f);
        EXPECT_EQ(v[7], 0.0f);
        // The sum is a dot product of the corner's direction from the mean with its normal; the
        // comparison applies to the whole sum and adds 1 when it is positive.
        outward += (v[0] - c[0]) * v[3] + (v[1] - c[1]) * v[4] + (v[2] - c[2]) * v[5] > 0;
    }
    EXPECT_EQ(outward, 1014);
}

// The OBJ text again in a process whose C library writes numbers with a decimal comma.
TEST(CommaLocale, EyeglassObjText) {
    // The test is picked by its full name as a string, so renaming it means changing this string
    // too.
    mivora::test::expectTestsPassUnderLocale(mivora::test::kCommaLocale,
                                             "EyeGlassParse.FileRoundTripAndObjTextListsCentredVertices", 1);
}
