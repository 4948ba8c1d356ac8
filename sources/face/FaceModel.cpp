#include "face/FaceModel.h"

#include <cstdio>

#include "face/LittleEndian.h"
#include "common/Log.h"

namespace zelko_face_library {

int CheckFaceModel(const unsigned char* model, int64_t size, CONST_Zelko_FL51PT_BUF_ARRAY_PTR* offsets) {
    if (model == nullptr || size <= 0) return 3;
    // Nothing of the header may be read before it is known to be there.
    if (size < kFaceModelHeaderSize) return 3;
    if (static_cast<int64_t>(le::U32(model)) != size) return 3;

    const float version = le::F32(model + 8);
    WK_LOGI("matriel_version %f ,FACE_ALL_MODEL_DATA_VERSION :%f\n", static_cast<double>(version),
            static_cast<double>(kFaceAllModelDataVersion));
    const float d = version - kFaceAllModelDataVersion;
    if (static_cast<double>(d) > 1e-6) return 5;
    if (static_cast<double>(d) < -1e-6) return 4;
    if (d != d) return 3;  // a NaN version is neither older nor newer: malformed

    if (le::U32(model + 12) != static_cast<uint32_t>(kFaceModelBlockCount)) return 3;

    // Walk the length prefixes. Lengths are signed; a negative one, a prefix or block past the
    // end, or a running sum that leaves the buffer is malformed.
    CONST_Zelko_FL51PT_BUF_ARRAY_PTR found{};
    int64_t pos = kFaceModelHeaderSize;
    for (int k = 0; k < kFaceModelBlockCount; ++k) {
        if (pos + 4 > size) return 3;
        const int64_t length = le::I32(model + pos);
        if (length < 0) return 3;
        pos += 4;
        if (length > size - pos) return 3;
        found.offset[k] = static_cast<int32_t>(pos - 4);  // in the copy, which starts at byte 4
        pos += length;
    }
    if (offsets) *offsets = found;
    return 1;
}

int64_t FaceModelBlockLength(const CONST_Zelko_FL51PT_BUF_ARRAY_PTR& offsets, int k, int64_t copySize) {
    if (k < 0 || k >= kFaceModelBlockCount) return -1;
    const int64_t start = offsets.offset[k];
    const int64_t end = (k + 1 < kFaceModelBlockCount) ? static_cast<int64_t>(offsets.offset[k + 1]) - 4 : copySize;
    if (start < 4 || end < start || end > copySize) return -1;
    return end - start;
}

}  // namespace zelko_face_library
