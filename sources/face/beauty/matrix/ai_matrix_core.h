// The ai_ layer under the face engine's image filters: a 16-byte-aligned allocator that remembers
// each block's size, the matrix record (a 2D array of typed elements; as kind 8, an image with up
// to three planes), the library's error report and a millisecond clock.
//
// Result codes: 0 success and the bit codes below, each printed as
// "Error occurred: %s \nError position:\nFile:%s \nLine:%d\n" where the function reports it.
//
// Ownership: a record made by ai_create_matrix[_header] is freed with ai_release_matrix, which
// also frees data the record owns (reference flag 1); data attached with ai_set_matrix_data
// stays the caller's. Blocks of ai_malloc/ai_calloc/ai_realloc are freed with ai_free only.
//
// Threading: no shared state; any thread.
#pragma once

#include <cstdint>

enum AI_RESULT_CODE : int {
    AI_OK = 0,
    AI_ERR_PARAM = 1,           ///< "Your input params are wrong!"
    AI_ERR_MEMORY = 2,          ///< "Allocating memory failure! "
    AI_ERR_UNSUPPORTED = 4,     ///< "Current version can not support!"
    AI_ERR_OPEN_FILE = 8,       ///< "Opening file errors!"
    AI_ERR_UNINITIALIZED = 16,  ///< "Data are uninitialized!"
    AI_ERR_UNKNOWN = 32,        ///< "Unknown error!"
    AI_ERR_END_OF_FILE = 64,    ///< "Arriving the end of the file!"
    AI_ERR_WAITING = 128,       ///< "Data are waiting!"
    AI_ERR_DATA_LENGTH = 256,   ///< "Data length is not enough!"
};

/// Matrix kinds (the record's first word).
enum AI_MATRIX_KIND : uint32_t {
    AI_KIND_MATRIX = 4,
    AI_KIND_ROW = 5,
    AI_KIND_COLUMN = 6,
    AI_KIND_ELEMENT = 7,
    AI_KIND_IMAGE = 8,
};

/// Colour space of a plain matrix; images carry their image type instead (0 BGR24, 2 gray,
/// 5 planar YUV 4:2:0, ...).
inline constexpr uint32_t AI_COLOR_SPACE_MATRIX = 14;

struct ai_matrix {
    uint32_t kind;
    uint32_t type;              ///< element code < 32: depth = code & 7, channels = (code >> 3) + 1
    unsigned char* data;        ///< plane 0
    unsigned char* plane1;
    unsigned char* plane2;
    int32_t rows;
    int32_t cols;
    int32_t planes;
    int32_t stride0;            ///< bytes; element size x channels x cols for a matrix
    int32_t stride1;
    int32_t stride2;
    uint32_t reference;         ///< 1: the record owns data and frees it
    uint32_t aligned;           ///< 1: stride0 is a multiple of 16
    uint32_t elemBytes;
    uint32_t channels;
    uint32_t colorSpace;
};

/// Message of a result code, "" for 0 and for values that are not codes.
const char* ai_error_message(int code);
/// Prints the report of `code` with its message, the source path and the line.
void ai_report_error(int code, const char* sourcePath, int line);

/// Bytes of one element (element size x channels) of an element code, 0 outside 0..31.
int ai_element_bytes(int type);
/// Channels of an element code, 0 outside 0..31.
int ai_element_channels(int type);

/// 16-byte aligned block of `size` bytes; null for a size below 1 or when allocation fails.
void* ai_malloc(int size);
/// ai_malloc(count x size) zero-filled; null when the product is below 1 or overflows.
void* ai_calloc(int count, int size);
void ai_free(void* p);
/// Null p: ai_malloc. A block at least `size` long is returned unchanged; otherwise a new block
/// with the old contents (null on failure, p left intact).
void* ai_realloc(void* p, int size);
/// Wall-clock milliseconds.
double ai_get_current_system_time();

ai_matrix* ai_create_matrix_header(int rows, int cols, int planes, int type);
int ai_creat_matrix_data(ai_matrix* m);
ai_matrix* ai_create_matrix(int rows, int cols, int planes, int type);
int ai_set_matrix_header(ai_matrix* m, int rows, int cols, int planes, int type);
int ai_set_matrix_reference_value(ai_matrix* m, int value);
int ai_set_matrix_data(ai_matrix* m, unsigned char* data, int64_t length);
int ai_release_matrix(ai_matrix** m);
/// rows x stride0 x planes, or -1 when that does not fit in 31 bits.
int64_t ai_matrix_data_size(const ai_matrix* m);
