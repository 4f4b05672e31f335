#pragma once

#include "base/ByteReader.h"
#include "picture/open/PictureFormats.h"
#include "picture/open/TPicture.h"

#include <optional>
#include <string>

namespace tamvid {

class PictureInput;
class TPicture;

// The three ways Open Original Image reads a file, numbered as the open dialog's
// filter entries, and the command line's way by content (no entry of the dialog).
enum class OpenRoute { ByContent = 0, ByExtension = 1, Jpeg = 2, Metafile = 3 };

// True for a file that is neither a regular file nor a folder (a pipe, a device): it
// can be read only once, so the route by content reads it whole, once, picks its
// reader from those bytes and decodes them. False for a file that does not exist.
bool readsOnlyOnce(const std::string &fileName);
// The content of the file's first 4 KiB (consumed when the file reads only once).
// Raises "Cannot open file %s" when it cannot be opened (or is a folder), "Stream read
// error" when reading fails.
PictureContent pictureContentOfFile(const std::string &fileName);

// The JPEG route: decodes the file as a JPEG file whatever its extension and puts the
// decoded bitmap into the picture. Raises the error that stopped it; the picture is
// changed only on success.
void loadJpegOriginal(TPicture &original, const std::string &fileName);

// The metafile route: renders the file as a metafile whatever its extension into a
// device-format bitmap of the metafile's size, white where nothing is drawn.
void loadMetafileOriginal(TPicture &original, const std::string &fileName);

// The icon (or cursor) as a bitmap of its size: white, with the icon drawn over it.
void loadIconOriginal(TPicture &original, const std::string &fileName);

// The route by content: what the file's signature says it is, whatever its extension,
// opened so that the picture holds a bitmap: a bitmap file as loading it gives, a JPEG
// file by the JPEG route, a metafile by the metafile route, an icon or cursor drawn on
// white, the
// other formats decoded. A file of no known signature is loaded by its extension. A file
// that reads only once is read whole (a pipe of no known signature and no known
// extension is refused after its first 4 KiB). `seen`, when given, receives what the
// file's first bytes said (the only way to learn it of a file that reads only once).
void loadOriginalByContent(TPicture &original, const std::string &fileName, PictureContent *seen = nullptr);

// Opens the file by the route. `seen`, when given, receives what the first bytes of a
// file that reads only once said, for the route by content and the metafile route.
void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName, PictureContent *seen = nullptr);
// The same over a file already identified (PictureInput::identify with the route), read
// from its descriptor: the file is not opened again.
void openOriginal(TPicture &original, PictureInput &input, PictureContent *seen = nullptr);

} // namespace tamvid
