// Type 2 documents built by hand, element by element, for the reader and loader tests, and the
// in-memory files they are read from.
#pragma once

#include <gtest/gtest.h>

#include "fake_platform_test.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cals.h"
#include "mem_kern.h"
#include "pavokern.h"
#include "recording_fax.h"
#include "tile_grid.h"

namespace doc {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes repeat(const Bytes &b, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

inline Bytes be(uint32_t v, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back((uint8_t)(v >> (8 * i)));
    return out;
}

inline uint32_t loadBE(const Bytes &b, size_t at, int bytes = 4)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | b.at(at + i);
    return v;
}

enum class Form { Short, Long1, Long2, Long4, Indefinite };

inline int headerSize(Form f)
{
    switch (f) {
    case Form::Long1: return 3;
    case Form::Long2: return 4;
    case Form::Long4: return 6;
    default: return 2;
    }
}

// An element: tag, length in the given form, content (and 00 00 after an indefinite one).
inline Bytes el(uint8_t tag, const Bytes &content, Form form = Form::Short)
{
    uint32_t n = (uint32_t)content.size();
    Bytes out{tag};
    switch (form) {
    case Form::Short: out.push_back((uint8_t)n); break;
    case Form::Long1: out = cat({out, {0x81}, be(n, 1)}); break;
    case Form::Long2: out = cat({out, {0x82}, be(n, 2)}); break;
    case Form::Long4: out = cat({out, {0x84}, be(n, 4)}); break;
    case Form::Indefinite: out.push_back(0x80); break;
    }
    out.insert(out.end(), content.begin(), content.end());
    if (form == Form::Indefinite) out = cat({out, {0, 0}});
    return out;
}

inline const Bytes TILING_MARKER{0x80, 0x01, 0x00, 0x80, 0x01, 0x00};

inline int32_t tileCount(uint32_t width, uint32_t height)
{
    return (int32_t)tileGridCount((int32_t)width, (int32_t)height);
}

// The parts of a document with a tiling marker, each replaceable by a test; build() lays them
// out and notes where the tiles land.
struct Document {
    uint32_t width = 900, height = 700;
    int widthBytes = 4, heightBytes = 4;
    Bytes profile = el(0xA0, {0x81, 0x01, 0x31}, Form::Long1);
    std::vector<Bytes> layouts{el(0xA2, {0x02, 0x01, 0x00}), el(0xA2, {0x02, 0x01, 0x02})};
    Form tilingForm = Form::Short;
    Form listForm = Form::Long4;
    int listEntries = -1;    // the tile count when -1
    int64_t listLength = -1; // written in place of a Long4 list's true length when set
    Bytes afterList;         // between the tile-type list and the tile sequence
    uint8_t sequenceTag = 0x30;
    Form sequenceForm = Form::Long4;
    std::vector<Bytes> tiles;    // one per tile; 3-byte tiles of their index when empty
    std::vector<Form> tileForms; // Long4 for every tile not given
    uint8_t lastTileTag = 0x04;

    // Filled by build(): offsets counted from the document's first byte.
    size_t firstTile = 0;
    std::vector<uint32_t> offsets, sizes; // from firstTile, as the loader reports them

    Bytes attributes() const
    {
        Bytes layout = cat({{0x82, 0x01, 0x01},
                            el(0x80, be(width, widthBytes)),
                            el(0x81, be(height, heightBytes)),
                            {0x84, 0x02, 0x02, 0x00},
                            {0x85, 0x02, 0x02, 0x00}});
        int entries = listEntries < 0 ? tileCount(width, height) : listEntries;
        Bytes list = el(0xA9, repeat({0x02, 0x01, 0x02}, entries), listForm);
        if (listLength >= 0 && listForm == Form::Long4) {
            Bytes length = be((uint32_t)listLength, 4);
            std::copy(length.begin(), length.end(), list.begin() + 2);
        }
        return el(0x31,
                  cat({{0x40, 0x05, '1', ' ', '0', ' ', '0'},
                       el(0xA2, layout, Form::Long4),
                       el(0xA8, TILING_MARKER, tilingForm),
                       list}),
                  Form::Long4);
    }

    Bytes build()
    {
        int32_t n = tileCount(width, height);
        Bytes elements;
        offsets.clear();
        sizes.clear();
        for (int32_t i = 0; i < n; ++i) {
            Bytes data = i < (int32_t)tiles.size() ? tiles[i] : Bytes{(uint8_t)i, 0x11, 0x22};
            Form form = i < (int32_t)tileForms.size() ? tileForms[i] : Form::Long4;
            offsets.push_back((uint32_t)(elements.size() + headerSize(form)));
            sizes.push_back((uint32_t)data.size());
            Bytes element = el(i == n - 1 ? lastTileTag : 0x04, data, form);
            elements.insert(elements.end(), element.begin(), element.end());
        }
        Bytes sequence = el(sequenceTag, elements, sequenceForm);
        if (sequenceForm == Form::Indefinite) sequence.resize(sequence.size() - 2);
        Bytes head = profile;
        for (const Bytes &l : layouts)
            head = cat({head, l});
        Bytes content = cat({attributes(), afterList});
        size_t contentHeader = 6;
        firstTile = head.size() + contentHeader + content.size() + headerSize(sequenceForm);
        return cat({head,
                    {0xA3, 0x84},
                    be((uint32_t)(content.size() + sequence.size()), 4),
                    content,
                    sequence});
    }
};

inline Bytes withHeader(const Bytes &document)
{
    return cat({Bytes(CALS_HEADER_SIZE, ' '), document});
}

// An in-memory file opened for one operation, closed when the test is done with it.
struct OpenFile {
    int32_t handle;
    explicit OpenFile(const std::string &name, int32_t flags = KERN_OPEN_READ)
        : handle(KernOpen(name.c_str(), flags, KERN_PERM_READ | KERN_PERM_WRITE))
    {
    }
    ~OpenFile() { KernClose(handle); }
};

class Test : public FakePlatformTest {
  protected:
};

} // namespace doc
