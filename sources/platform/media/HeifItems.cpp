/*
 * Parses the box tree of a HEIF file held in memory into a table of items, then resolves single
 * items against it. The first step walks the top-level boxes to the `meta` box and collects item
 * types, locations, references and properties, in whatever order they come. The second turns one
 * item id into its HEVC pictures: it follows property indexes, extents and, for a grid, tile
 * references. Nothing is copied out of the file: boxes, configurations and ranges point into or
 * index the caller's bytes, which must stay in place meanwhile.
 */
#include "platform/media/HeifItems.h"

#include <algorithm>
#include <map>

namespace platform::media {

namespace {
namespace heif_boxes {

// Packs the letters first byte highest, as Reader::u32() reads them, so that the two compare
// directly: "meta" is 0x6D657461. The array of five is four letters and the terminator; a name of
// another length does not compile.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// A bounded reader over [at, end): every read past the end sets `bad` and gives 0.
struct Reader {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    // Stays set once a read has failed, so a caller may read several fields in a row and test it
    // once at the end.
    bool bad = false;
    size_t left() const { return size_t(end - at); }
    // Reads a big-endian number: the bytes 01 02 give 258. A width of 0 reads nothing and gives 0
    // without an error, which readLocations() relies on for fields a file leaves out.
    uint64_t uint(int bytes) {
        if (bytes < 0 || size_t(bytes) > left()) {
            bad = true;
            // Moving to the end makes every later read of one byte or more fail too, so no field
            // is taken from the middle of another.
            at = end;
            return 0;
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) v = v << 8 | *at++;
        return v;
    }
    uint32_t u8() { return uint32_t(uint(1)); }
    uint32_t u16() { return uint32_t(uint(2)); }
    uint32_t u32() { return uint32_t(uint(4)); }
    // Skipping past the end stops at the end and sets `bad`: the pointer never leaves the range.
    void skip(size_t n) {
        if (n > left()) {
            bad = true;
            n = left();
        }
        at += n;
    }
};

// A view, not a copy: copying a Box copies two pointers into the file, its type and a flag.
struct Box {
    uint32_t type = 0;
    Reader body;
};

// The next box of `r` (its body bounded by its size); false at the end or on damage.
bool nextBox(Reader& r, Box& box) {
    if (r.left() < 8) return false;
    uint64_t size = r.u32();
    box.type = r.u32();
    size_t header = 8;
    // A size of 1 says that the real one follows in 64 bits, which makes the header 16 bytes; a
    // size of 0 says that the box runs to the end of what holds it.
    if (size == 1) {
        size = r.uint(8);
        header = 16;
    } else if (size == 0) {
        size = r.left() + header;
    }
    // The size counts the header, so a smaller one would wrap in the subtraction. A box of size 24
    // with the short header has a body of 16 bytes, which must still be left in `r`.
    if (r.bad || size < header || size - header > r.left()) return false;
    box.body = Reader{r.at, r.at + (size - header)};
    // The parent moves past the whole body, whatever the caller reads of it; unknown boxes are
    // skipped simply by asking for the next one.
    r.at += size - header;
    return true;
}

// What the boxes say of one item. They may come in any order, so each reader creates the entry if
// it is not there yet; an item that no `infe` box describes keeps type 0 and is refused as neither
// HEVC nor a grid.
struct Item {
    uint32_t type = 0;
    int method = 0;  // where its extents lie: 0 the file, 1 the idat box
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    bool located = false;
    std::vector<uint32_t> properties;  // 1-based indexes into the property boxes
};

struct Structure {
    std::map<uint32_t, Item> items;
    std::vector<Box> properties;
    std::map<uint32_t, std::vector<uint32_t>> tiles;  // dimg: grid -> its tiles
    std::map<uint32_t, std::vector<uint32_t>> auxiliaries;  // auxl: picture -> what refers to it
    Reader idat;
};

// Fills in the item types. The readers take `r` by value, so they move a copy and the box they
// were given stays at its start.
bool readItemInfo(Reader r, Structure& s) {
    const uint32_t version = r.u8();
    r.skip(3);
    r.uint(version == 0 ? 2 : 4);  // the count; the boxes themselves are read to the end
    Box infe;
    while (nextBox(r, infe)) {
        if (infe.type != fourcc("infe")) continue;
        Reader& b = infe.body;
        const uint32_t v = b.u8();
        b.skip(3);
        if (v < 2) continue;  // no item type: nothing this reader decodes
        const uint32_t id = uint32_t(b.uint(v == 2 ? 2 : 4));
        b.u16();  // protection index
        const uint32_t type = b.u32();
        if (b.bad) return false;
        s.items[id].type = type;
    }
    return !r.bad;
}

// Reads where each item's data lies. The widths of the fields are themselves in the file, four
// bits each: `sizes` of 0x4480 means offsets and lengths of 4 bytes, a base of 8 and no extent
// index.
bool readLocations(Reader r, Structure& s) {
    const uint32_t version = r.u8();
    r.skip(3);
    const uint32_t sizes = r.u16();
    const int offsetSize = int(sizes >> 12), lengthSize = int(sizes >> 8 & 15), baseSize = int(sizes >> 4 & 15);
    const int indexSize = version == 1 || version == 2 ? int(sizes & 15) : 0;
    const uint32_t count = uint32_t(r.uint(version < 2 ? 2 : 4));
    // The count is the file's word alone, up to 32 bits; testing `bad` ends the loop once the
    // bytes run out.
    for (uint32_t i = 0; i < count && !r.bad; ++i) {
        const uint32_t id = uint32_t(r.uint(version < 2 ? 2 : 4));
        int method = 0;
        if (version == 1 || version == 2) method = int(r.u16() & 15);
        r.u16();  // data reference index
        const uint64_t base = r.uint(baseSize);
        const uint32_t extents = r.u16();
        // Extents of no bytes (offsets and lengths of size 0) are all the same one: more than
        // one would be a table of any length read from nothing.
        if (extents > 1 && indexSize + offsetSize + lengthSize == 0) return false;
        Item& item = s.items[id];
        item.method = method;
        item.located = true;
        // An item listed twice keeps its last location, not the extents of both.
        item.extents.clear();
        for (uint32_t e = 0; e < extents && !r.bad; ++e) {
            r.uint(indexSize);
            const uint64_t offset = r.uint(offsetSize), length = r.uint(lengthSize);
            // A sum that wrapped would come out as a small offset, and itemRanges() could then
            // take it for a valid place in the file.
            if (offset > UINT64_MAX - base) return false;
            item.extents.emplace_back(base + offset, length);
        }
    }
    return !r.bad;
}

// Collects two kinds of reference, indexed in opposite directions: `dimg` by the item that refers
// (a grid finds its tiles), `auxl` by the item referred to (a picture finds its alpha or depth).
bool readReferences(Reader r, Structure& s) {
    const uint32_t version = r.u8();
    r.skip(3);
    Box ref;
    while (nextBox(r, ref)) {
        Reader& b = ref.body;
        const int idSize = version == 0 ? 2 : 4;
        const uint32_t from = uint32_t(b.uint(idSize));
        const uint32_t count = b.u16();
        std::vector<uint32_t> to;
        for (uint32_t i = 0; i < count && !b.bad; ++i) to.push_back(uint32_t(b.uint(idSize)));
        if (b.bad) return false;
        // `to` is moved from here; the `auxl` branch below does not see it empty, as a box has
        // only one type.
        if (ref.type == fourcc("dimg")) s.tiles[from] = std::move(to);
        if (ref.type == fourcc("auxl"))
            for (const uint32_t master : to) s.auxiliaries[master].push_back(from);
    }
    return !r.bad;
}

// `ipco` holds the property boxes in a row, and `ipma` gives each item a list of positions in that
// row. Positions are only stored here and checked where they are used, so either box may come
// first.
bool readProperties(Reader r, Structure& s) {
    Box child;
    while (nextBox(r, child)) {
        if (child.type == fourcc("ipco")) {
            Box property;
            while (nextBox(child.body, property)) s.properties.push_back(property);
        } else if (child.type == fourcc("ipma")) {
            Reader& b = child.body;
            const uint32_t version = b.u8();
            const uint32_t flags = uint32_t(b.uint(3));
            const uint32_t entries = b.u32();
            for (uint32_t i = 0; i < entries && !b.bad; ++i) {
                const uint32_t id = uint32_t(b.uint(version < 1 ? 2 : 4));
                const uint32_t n = b.u8();
                Item& item = s.items[id];
                // Bit 0 of the flags chooses two-byte entries over one-byte ones. The top bit of
                // an entry marks the property as essential and is masked off: 0x83 is property 3.
                for (uint32_t k = 0; k < n && !b.bad; ++k)
                    item.properties.push_back((flags & 1) ? (b.u16() & 0x7FFF) : (b.u8() & 0x7F));
            }
            if (b.bad) return false;
        }
    }
    return !r.bad;
}

// Reads the first `meta` box of the file and nothing after it; a file without one gives false.
bool readStructure(const uint8_t* data, size_t size, Structure& s) {
    Reader file{data, data + size};
    Box top;
    while (nextBox(file, top)) {
        if (top.type != fourcc("meta")) continue;
        Reader meta = top.body;
        // `meta` has a version and flags, four bytes, ahead of its child boxes.
        meta.skip(4);
        Box box;
        while (nextBox(meta, box)) {
            bool ok = true;
            if (box.type == fourcc("iinf")) ok = readItemInfo(box.body, s);
            else if (box.type == fourcc("iloc")) ok = readLocations(box.body, s);
            else if (box.type == fourcc("iref")) ok = readReferences(box.body, s);
            else if (box.type == fourcc("iprp")) ok = readProperties(box.body, s);
            else if (box.type == fourcc("idat")) s.idat = box.body;
            if (!ok) return false;
        }
        return !meta.bad;
    }
    return false;
}

// The property box of `item` of this type, or null.
const Box* property(const Structure& s, const Item& item, uint32_t type) {
    // Indexes count from 1, and 0 stands for no property; one beyond the list is passed over. The
    // first match wins. The pointer is into `s.properties`, so it holds while that vector is
    // unchanged.
    for (const uint32_t index : item.properties)
        if (index >= 1 && index <= s.properties.size() && s.properties[index - 1].type == type)
            return &s.properties[index - 1];
    return nullptr;
}

// The ispe size of `item`; false without one.
bool itemSize(const Structure& s, const Item& item, int& w, int& h) {
    const Box* ispe = property(s, item, fourcc("ispe"));
    if (!ispe) return false;
    Reader b = ispe->body;
    b.skip(4);
    const uint32_t bw = b.u32(), bh = b.u32();
    // The bound is checked before the casts to int, and a side of 0 is refused so that later code
    // can count on at least one pixel.
    if (b.bad || bw < 1 || bh < 1 || bw > 65535 || bh > 65535) return false;
    w = int(bw);
    h = int(bh);
    return true;
}

// The byte ranges of the file holding `item`'s data (idat extents are placed within the idat box).
bool itemRanges(const uint8_t* data, size_t size, const Structure& s, const Item& item,
                std::vector<std::pair<size_t, size_t>>& ranges) {
    if (!item.located || item.extents.empty() || (item.method != 0 && item.method != 1)) return false;
    ranges.clear();
    for (const auto& [offset, length] : item.extents) {
        uint64_t begin = offset, limit = size;
        // Offsets of this kind count from the start of the idat box: with its body at bytes 1000
        // to 1100 of the file, the extent (8, 20) becomes the range (1008, 20) with a limit of
        // 1100.
        if (item.method == 1) {
            if (!s.idat.at) return false;
            begin += uint64_t(s.idat.at - data);
            limit = uint64_t(s.idat.end - data);
        }
        // Compared by subtraction, since `begin + length` could wrap; `begin > limit` is tested
        // first so that the subtraction cannot.
        if (length == 0 || begin > limit || length > limit - begin) return false;
        ranges.emplace_back(size_t(begin), size_t(length));
    }
    return true;
}

// Fills `tile` from item `id`, which must be a plain HEVC picture: a grid cannot have another grid
// as a tile. On failure `tile` may be partly filled.
bool hevcTile(const uint8_t* data, size_t size, const Structure& s, uint32_t id, HeifCodedPicture::Tile& tile,
              std::string& why) {
    const auto it = s.items.find(id);
    if (it == s.items.end() || it->second.type != fourcc("hvc1")) {
        why = "a part that is not HEVC";
        return false;
    }
    const Item& item = it->second;
    const Box* hvcC = property(s, item, fourcc("hvcC"));
    if (!hvcC || !itemSize(s, item, tile.width, tile.height) || !itemRanges(data, size, s, item, tile.ranges)) {
        why = "an HEVC picture without its configuration, size or data";
        return false;
    }
    tile.config = {hvcC->body.at, hvcC->body.left()};
    return true;
}

// Item `id` of the file whose structure `s` is, as readHeifCodedPicture gives it.
bool codedPicture(const uint8_t* data, size_t size, const Structure& s, uint32_t id, HeifCodedPicture* out,
                  std::string* why) {
    std::string reason;
    // Every refusal goes through here: the reason is kept only if the caller asked for one.
    const auto no = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    const auto it = s.items.find(id);
    if (it == s.items.end()) return no("no such item");
    const Item& item = it->second;
    *out = {};
    if (!itemSize(s, item, out->width, out->height)) return no("no size");
    out->outputWidth = out->width;
    out->outputHeight = out->height;
    // Each item once, and only those the file has (references may name any number of others).
    if (const auto aux = s.auxiliaries.find(id); aux != s.auxiliaries.end())
        for (const uint32_t a : aux->second)
            if (s.items.count(a) && std::find(out->auxiliaries.begin(), out->auxiliaries.end(), a) == out->auxiliaries.end())
                out->auxiliaries.push_back(a);
    // Transformations in the order given: only a rotation is ours to apply.
    for (const uint32_t index : item.properties) {
        if (index < 1 || index > s.properties.size()) continue;
        const Box& p = s.properties[index - 1];
        if (p.type == fourcc("imir") || p.type == fourcc("clap")) out->otherTransforms = true;
        if (p.type == fourcc("irot")) {
            Reader b = p.body;
            // The low two bits count the quarter turns: 1 is 90 degrees anticlockwise, 3 is 270.
            out->quarterTurns = int(b.u8() & 3);
        }
    }
    if (item.type == fourcc("hvc1")) {
        out->tiles.resize(1);
        if (!hevcTile(data, size, s, id, out->tiles[0], reason)) return no(reason);
        return true;
    }
    if (item.type != fourcc("grid")) return no("neither HEVC nor a grid");
    out->grid = true;
    std::vector<std::pair<size_t, size_t>> ranges;
    // The description is parsed straight from the file's bytes, so it has to lie in one piece.
    if (!itemRanges(data, size, s, item, ranges) || ranges.size() != 1) return no("a grid without its description");
    Reader g{data + ranges[0].first, data + ranges[0].first + ranges[0].second};
    g.u8();  // version
    const uint32_t flags = g.u8();
    // Rows and columns are stored less one: the bytes 7 and 5 mean 8 rows of 6, and the grid must
    // then name 48 tiles.
    out->rows = int(g.u8()) + 1;
    out->columns = int(g.u8()) + 1;
    // Bit 0 of the flags says whether the output sides take 32 bits each or 16.
    const int fieldSize = (flags & 1) ? 4 : 2;
    const uint64_t ow = g.uint(fieldSize), oh = g.uint(fieldSize);
    if (g.bad || ow < 1 || oh < 1 || ow > 65535 || oh > 65535) return no("a damaged grid description");
    out->outputWidth = int(ow);
    out->outputHeight = int(oh);
    const auto tiles = s.tiles.find(id);
    if (tiles == s.tiles.end() || tiles->second.size() != size_t(out->rows) * size_t(out->columns))
        return no("a grid whose tiles do not match its rows and columns");
    // The list was read from references really present in the file, so its length is bounded by
    // the file's size and not by a bare claim.
    out->tiles.resize(tiles->second.size());
    for (size_t i = 0; i < tiles->second.size(); ++i)
        if (!hevcTile(data, size, s, tiles->second[i], out->tiles[i], reason)) return no(reason);
    return true;
}

}  // namespace heif_boxes
}  // namespace

// Parses the whole structure for one item; for several items of a file forEachHeifCodedPicture()
// does that once. When the boxes do not read, `*out` is left as it was.
bool readHeifCodedPicture(const uint8_t* data, size_t size, uint32_t id, HeifCodedPicture* out, std::string* why) {
    heif_boxes::Structure s;
    if (!heif_boxes::readStructure(data, size, s)) {
        if (why) *why = "its boxes do not read";
        return false;
    }
    return heif_boxes::codedPicture(data, size, s, id, out, why);
}

void forEachHeifCodedPicture(const uint8_t* data, size_t size, const std::vector<uint32_t>& ids,
                             const std::function<bool(uint32_t, HeifCodedPicture&)>& each) {
    heif_boxes::Structure s;
    if (!heif_boxes::readStructure(data, size, s)) return;
    // One object serves every id. codedPicture() resets it before filling it, so `each` may move
    // from it; an id that is not HEVC coded is passed over without a word, and the walk goes on.
    HeifCodedPicture picture;
    for (const uint32_t id : ids)
        if (heif_boxes::codedPicture(data, size, s, id, &picture, nullptr) && !each(id, picture)) return;
}

}  // namespace platform::media
