/*
 * Checks the 4 x 4 matrix against hand-computed elements, and the grid mesh against known vertex
 * arrays, counts and indices. Matrix cases run a short chain of calls on a fresh matrix and
 * compare all sixteen elements, with the translation at elements 12 to 14. Mesh cases set the
 * shape fields, call build() and then read the arrays; first and count may be changed after that,
 * and drawableCount() weighs them against what was built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "render/Matrix4.h"
#include "render/Mesh.h"

using korva::render::Matrix4;
using korva::render::Mesh;

namespace {

constexpr float kPi = 3.14159265358979f;

std::vector<float> identityValues() {
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

void expectMatrix(const Matrix4& m, const std::vector<float>& want) {
    ASSERT_EQ(want.size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[size_t(i)], 1e-5f) << "element " << i;
}

// clip = M x (x, y, z, 1) with M column-major.
std::array<float, 4> apply(const Matrix4& m, float x, float y, float z) {
    std::array<float, 4> r{};
    const float v[4] = {x, y, z, 1};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) r[size_t(i)] += m[4 * k + i] * v[k];
    return r;
}

}  // namespace

TEST(Matrix4, TransformsMatchHandComputedValues) {
    struct Case {
        std::string name;
        std::function<void(Matrix4&)> build;
        std::vector<float> want;
    };
    // Depth terms for near 0.1 and far 100: ppn is about -1.002 and ppf about -0.2002. With -1 at
    // element 11, which makes clip w equal -z, they take z = -0.1 to depth -1 and z = -100 to
    // depth 1.
    const float ppn = -(100.0f + 0.1f) / (100.0f - 0.1f);
    const float ppf = -2.0f * 100.0f * 0.1f / (100.0f - 0.1f);
    const std::vector<Case> cases = {
        {"identity", [](Matrix4&) {}, identityValues()},
        {"translate", [](Matrix4& m) { m.translate(1, 2, 3); }, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}},
        {"scale then translate (translation is scaled)",
         [](Matrix4& m) {
             // Calls multiply on the right, so the later translation is in scaled units: (1, 1, 1)
             // lands as (2, 3, 4) in the last column.
             m.scale(2, 3, 4);
             m.translate(1, 1, 1);
         },
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 2, 3, 4, 1}},
        {"translate then scale",
         [](Matrix4& m) {
             m.translate(1, 0, 0);
             m.scale(2, 2, 2);
         },
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 0, 0, 1}},
        {"rotate z 90", [](Matrix4& m) { m.rotate(kPi / 2, 0, 0, 1); },
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate axis (0,0,2) is normalised", [](Matrix4& m) { m.rotate(kPi / 2, 0, 0, 2); },
         {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"rotate x 90", [](Matrix4& m) { m.rotate(kPi / 2, 1, 0, 0); },
         {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1}},
        {"rotate y 180", [](Matrix4& m) { m.rotate(kPi, 0, 1, 0); },
         {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {"rotate zero axis does nothing",
         [](Matrix4& m) {
             m.translate(5, 0, 0);
             m.rotate(1.0f, 0, 0, 0);
         },
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}},
        {"perspective 1,10,0.1,100",
         [](Matrix4& m) {
             m.translate(9, 9, 9);  // replaced, not multiplied
             m.perspective(1, 10, 0.1f, 100);
         },
         {10, 0, 0, 0, 0, 10, 0, 0, 0, 0, ppn, -1, 0, 0, ppf, 0}},
        {"perspective aspect 2", [](Matrix4& m) { m.perspective(2, 10, 0.1f, 100); },
         {5, 0, 0, 0, 0, 10, 0, 0, 0, 0, ppn, -1, 0, 0, ppf, 0}},
        {"ortho 0..720 x 1280..0", [](Matrix4& m) { m.ortho(0, 720, 1280, 0, -1, 1); },
         {2.0f / 720, 0, 0, 0, 0, -2.0f / 1280, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1}},
        {"multiply", [](Matrix4& m) {
             m.translate(1, 2, 3);
             // b is scale times rotation, so its first column is (0, 2, 0) and its second (-2, 0,
             // 0). With m on the left, its translation (1, 2, 3) comes through unchanged; the
             // other order would turn and double it.
             Matrix4 b;
             b.scale(2, 2, 2);
             b.rotate(kPi / 2, 0, 0, 1);
             m.multiply(b);
         },
         {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Matrix4 m;
        c.build(m);
        expectMatrix(m, c.want);
    }
}

// At z = -10 clip w is 10 and the x and y scales are 10 as well, so they cancel: x = -0.5 gives -5
// / 10. Depth there is about (10.020 - 0.200) / 10 = 0.982, inside the clip range.
TEST(Matrix4, PerspectiveMapsTheMinusTenPlaneOneToOne) {
    Matrix4 m;
    m.perspective(1.0f, 10.0f, 0.1f, 100.0f);
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {1.0f, 1.0f}, {-0.5f, 0.25f}, {-1.0f, 0.75f}}) {
        auto clip = apply(m, x, y, -10.0f);
        EXPECT_NEAR(clip[0] / clip[3], x, 1e-6f);
        EXPECT_NEAR(clip[1] / clip[3], y, 1e-6f);
        EXPECT_GT(clip[2] / clip[3], -1.0f);
        EXPECT_LT(clip[2] / clip[3], 1.0f);
    }
}

TEST(Matrix4, ProjectReadsTheMatrixByRowsAndDividesByW) {
    Matrix4 m;
    m.rotate(kPi / 2, 0, 0, 1);
    // By rows, x is m[0] * 2 + m[1] * 1 = 1 and y is m[4] * 2 + m[5] * 1 = -2. apply() would give
    // (-1, 2) for the same point, so the two are not interchangeable.
    auto p = m.project({2, 1, 0});
    EXPECT_NEAR(p.x, 1.0f, 1e-6f);
    EXPECT_NEAR(p.y, -2.0f, 1e-6f);
    EXPECT_NEAR(p.z, 0.0f, 1e-6f);

    const float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2};  // w = 2
    Matrix4 h(values);
    auto q = h.project({4, 6, 8});
    EXPECT_FLOAT_EQ(q.x, 2.0f);
    EXPECT_FLOAT_EQ(q.y, 3.0f);
    EXPECT_FLOAT_EQ(q.z, 4.0f);

    Matrix4 copy = h;
    EXPECT_TRUE(copy == h);
    copy.identity();
    EXPECT_FALSE(copy == h);
}

// A plain grid has 6 * grid * grid * layers vertices. An indexed one has that many indices
// instead, and (grid + 1) squared vertices per layer: grid 3 with 2 layers gives 108 and 32. Grid
// 255 gives 65536 vertices, the most that 16-bit indices can reach.
TEST(Mesh, PlainAndIndexedGridsHaveTheirVerticesCountsAndIndices) {
    struct Case {
        int grid, layers;
        bool indexed;
        int count, vertices, indices;
    } cases[] = {
        {1, 1, false, 6, 6, 0},  {2, 1, false, 24, 24, 0}, {2, 1, true, 24, 9, 24},
        {1, 3, false, 18, 18, 0}, {3, 2, true, 108, 32, 108}, {255, 1, true, 255 * 255 * 6, 65536, 255 * 255 * 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << " layers " << c.layers << " indexed " << c.indexed);
        Mesh m;
        m.grid = c.grid;
        m.layers = c.layers;
        m.indexed = c.indexed;
        ASSERT_TRUE(m.build());
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.vertexCount(), c.vertices);
        EXPECT_EQ(m.indices().size(), size_t(c.indices));
        EXPECT_EQ(m.drawableCount(), c.count);
        EXPECT_TRUE(m.colours().empty());
        for (size_t i = 2; i < m.positions().size(); i += 3) ASSERT_EQ(m.positions()[i], -10.0f);
        for (uint16_t idx : m.indices()) ASSERT_LT(int(idx), c.vertices);
    }
}

TEST(Mesh, OneCellGridIsTwoTrianglesWithMatchingTextureCoordinates) {
    Mesh m;
    m.depth = -3.0f;
    ASSERT_TRUE(m.build());
    // Corner order is bottom left, top left, bottom right, then top left, top right, bottom right.
    // Texture coordinates are (x + 1) / 2 and (y + 1) / 2.
    const std::vector<float> pos = {-1, -1, -3, -1, 1, -3, 1, -1, -3, -1, 1, -3, 1, 1, -3, 1, -1, -3};
    const std::vector<float> tex = {0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0};
    EXPECT_EQ(m.positions(), pos);
    EXPECT_EQ(m.texCoords(), tex);
}

TEST(Mesh, TwoByTwoGridsRunRowByRowFromTheBottomLeft) {
    Mesh plain;
    plain.grid = 2;
    ASSERT_TRUE(plain.build());
    auto vertex = [&](int i) { return std::pair{plain.positions()[size_t(3 * i)], plain.positions()[size_t(3 * i + 1)]}; };
    EXPECT_EQ(vertex(0), (std::pair{-1.0f, -1.0f}));
    EXPECT_EQ(vertex(4), (std::pair{0.0f, 0.0f}));   // top right of the first cell
    EXPECT_EQ(vertex(6), (std::pair{0.0f, -1.0f}));  // second cell of the bottom row
    EXPECT_EQ(vertex(12), (std::pair{-1.0f, 0.0f})); // first cell of the second row
    EXPECT_FLOAT_EQ(plain.texCoords()[2 * 4], 0.5f);
    EXPECT_FLOAT_EQ(plain.texCoords()[2 * 4 + 1], 0.5f);

    Mesh idx;
    idx.grid = 2;
    idx.indexed = true;
    ASSERT_TRUE(idx.build());
    // Rows hold three vertices, so the first cell's corners are 0 and 1 below, 3 and 4 above.
    // Triangles 0 3 1 and 3 4 1 keep the corner order of the plain grid.
    const std::vector<uint16_t> firstCells = {0, 3, 1, 3, 4, 1, 1, 4, 2, 4, 5, 2};
    EXPECT_EQ(std::vector<uint16_t>(idx.indices().begin(), idx.indices().begin() + 12), firstCells);
    EXPECT_FLOAT_EQ(idx.positions()[3 * 8], 1.0f);
    EXPECT_FLOAT_EQ(idx.positions()[3 * 8 + 1], 1.0f);
    EXPECT_FLOAT_EQ(idx.texCoords()[2 * 4], 0.5f);
    EXPECT_FLOAT_EQ(idx.texCoords()[2 * 4 + 1], 0.5f);
    EXPECT_EQ(idx.indices()[18], 4);  // last cell starts at row 1, column 1
}

// Six vertices of four components make 24 ones. Once colours exist, build() resizes them too, so
// four layers need 4 * 24 = 96 values.
TEST(Mesh, ColoursAreOnesAndSurviveARebuildAtTheNewSize) {
    Mesh m;
    m.build();
    m.buildColours();
    EXPECT_EQ(m.colours(), std::vector<float>(24, 1.0f));
    m.layers = 4;
    ASSERT_TRUE(m.build());
    EXPECT_EQ(m.colours().size(), size_t(24 * 4));
    EXPECT_EQ(m.count, 24);
}

TEST(Mesh, EmptyOrOversizedShapesBuildNothingAndDrawNothing) {
    // Grid 256 needs 257 * 257 = 66049 vertices, and grid 2 with 20000 layers needs 9 * 20000,
    // both past 16-bit indices. For grid 100000 or 1 << 30 layers, six vertices per cell overflow
    // a 32-bit int.
    struct Case {
        int grid, layers;
        bool indexed;
    } cases[] = {{0, 1, false}, {-2, 1, false}, {1, 0, false}, {1, -5, true},
                 {100000, 1, false}, {256, 1, true}, {1, 1 << 30, false}, {2, 20000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "grid " << c.grid << " layers " << c.layers);
        Mesh m;
        m.build();  // a valid mesh first: a bad shape must clear it
        m.grid = c.grid;
        m.layers = c.layers;
        m.indexed = c.indexed;
        EXPECT_FALSE(m.build());
        EXPECT_EQ(m.count, 0);
        EXPECT_EQ(m.vertexCount(), 0);
        EXPECT_EQ(m.drawableCount(), 0);
    }
}

// The mesh has six vertices, so first = 5 leaves one to draw however many count asks for. A
// negative first or count, or a first at the end, gives 0.
TEST(Mesh, DrawCountIsClampedToTheBuiltArrays) {
    Mesh m;
    m.build();
    struct Case {
        int first, count, drawable;
    } cases[] = {{0, 6, 6}, {0, 1000, 6}, {5, 6, 1}, {6, 1, 0}, {-1, 3, 0}, {0, -4, 0}, {2, 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
        m.first = c.first;
        m.count = c.count;
        EXPECT_EQ(m.drawableCount(), c.drawable);
    }
    // An indexed mesh whose vertex arrays were cut short draws nothing.
    Mesh idx;
    idx.grid = 2;
    idx.indexed = true;
    idx.build();
    // Four of nine vertices remain while the indices still reach 8. Clamping the count would not
    // keep the indices in range, so the answer is 0.
    idx.positions().resize(3 * 4);
    EXPECT_EQ(idx.drawableCount(), 0);
}
