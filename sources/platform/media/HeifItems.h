// The structure of one coded picture of a HEIF file, read from the file's boxes without decoding
// anything: which HEVC pictures (one, or the tiles of a grid) make it, where their data lies, the
// sizes its boxes give and the rotation shown. The picture decoder (PictureDecoder.cpp) uses it to
// check what a decode will cost before it starts, and to decode a grid tile by tile.
//
// Every read is checked against the file's bytes: a damaged or hostile structure gives false,
// never a read out of bounds.
//
// Threading: a plain function; call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace platform::media {

struct HeifCodedPicture {
    /// One HEVC picture: its decoder configuration (the hvcC box's body, within the file's bytes:
    /// a grid may name one tile many times, and its configuration is never copied for each) and
    /// its data, the byte ranges (offset, length) of the file that hold its NAL units, in order.
    struct Tile {
        std::span<const uint8_t> config;
        std::vector<std::pair<size_t, size_t>> ranges;
        int width = 0, height = 0;  ///< its header's (ispe) size
    };
    int width = 0, height = 0;  ///< the picture's header (ispe) size, as stored
    /// A grid's declared output size (the tiles are cropped to it); one picture: its header's.
    int outputWidth = 0, outputHeight = 0;
    bool grid = false;
    int rows = 1, columns = 1;
    std::vector<Tile> tiles;  ///< row by row; one for a picture that is no grid
    int quarterTurns = 0;     ///< quarter turns anticlockwise shown (irot), 0 to 3
    /// Shown with a mirror or a crop too (transformations libheif applies, not this structure).
    bool otherTransforms = false;
    /// The auxiliary pictures (alpha, depth) that refer to it: items of the file, each once.
    std::vector<uint32_t> auxiliaries;
};

/// Reads item `id` of the HEIF file `data`. True when it is HEVC coded, one picture or a grid of
/// them; false when it is anything else (another coding, damage) with `*why` saying which. `*out`
/// refers to `data`, which must outlive it.
bool readHeifCodedPicture(const uint8_t* data, size_t size, uint32_t id, HeifCodedPicture* out, std::string* why);

/// Reads the items `ids` of the HEIF file `data` as readHeifCodedPicture does, reading its boxes
/// once for all of them: calls `each` with every one that is HEVC coded, in order, until it
/// returns false (the picture given is its to keep or move).
void forEachHeifCodedPicture(const uint8_t* data, size_t size, const std::vector<uint32_t>& ids,
                             const std::function<bool(uint32_t, HeifCodedPicture&)>& each);

}  // namespace platform::media
