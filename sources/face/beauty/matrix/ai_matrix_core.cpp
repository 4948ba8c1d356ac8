/*
 * Builds and frees matrix records and their data blocks on top of a small aligned allocator. Both
 * ways of making a header go through one validator, which derives stride, kind and element size
 * from the type code. Data is then allocated or attached, and the reference flag decides whether
 * release or a new attachment frees it. Failures come back as a null pointer or a result code, and
 * some are also printed.
 */
#include "face/beauty/matrix/ai_matrix_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr const char kSourcePath[] = "OpenSource_RiduZODadize/RiduZODadize/ZoroDUDevidaz/FaceBeauty/matrix/ai_matrix_core";
constexpr int kDepthBytes[8] = {1, 1, 2, 2, 4, 4, 4, 8};

// Fills the fields every matrix form shares; false when a dimension or the type is invalid or
// a size does not fit.
bool FillHeader(ai_matrix* m, int rows, int cols, int planes, int type) {
    if (rows < 1 || cols < 1 || planes < 1 || type < 0 || type >= 32) return false;
    const int64_t stride = static_cast<int64_t>(ai_element_bytes(type)) * cols;
    if (stride > std::numeric_limits<int32_t>::max() ||
        stride * rows * planes > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    // The checks come before this first write, so a rejected call leaves the record as it was. The
    // clear also drops the data pointer without freeing it: release owned data before refilling a
    // record.
    std::memset(m, 0, sizeof *m);
    // The 1 x 1 case comes first because it would also pass the row test. With more than one plane
    // the kind is a plain matrix whatever the shape.
    if (planes == 1 && rows == 1 && cols == 1) m->kind = AI_KIND_ELEMENT;
    else if (planes == 1 && rows == 1) m->kind = AI_KIND_ROW;
    else if (planes == 1 && cols == 1) m->kind = AI_KIND_COLUMN;
    else m->kind = AI_KIND_MATRIX;
    m->type = static_cast<uint32_t>(type);
    m->rows = rows;
    m->cols = cols;
    m->planes = planes;
    m->stride0 = static_cast<int32_t>(stride);
    m->aligned = (stride % 16) == 0;
    m->elemBytes = static_cast<uint32_t>(kDepthBytes[type & 7]);
    m->channels = static_cast<uint32_t>(ai_element_channels(type));
    m->colorSpace = AI_COLOR_SPACE_MATRIX;
    return true;
}

}  // namespace

const char* ai_error_message(int code) {
    switch (code) {
        case AI_ERR_PARAM: return "Your input params are wrong!";
        case AI_ERR_MEMORY: return "Allocating memory failure! ";
        case AI_ERR_UNSUPPORTED: return "Current version can not support!";
        case AI_ERR_OPEN_FILE: return "Opening file errors!";
        case AI_ERR_UNINITIALIZED: return "Data are uninitialized!";
        case AI_ERR_UNKNOWN: return "Unknown error!";
        case AI_ERR_END_OF_FILE: return "Arriving the end of the file!";
        case AI_ERR_WAITING: return "Data are waiting!";
        case AI_ERR_DATA_LENGTH: return "Data length is not enough!";
        default: return "";
    }
}

void ai_report_error(int code, const char* sourcePath, int line) {
    std::printf("Error occurred: %s \nError position:\nFile:%s \nLine:%d\n", ai_error_message(code), sourcePath, line);
}

// The low three bits choose the depth and the next two the channels: type 21 has depth 5 (4 bytes)
// and 3 channels, so 12 bytes.
int ai_element_bytes(int type) {
    if (type < 0 || type >= 32) return 0;
    return kDepthBytes[type & 7] * ((type >> 3) + 1);
}

int ai_element_channels(int type) { return (type < 0 || type >= 32) ? 0 : (type >> 3) + 1; }

void* ai_malloc(int size) {
    if (size < 1) return nullptr;
    // The caller's pointer is 16-byte aligned, with the size in the 4 bytes before it and the
    // system block's address 16 bytes before it. malloc aligns to at least 8, so p - 16 >= raw.
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + 28));
    if (raw == nullptr) return nullptr;
    // The 28 extra bytes cover a shift of up to 27. With raw at 0x1008, adding 27 gives 0x1023,
    // rounded down to 0x1020, which is 24 bytes in.
    unsigned char* p = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(raw) + 27) & ~uintptr_t{15});
    const int32_t stored = size;
    std::memcpy(p - 4, &stored, 4);
    std::memcpy(p - 16, &raw, sizeof raw);
    return p;
}

void* ai_calloc(int count, int size) {
    if (count < 1 || size < 1) return nullptr;
    // Multiplied in 64 bits, because a product such as 65536 x 65536 does not fit in an int.
    const int64_t total = static_cast<int64_t>(count) * size;
    if (total > std::numeric_limits<int>::max()) return nullptr;
    void* p = ai_malloc(static_cast<int>(total));
    if (p) std::memset(p, 0, static_cast<size_t>(total));
    return p;
}

// Reads the system block's address from 16 bytes before p, so p must be exactly a pointer that
// ai_malloc handed out.
void ai_free(void* p) {
    if (p == nullptr) return;
    unsigned char* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(p) - 16, sizeof raw);
    if (raw) std::free(raw);
}

void* ai_realloc(void* p, int size) {
    if (p == nullptr) return ai_malloc(size);
    int32_t stored;
    std::memcpy(&stored, static_cast<unsigned char*>(p) - 4, 4);
    // Blocks do not shrink: a smaller, zero or negative size returns p itself, and the stored size
    // stays that of the original request.
    if (stored >= size) return p;
    void* q = ai_malloc(size);
    if (q == nullptr) return nullptr;
    std::memcpy(q, p, static_cast<size_t>(stored));
    ai_free(p);
    return q;
}

double ai_get_current_system_time() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // Whole seconds and the remainder are converted apart: 1234567 us gives 1000 + 234.567 ms.
    return static_cast<double>(us / 1000000) * 1000.0 + static_cast<double>(us % 1000000) * 0.001;
}

ai_matrix* ai_create_matrix_header(int rows, int cols, int planes, int type) {
    ai_matrix tmp;
    if (!FillHeader(&tmp, rows, cols, planes, type)) {
        ai_report_error(AI_ERR_PARAM, kSourcePath, 43);
        return nullptr;
    }
    auto* m = static_cast<ai_matrix*>(ai_malloc(sizeof(ai_matrix)));
    if (m == nullptr) {
        ai_report_error(AI_ERR_MEMORY, kSourcePath, 48);
        return nullptr;
    }
    *m = tmp;
    // Set while data is still null, so a block that ai_creat_matrix_data adds later is owned and
    // freed with the record.
    m->reference = 1;
    return m;
}

int64_t ai_matrix_data_size(const ai_matrix* m) {
    if (m == nullptr || m->rows < 1 || m->stride0 < 1 || m->planes < 1) return -1;
    const int64_t size = static_cast<int64_t>(m->rows) * m->stride0 * m->planes;
    return size > std::numeric_limits<int>::max() ? -1 : size;
}

int ai_creat_matrix_data(ai_matrix* m) {
    if (m == nullptr || m->data != nullptr) return AI_ERR_PARAM;
    const int64_t size = ai_matrix_data_size(m);
    if (size < 1) return AI_ERR_MEMORY;
    m->data = static_cast<unsigned char*>(ai_malloc(static_cast<int>(size)));
    return m->data ? AI_OK : AI_ERR_MEMORY;
}

ai_matrix* ai_create_matrix(int rows, int cols, int planes, int type) {
    ai_matrix* m = ai_create_matrix_header(rows, cols, planes, type);
    if (m == nullptr) return nullptr;
    const int rv = ai_creat_matrix_data(m);
    if (rv != AI_OK) {
        ai_report_error(rv, kSourcePath, 196);
        ai_free(m);
        return nullptr;
    }
    return m;
}

int ai_set_matrix_header(ai_matrix* m, int rows, int cols, int planes, int type) {
    if (m == nullptr || !FillHeader(m, rows, cols, planes, type)) {
        ai_report_error(AI_ERR_PARAM, kSourcePath, 111);
        return AI_ERR_PARAM;
    }
    // The flag starts at 0 here and ai_creat_matrix_data does not raise it, so a block allocated
    // for such a record is not freed with it unless the flag is set separately.
    m->reference = 0;
    return AI_OK;
}

// A nonzero value makes release pass the data to ai_free, so it suits blocks from ai_malloc and
// not foreign buffers.
int ai_set_matrix_reference_value(ai_matrix* m, int value) {
    if (m == nullptr) return AI_ERR_PARAM;
    m->reference = static_cast<uint32_t>(value);
    return AI_OK;
}

int ai_set_matrix_data(ai_matrix* m, unsigned char* data, int64_t length) {
    if (m == nullptr || data == nullptr) {
        ai_report_error(AI_ERR_PARAM, kSourcePath, 166);
        return AI_ERR_PARAM;
    }
    const int64_t size = ai_matrix_data_size(m);
    if (size < 0 || size > length) {
        ai_report_error(AI_ERR_DATA_LENGTH, kSourcePath, 172);
        return AI_ERR_DATA_LENGTH;
    }
    if (m->data && m->reference) ai_free(m->data);
    m->data = data;
    m->reference = 0;
    return AI_OK;
}

int ai_release_matrix(ai_matrix** m) {
    if (m == nullptr || *m == nullptr) {
        ai_report_error(AI_ERR_PARAM, kSourcePath, 208);
        return AI_ERR_PARAM;
    }
    // Data goes first because its pointer lives in the record. The record itself is passed to
    // ai_free too, so it must not be caller storage filled by ai_set_matrix_header.
    if ((*m)->data && (*m)->reference) ai_free((*m)->data);
    ai_free(*m);
    *m = nullptr;
    return AI_OK;
}
