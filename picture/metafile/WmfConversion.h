#pragma once

// The converter of a Windows metafile's records to enhanced-metafile records, shared by
// the files of its record families: WmfConverter.cpp (the walk over the records, the
// table of converters and the public functions), WmfState.cpp (the device context, the
// window and attributes), WmfDrawing.cpp (lines, shapes and text), WmfObjects.cpp
// (objects, palettes, regions and clipping) and WmfBitmaps.cpp (blits and DIBs).

#include "picture/metafile/EmfDocument.h"
#include "picture/metafile/WmfConverter.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tamvid::metafile::wmf {

// Windows metafile record functions (META_ values).
namespace meta {
constexpr std::uint16_t kEof = 0x0000, kSaveDc = 0x001E, kRealizePalette = 0x0035, kSetPalEntries = 0x0037,
    kCreatePalette = 0x00F7, kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSetRop2 = 0x0104, kSetPolyFillMode = 0x0106,
    kSetStretchBltMode = 0x0107, kSetTextCharExtra = 0x0108, kRestoreDc = 0x0127, kInvertRegion = 0x012A,
    kPaintRegion = 0x012B, kSelectClipRegion = 0x012C, kSelectObject = 0x012D, kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142, kDeleteObject = 0x01F0, kCreatePatternBrush = 0x01F9, kSetBkColor = 0x0201,
    kSetTextColor = 0x0209, kSetWindowOrg = 0x020B, kSetWindowExt = 0x020C, kOffsetWindowOrg = 0x020F,
    kLineTo = 0x0213, kMoveTo = 0x0214, kOffsetClipRgn = 0x0220, kFillRegion = 0x0228, kSelectPalette = 0x0234,
    kCreatePenIndirect = 0x02FA, kCreateFontIndirect = 0x02FB, kCreateBrushIndirect = 0x02FC, kPolygon = 0x0324,
    kPolyline = 0x0325, kScaleWindowExt = 0x0410, kExcludeClipRect = 0x0415, kIntersectClipRect = 0x0416,
    kEllipse = 0x0418, kFloodFill = 0x0419, kRectangle = 0x041B, kSetPixel = 0x041F, kFrameRegion = 0x0429,
    kTextOut = 0x0521, kPolyPolygon = 0x0538, kExtFloodFill = 0x0548, kRoundRect = 0x061C, kPatBlt = 0x061D,
    kCreateRegion = 0x06FF, kArc = 0x0817, kPie = 0x081A, kChord = 0x0830, kBitBlt = 0x0922, kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32, kStretchBlt = 0x0B23, kDibStretchBlt = 0x0B41, kSetDibToDev = 0x0D33,
    kStretchDib = 0x0F43, kEscape = 0x0626, kResizePalette = 0x0139;
}

// The escape that carries an enhanced metafile in chunks (MFCOMMENT, "WMFC" comments).
constexpr std::uint16_t kMfComment = 0x000F;
constexpr std::uint32_t kWmfCommentId = 0x43464D57, kEnhancedMetafileComment = 1, kCommentVersion = 0x00010000;
// The fixed fields of such an escape after its function: byte count, identifier, type,
// version, checksum, flags, record count, this chunk's size, bytes remaining, total size.
constexpr std::size_t kCommentHeader = 38;

constexpr std::int32_t kMmAnisotropic = 8;
constexpr std::uint32_t kRgnCopy = 5;
constexpr std::size_t kWmfHeaderSize = 18;
// Object slots beyond this are refused (the header's count is only a hint).
constexpr std::size_t kMaxObjects = 65535;
constexpr std::size_t kMaxSaveDepth = 1024;

enum class SlotKind { Free, Gdi, Palette, Region };

struct Rect16 {
    std::int32_t left, top, right, bottom;
};

struct Slot {
    SlotKind kind = SlotKind::Free;
    std::vector<Rect16> region;
};

struct WindowState {
    std::int32_t orgX = 0, orgY = 0, extX = 1, extY = 1;
};

class Converter {
public:
    Converter(const PlaceableHeader &header, int dpi) : m_header(header), m_dpi(dpi > 0 ? dpi : 96) {}

    std::vector<std::uint8_t> run(ByteView file);

private:
    // One record of the Windows metafile, written as its enhanced counterpart by the
    // converter of its function below.
    void convertRecord(std::uint16_t function, const RecordView &p);

    // The converters of the records. Each reads all the fields it needs and checks them
    // before it changes any state; type is the enhanced record written where one
    // converter serves several functions.
    void saveDc(const RecordView &p, std::uint32_t type);
    void restoreDc(const RecordView &p, std::uint32_t type);
    void setWindowOrg(const RecordView &p, std::uint32_t type);
    void offsetWindowOrg(const RecordView &p, std::uint32_t type);
    void setWindowExt(const RecordView &p, std::uint32_t type);
    void scaleWindowExt(const RecordView &p, std::uint32_t type);
    void setColour(const RecordView &p, std::uint32_t type);
    void setMode(const RecordView &p, std::uint32_t type);
    void setTextCharExtra(const RecordView &p, std::uint32_t type);
    void movePoint(const RecordView &p, std::uint32_t type);
    void emitPoly16(const RecordView &p, std::uint32_t type);
    void emitPolyPolygon(const RecordView &p, std::uint32_t type);
    void emitBox(const RecordView &p, std::uint32_t type);
    void roundRect(const RecordView &p, std::uint32_t type);
    void arc(const RecordView &p, std::uint32_t type);
    void setPixel(const RecordView &p, std::uint32_t type);
    void floodFill(const RecordView &p, std::uint32_t type);
    void extFloodFill(const RecordView &p, std::uint32_t type);
    void textOut(const RecordView &p, std::uint32_t type);
    void extTextOut(const RecordView &p, std::uint32_t type);
    void offsetClipRgn(const RecordView &p, std::uint32_t type);
    void selectClipRegion(const RecordView &p, std::uint32_t type);
    void createPen(const RecordView &p, std::uint32_t type);
    void createBrush(const RecordView &p, std::uint32_t type);
    void createFont(const RecordView &p, std::uint32_t type);
    void createDibPatternBrush(const RecordView &p, std::uint32_t type);
    void createPatternBrush(const RecordView &p, std::uint32_t type);
    void createRegion(const RecordView &p, std::uint32_t type);
    void selectObject(const RecordView &p, std::uint32_t type);
    void deleteObject(const RecordView &p, std::uint32_t type);
    void createPalette(const RecordView &p, std::uint32_t type);
    void selectPalette(const RecordView &p, std::uint32_t type);
    void setPalEntries(const RecordView &p, std::uint32_t type);
    void resizePalette(const RecordView &p, std::uint32_t type);
    void fillOrFrameRegion(const RecordView &p, std::uint32_t type);
    void paintRegion(const RecordView &p, std::uint32_t type);
    void patBlt(const RecordView &p, std::uint32_t type);
    void bitBlt(const RecordView &p, std::uint32_t type);
    void dibBitBlt(const RecordView &p, std::uint32_t type);
    void stretchBlt(const RecordView &p, std::uint32_t type);
    void dibStretchBlt(const RecordView &p, std::uint32_t type);
    void stretchDib(const RecordView &p, std::uint32_t type);
    void setDibToDev(const RecordView &p, std::uint32_t type);

    // The steps they share.
    Slot *slotAt(std::size_t index) { return index < m_slots.size() ? &m_slots[index] : nullptr; }
    int allocateSlot(SlotKind kind, std::vector<Rect16> region = {});
    void emitWindow();
    void emitFloodFill(const RecordView &p, std::size_t at, std::uint32_t mode);
    void copyBits(const RecordView &p, bool dib);
    void stretchBits(const RecordView &p, bool dib);
    void emitText(const RecordView &p, bool extended);
    void emitStretchDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                        std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                        std::uint32_t rop, std::uint32_t usage, ByteView info, ByteView bits);
    void emitPackedDib(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                       std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                       std::uint32_t rop, std::uint32_t usage, ByteView dib);
    void emitBitmap16(std::int32_t xDest, std::int32_t yDest, std::int32_t cxDest, std::int32_t cyDest,
                      std::int32_t xSrc, std::int32_t ySrc, std::int32_t cxSrc, std::int32_t cySrc,
                      std::uint32_t rop, ByteView bitmap16);
    void emitPatBlt(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint32_t rop);
    void emitRegionClip(const Slot *region);
    void emitRegionRecord(std::uint32_t type, const std::vector<Rect16> &rects, std::initializer_list<std::int32_t> extra);
    std::vector<Rect16> readRegion(const RecordView &p);

    PlaceableHeader m_header;
    int m_dpi;
    EmfWriter m_out;
    std::vector<Slot> m_slots;
    std::size_t m_objectHint = 0;
    WindowState m_window;
    std::vector<WindowState> m_saved;
    int m_selectedPalette = 0; // the enhanced-metafile index of the selected palette, 0 for the default
};

// The converter of one record function.
struct RecordRule {
    std::uint16_t function;
    void (Converter::*convert)(const RecordView &p, std::uint32_t type);
    std::uint32_t type;
};

} // namespace tamvid::metafile::wmf
