#pragma once

#include "base/FileIO.h"
#include "picture/open/OriginalRoutes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tamvid {

// The row reader that reads an identified picture a batch of rows at a time (PictureRows),
// or none: the picture is then opened whole.
enum class RowReader { None, Bitmap, Png, Jpeg, Tiff };

// A picture file opened once and identified once, for everything a use case does with it:
// the one descriptor every later step reads (positioned reads, a mapping, a duplicate of
// it), and what the file is, as the route opens it. Nothing asks the name again, so a
// file replaced under its name while it is read is read whole from the file identified.
class PictureInput {
public:
    // Opens the file and reads what identifying it needs: its kind and size, and for the
    // route by content its first 4 KiB (the signature, consumed from a pipe or device).
    // Raises "Cannot open file %s" with the system's reason when it cannot be opened (or
    // is a folder), "Stream read error" when reading fails; the route by extension first
    // refuses an unknown extension, as loading by extension refuses it before it opens
    // the file, and the route by content refuses a pipe or device of no known signature
    // and no known extension before it reads beyond its first bytes.
    static std::unique_ptr<PictureInput> identify(OpenRoute route, const std::string &fileName);
    ~PictureInput();
    PictureInput(const PictureInput &) = delete;
    PictureInput &operator=(const PictureInput &) = delete;

    const std::string &name() const { return m_name; }
    OpenRoute route() const { return m_route; }
    int descriptor() const { return m_fd; }
    // A regular file: read at any position, as often as needed. Anything else (a pipe, a
    // device) is read once, whole (bytes()); one of a kind read by rows is read once at
    // identification into a temporary file, which is regular from then on.
    bool regular() const { return m_regular; }
    // What the first bytes say the file is (the route by content; Unknown otherwise).
    const PictureContent &content() const { return m_content; }
    // The kind of reader that opens the picture whole, and the format of a raster kind:
    // what the route picks (by content, by extension, the JPEG or the metafile reader).
    ExtensionKind kind() const { return m_kind; }
    std::optional<RasterFormat> raster() const { return m_raster; }
    // Whether and how its rows can be read: a file of a kind with a row reader (a bitmap
    // file, PNG, JPEG, TIFF; from a pipe or device through the temporary file of its
    // bytes). The reader may still leave the file to the whole picture (openPictureRows).
    RowReader rowReader() const { return m_rowReader; }

    // The file's bytes, whole: a regular file from its start, a pipe or device (once)
    // after the bytes already read, no further than its kind's headers let a picture need
    // (streamByteBound). Raises "Stream read error".
    FileBytes bytes();

private:
    PictureInput() = default;
    // Replaces the stream by an unnamed temporary file of its bytes (read now, once, a
    // block at a time), a memory file where no temporary file can be made; without
    // either the stream is read whole when asked (bytes()).
    void holdInTemporaryFile();

    std::string m_name;
    OpenRoute m_route = OpenRoute::ByContent;
    int m_fd = -1;
    bool m_regular = false;
    PictureContent m_content;
    ExtensionKind m_kind = ExtensionKind::Unknown;
    std::optional<RasterFormat> m_raster;
    RowReader m_rowReader = RowReader::None;
    std::uint8_t m_head[4096];
    std::size_t m_headBytes = 0; // of a pipe or device: read, and no longer in it
};

} // namespace tamvid
