/*
 * Builds synthetic face model files in memory, so that tests can run the engine on models whose
 * contents they choose. DefaultFaceModelContents fills the blocks at full size, nearly all zeros;
 * callers swap in blocks from the other builders, and WriteFaceModel joins the result behind a
 * header. Integers are written low byte first on any host, while floats are copied in the host's
 * own byte order.
 */
#include "support/FaceModelWriter.h"

#include <algorithm>
#include <cstring>

namespace mivora::test::face {
namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

// Stages follow one another with no count or end mark: weak count, threshold, then each weak's
// 16-bit samples and signed score bytes. The reader has to know the number of stages.
std::vector<uint8_t> WriteCascadeBlock(const std::vector<CascadeStage>& stages) {
    std::vector<uint8_t> out;
    for (const CascadeStage& st : stages) {
        PutU32(out, static_cast<uint32_t>(st.weak.size()));
        PutU32(out, static_cast<uint32_t>(st.threshold));
        for (const CascadeWeak& w : st.weak) {
            for (uint16_t s : w.sample) PutU16(out, s);
            for (int8_t v : w.score) out.push_back(static_cast<uint8_t>(v));
        }
    }
    return out;
}

// Each stage takes 8 bytes, 144 in all. With no weak scores to add, a sum of 0 stays below the
// threshold of 1.
std::vector<uint8_t> RejectAllCascadeBlock() {
    return WriteCascadeBlock(std::vector<CascadeStage>(18, CascadeStage{1, {}}));
}

FaceModelContents DefaultFaceModelContents() {
    // Sizes as the consumers read them: the regression trackers (0, 6, 12), the organ shapes
    // (1-4: 128 + 136 P), the pose fit (5), the organ mean features (7-10: 128 P) and the organ
    // regression rows (13-16: 512 P^2), with P = 32, 32, 34, 24 for the four organs.
    const int organPoints[4] = {32, 32, 34, 24};
    FaceModelContents c;
    c.blocks[0].assign(7064, 0);
    c.blocks[5].assign(57008, 0);
    // 51 points of 32 int16 values, the size ModelKeyedToFace replaces it with.
    c.blocks[6].assign(3264, 0);
    c.blocks[12].assign(665856, 0);
    for (int k = 0; k < 4; ++k) {
        const size_t p = static_cast<size_t>(organPoints[k]);
        c.blocks[1 + k].assign(128 + 136 * p, 0);
        c.blocks[7 + k].assign(128 * p, 0);
        c.blocks[13 + k].assign(512 * p * p, 0);
    }
    c.blocks[11] = RejectAllCascadeBlock();
    return c;
}

namespace {

// Does no bounds check: `at` plus four bytes per value must fit in the block.
void PutFloats(std::vector<uint8_t>& block, size_t at, const std::vector<float>& values) {
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (!values.empty()) std::memcpy(block.data() + at, values.data(), values.size() * sizeof(float));
}

}  // namespace

std::vector<uint8_t> PoseModelBlock(const std::vector<float>& mean, const std::vector<std::vector<float>>& identity,
                                    const std::vector<std::vector<float>>& expression, const std::vector<float>& variances) {
    std::vector<uint8_t> block(57008, 0);
    PutFloats(block, 64, mean);
    // 1896 bytes are 158 points of three floats. The expression shapes below use the same stride,
    // and the twelfth ends exactly at 57008.
    for (size_t k = 0; k < identity.size() && k < 12; ++k) PutFloats(block, 1960 + 1896 * k, identity[k]);
    PutFloats(block, 32296, variances);
    for (size_t k = 0; k < expression.size() && k < 12; ++k) PutFloats(block, 34256 + 1896 * k, expression[k]);
    return block;
}

std::vector<uint8_t> ShapeModelBlock(const std::vector<float>& mean, const std::vector<std::vector<float>>& components) {
    std::vector<uint8_t> block(7064, 0);
    PutFloats(block, 128, mean);
    // 408 bytes hold 51 x, y pairs. The mean comes first, and sixteen components after it fill the
    // block to 7064; further ones are dropped.
    for (size_t k = 0; k < components.size() && k < 16; ++k) PutFloats(block, 128 + 408 + 408 * k, components[k]);
    return block;
}

std::vector<uint8_t> OrganShapeBlock(int points, const std::vector<float>& mean, const std::vector<std::vector<float>>& modes) {
    const size_t p = static_cast<size_t>(points);
    std::vector<uint8_t> block(128 + 136 * p, 0);
    // Cut to 2 * p floats, so a longer mean cannot run into the modes, which start at 128 + 8 * p.
    PutFloats(block, 128, std::vector<float>(mean.begin(), mean.begin() + std::min(mean.size(), 2 * p)));
    for (size_t k = 0; k < modes.size() && k < 16; ++k)
        PutFloats(block, (p + 16) * 8 + k * 8 * p, std::vector<float>(modes[k].begin(), modes[k].begin() + std::min(modes[k].size(), 2 * p)));
    return block;
}

std::vector<uint8_t> OrganRowsBlock(int points, const std::vector<OrganRowEntry>& set) {
    const size_t p = static_cast<size_t>(points), f = 64 * p;
    std::vector<uint8_t> block(512 * p * p, 0);
    for (const OrganRowEntry& e : set) {
        // Index in int16 units, ordered by level, point, axis, feature. With p = 24 (f = 1536),
        // level 1, point 2, axis 1, index 5 gives 53 * 1536 + 5 = 81413, so byte 162826.
        const size_t at = ((static_cast<size_t>(e.level) * p + static_cast<size_t>(e.point)) * 2 + static_cast<size_t>(e.axis)) * f +
                          static_cast<size_t>(e.index);
        // Entries out of range are skipped; a negative field has only wrapped the unsigned `at`,
        // which is not used then.
        if (e.level < 0 || e.level > 1 || e.point < 0 || static_cast<size_t>(e.point) >= p || e.axis < 0 || e.axis > 1 ||
            e.index < 0 || static_cast<size_t>(e.index) >= f) {
            continue;
        }
        block[2 * at] = static_cast<uint8_t>(e.value);
        block[2 * at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(e.value) >> 8);
    }
    return block;
}

std::vector<uint8_t> Int16Block(const std::vector<int16_t>& values) {
    std::vector<uint8_t> out;
    for (int16_t v : values) PutU16(out, static_cast<uint16_t>(v));
    return out;
}

std::vector<uint8_t> WriteFaceModel(const FaceModelContents& contents, const FaceModelHeader& header) {
    std::vector<uint8_t> out;
    PutU32(out, 0);  // total size, filled below
    PutU32(out, header.reserved);
    uint32_t versionBits;
    std::memcpy(&versionBits, &header.version, 4);
    PutU32(out, versionBits);
    // Taken from the header, not counted from contents, so a test can make the two disagree.
    PutU32(out, header.blockCount);
    for (const auto& block : contents.blocks) {
        PutU32(out, static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    // Counts the whole output, including these four bytes; a nonzero totalSizeAdjust makes the
    // stated size wrong on purpose.
    const uint32_t total = static_cast<uint32_t>(static_cast<int64_t>(out.size()) + header.totalSizeAdjust);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

}  // namespace mivora::test::face
