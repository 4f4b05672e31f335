#pragma once

namespace tamvid {

// The kinds of picture file the program reads, as an extension or a file's signature
// names them (open/PictureFormats.h holds the one table of both). Raster: a format
// decoded into a bitmap through its library.
enum class ExtensionKind { Unknown, Bitmap, Icon, Metafile, Jpeg, Raster };

// The picture formats read through a decoding library, each into a 32-bit bitmap (blue,
// green, red, 0), transparent parts composited on white as a viewer shows them: PNG,
// TIFF (first page), WebP (an animation: its first frame), GIF (first frame), HEIC and
// AVIF.
enum class RasterFormat { Png, Tiff, Webp, Gif, Heic, Avif };

} // namespace tamvid
