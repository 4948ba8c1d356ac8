#include "support/FaceModelWriter.h"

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

std::vector<uint8_t> WriteFaceModel(const FaceModelContents& contents, const FaceModelHeader& header) {
    std::vector<uint8_t> out;
    PutU32(out, 0);  // total size, filled below
    PutU32(out, header.reserved);
    uint32_t versionBits;
    std::memcpy(&versionBits, &header.version, 4);
    PutU32(out, versionBits);
    PutU32(out, header.blockCount);
    for (const auto& block : contents.blocks) {
        PutU32(out, static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    const uint32_t total = static_cast<uint32_t>(static_cast<int64_t>(out.size()) + header.totalSizeAdjust);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(total >> (8 * i));
    return out;
}

}  // namespace mivora::test::face
