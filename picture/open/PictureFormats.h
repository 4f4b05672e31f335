#pragma once

#include "base/ByteReader.h"
#include "picture/model/FileKind.h"

#include <optional>
#include <string>

namespace tamvid {

// The one registry of the picture formats the program reads: the extensions that name
// them and the signatures that the first bytes of their files carry. Loading by extension
// (TPicture), the routes by content (OriginalRoutes), the size probe and the target
// writer all ask here. Extensions are compared in any case (lowerCaseExtension).

// The extension of a file name as written (without the dot, case kept): the text after
// the last "." of the name after the last "/".
std::string pictureExtension(const std::string &fileName);
// The extension in lower case (ASCII letters only).
std::string lowerCaseExtension(const std::string &extension);

// The kind an extension (without the dot, any case) selects: bmp, ico, cur, emf, wmf,
// jpeg, jpg, and the formats of rasterFormatForExtension.
ExtensionKind kindForExtension(const std::string &extension);
// The format an extension (without the dot, any case) names: png, tif, tiff, webp, gif,
// heic, avif.
std::optional<RasterFormat> rasterFormatForExtension(const std::string &extension);
// The format's short name: png, tiff, webp, gif, heic, avif.
const char *rasterFormatName(RasterFormat format);

// What an icon loaded by its extension reads: a file named .cur (any case) is a Windows
// cursor, read as an icon; one named .ico is an icon only.
enum class IconFile; // icon/IconCodec.h
IconFile iconFileForExtension(const std::string &extension);

// Whether an output file name asks for PNG: it ends in ".png", in any case.
bool namesPngFile(const std::string &fileName);

// What an output file name says its file is, when the program reads that format but
// does not write it: "a JPEG file" for .jpg, .jpeg, .jpe and .jfif; "a GIF file",
// "a WebP file", "a TIFF file" (.tif, .tiff), "a HEIF file" (.heic, .heif), "an AVIF
// file", "an icon" (.ico), "a cursor" (.cur), "a metafile" (.emf, .wmf); in any case.
// nullptr for .bmp, .png and any other name (written as a bitmap file, as Save Image
// writes a name it does not know).
const char *unwrittenFormatNamed(const std::string &fileName);

// What a file's first bytes say it is, by the signatures of the formats the program
// reads: a bitmap file ("BM"), a JPEG file (FF D8 FF), an enhanced metafile (a header
// record with " EMF" at byte 40), a placeable Windows metafile (D7 CD C6 9A), an icon
// (00 00 01 00 and at least one image), a cursor (00 00 02 00 and at least one image,
// read as an icon), PNG, TIFF (classic and BigTIFF), WebP, GIF, and HEIC and AVIF (by
// the brands of their first box, so up to its end, at most 4 KiB, helps).
// The kinds are those an extension selects: the same readers open them.
using ContentKind = ExtensionKind;
struct PictureContent {
    ContentKind kind = ContentKind::Unknown;
    std::optional<RasterFormat> raster; // for ContentKind::Raster
    // The format's short name, as tamvid-cli info prints it: bmp, jpeg, emf, wmf (the
    // placeable kind), ico, png, tiff, webp, gif, heic or avif; null for Unknown.
    const char *format = nullptr;
};
PictureContent pictureContentOf(ByteView head);

} // namespace tamvid
