#include "picture/open/PictureFormats.h"

#include "base/ByteReader.h"
#include "picture/icon/IconCodec.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace tamvid {
namespace {

// Every extension that names a picture format the program reads: what loading by
// extension selects (opens: the window's Bitmap File entry opens a file so named), and
// the format's name as an output named so is refused with (written: the program writes
// this format under this name, a bitmap file or PNG). jpe, jfif and heif name formats
// the program reads by their content but never opened by extension.
struct ExtensionEntry {
    const char *extension;
    ExtensionKind kind;
    std::optional<RasterFormat> raster;
    const char *formatName;
    bool opens;
    bool written;
};
const ExtensionEntry kExtensions[] = {
    {"bmp", ExtensionKind::Bitmap, {}, "a bitmap file", true, true},
    {"ico", ExtensionKind::Icon, {}, "an icon", true, false},
    {"cur", ExtensionKind::Icon, {}, "a cursor", true, false},
    {"emf", ExtensionKind::Metafile, {}, "a metafile", true, false},
    {"wmf", ExtensionKind::Metafile, {}, "a metafile", true, false},
    {"jpeg", ExtensionKind::Jpeg, {}, "a JPEG file", true, false},
    {"jpg", ExtensionKind::Jpeg, {}, "a JPEG file", true, false},
    {"jpe", ExtensionKind::Jpeg, {}, "a JPEG file", false, false},
    {"jfif", ExtensionKind::Jpeg, {}, "a JPEG file", false, false},
    {"png", ExtensionKind::Raster, RasterFormat::Png, "a PNG file", true, true},
    {"tif", ExtensionKind::Raster, RasterFormat::Tiff, "a TIFF file", true, false},
    {"tiff", ExtensionKind::Raster, RasterFormat::Tiff, "a TIFF file", true, false},
    {"webp", ExtensionKind::Raster, RasterFormat::Webp, "a WebP file", true, false},
    {"gif", ExtensionKind::Raster, RasterFormat::Gif, "a GIF file", true, false},
    {"heic", ExtensionKind::Raster, RasterFormat::Heic, "a HEIF file", true, false},
    {"heif", ExtensionKind::Raster, RasterFormat::Heic, "a HEIF file", false, false},
    {"avif", ExtensionKind::Raster, RasterFormat::Avif, "an AVIF file", true, false},
};

const ExtensionEntry *anyEntryFor(const std::string &extension)
{
    const std::string lower = lowerCaseExtension(extension);
    for (const ExtensionEntry &entry : kExtensions)
        if (lower == entry.extension)
            return &entry;
    return nullptr;
}

// The entry of an extension that loading by extension opens.
const ExtensionEntry *entryFor(const std::string &extension)
{
    const ExtensionEntry *entry = anyEntryFor(extension);
    return entry && entry->opens ? entry : nullptr;
}

bool startsWith(ByteView head, std::size_t offset, const char *text)
{
    const std::size_t n = std::strlen(text);
    return head.size() >= offset + n && std::memcmp(head.data() + offset, text, n) == 0;
}

// An ISO base media file: the brands of its leading "ftyp" box.
std::optional<RasterFormat> isoBrandFormat(ByteView head)
{
    if (!startsWith(head, 4, "ftyp") || head.size() < 16)
        return std::nullopt;
    const std::uint32_t boxSize = loadBE32(head.data());
    const std::size_t end = std::min<std::size_t>(head.size(), boxSize < 16 ? 16 : boxSize);
    auto brandIs = [&](std::size_t at, const char *const *brands) {
        for (const char *const *b = brands; *b; ++b)
            if (startsWith(head, at, *b))
                return true;
        return false;
    };
    static const char *const kAvif[] = {"avif", "avis", nullptr};
    static const char *const kHeic[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", nullptr};
    static const char *const kImage[] = {"mif1", "msf1", nullptr};
    // The major brand first, then the compatible brands (skipping the minor version).
    if (brandIs(8, kAvif))
        return RasterFormat::Avif;
    if (brandIs(8, kHeic))
        return RasterFormat::Heic;
    bool image = brandIs(8, kImage);
    for (std::size_t at = 16; at + 4 <= end; at += 4) {
        if (brandIs(at, kAvif))
            return RasterFormat::Avif;
        if (brandIs(at, kHeic))
            return RasterFormat::Heic;
        image = image || brandIs(at, kImage);
    }
    // A still image of the general brand alone: libheif reads what it holds.
    if (image)
        return RasterFormat::Heic;
    return std::nullopt;
}

// The formats read through a decoding library, by their signatures.
std::optional<RasterFormat> rasterFormatOfContent(ByteView head)
{
    if (startsWith(head, 0, "\x89PNG\r\n\x1a\n"))
        return RasterFormat::Png;
    // Classic TIFF (42) and BigTIFF (43), little- and big-endian.
    if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0)
                             || (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return RasterFormat::Tiff;
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return RasterFormat::Webp;
    if (startsWith(head, 0, "GIF87a") || startsWith(head, 0, "GIF89a"))
        return RasterFormat::Gif;
    return isoBrandFormat(head);
}

} // namespace

std::string pictureExtension(const std::string &fileName)
{
    std::size_t slash = fileName.rfind('/');
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::size_t dot = base.rfind('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

std::string lowerCaseExtension(const std::string &extension)
{
    std::string lower = extension;
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return lower;
}

ExtensionKind kindForExtension(const std::string &extension)
{
    const ExtensionEntry *entry = entryFor(extension);
    return entry ? entry->kind : ExtensionKind::Unknown;
}

std::optional<RasterFormat> rasterFormatForExtension(const std::string &extension)
{
    const ExtensionEntry *entry = entryFor(extension);
    return entry ? entry->raster : std::nullopt;
}

const char *rasterFormatName(RasterFormat format)
{
    switch (format) {
    case RasterFormat::Png: return "png";
    case RasterFormat::Tiff: return "tiff";
    case RasterFormat::Webp: return "webp";
    case RasterFormat::Gif: return "gif";
    case RasterFormat::Heic: return "heic";
    case RasterFormat::Avif: return "avif";
    }
    return "png";
}

IconFile iconFileForExtension(const std::string &extension)
{
    return lowerCaseExtension(extension) == "cur" ? IconFile::IconOrCursor : IconFile::Icon;
}

bool namesPngFile(const std::string &fileName)
{
    return lowerCaseExtension(pictureExtension(fileName)) == "png";
}

const char *unwrittenFormatNamed(const std::string &fileName)
{
    const ExtensionEntry *entry = anyEntryFor(pictureExtension(fileName));
    return entry && !entry->written ? entry->formatName : nullptr;
}

PictureContent pictureContentOf(ByteView head)
{
    auto at = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        if (head.size() < offset + bytes.size())
            return false;
        return std::equal(bytes.begin(), bytes.end(), head.begin() + std::ptrdiff_t(offset));
    };
    if (at(0, {'B', 'M'}))
        return {ContentKind::Bitmap, {}, "bmp"};
    if (at(0, {0xFF, 0xD8, 0xFF}))
        return {ContentKind::Jpeg, {}, "jpeg"};
    if (at(0, {1, 0, 0, 0}) && at(40, {' ', 'E', 'M', 'F'}))
        return {ContentKind::Metafile, {}, "emf"};
    if (at(0, {0xD7, 0xCD, 0xC6, 0x9A}))
        return {ContentKind::Metafile, {}, "wmf"};
    // An icon, or a cursor (type 2) read as an icon.
    if (at(0, {0, 0, 1, 0}) && head.size() >= 6 && (head[4] | head[5]) != 0)
        return {ContentKind::Icon, {}, "ico"};
    if (at(0, {0, 0, 2, 0}) && head.size() >= 6 && (head[4] | head[5]) != 0)
        return {ContentKind::Icon, {}, "cur"};
    if (std::optional<RasterFormat> format = rasterFormatOfContent(head))
        return {ContentKind::Raster, format, rasterFormatName(*format)};
    return {};
}

} // namespace tamvid
