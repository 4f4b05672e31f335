#include "BmpCodec.h"

#include "Errors.h"
#include "TBitmap.h"

namespace tamvid {

// Placeholder until the full reader lands.
TBitmap readBmp(ByteView bytes)
{
    if (bytes.empty())
        return TBitmap();
    raise(errtext::kBitmapNotValid);
}

} // namespace tamvid
