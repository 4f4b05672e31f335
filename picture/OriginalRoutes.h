#pragma once

#include <string>

namespace tamvid {

class TPicture;

// The three ways Open Original Image reads a file, numbered as the open dialog's
// filter entries.
enum class OpenRoute { ByExtension = 1, Jpeg = 2, Metafile = 3 };

// The JPEG route: decodes the file as a JPEG file whatever its extension and puts the
// decoded bitmap into the picture. Raises the error that stopped it; the picture is
// changed only on success.
void loadJpegOriginal(TPicture &original, const std::string &fileName);

// The metafile route: renders the file as a metafile whatever its extension into a
// device-format bitmap of the metafile's size, white where nothing is drawn.
void loadMetafileOriginal(TPicture &original, const std::string &fileName);

void openOriginal(TPicture &original, OpenRoute route, const std::string &fileName);

} // namespace tamvid
