#pragma once

// The libjpeg hooks that the decoder (JpegCodec.cpp) and the header probe
// (SizeProbe.cpp) share. Each keeps its own fatal-error hook (a longjmp into its own
// stage functions) and its own way of filling the input.

#include <cstddef>
#include <cstdio> // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

namespace tamvid::jpeghooks {

// Sets the error manager on a decompression object about to be created: fatal errors go
// to errorExit; warnings (corrupt data the decoder recovers from) and trace messages
// are dropped.
void useErrorManager(jpeg_decompress_struct &cinfo, jpeg_error_mgr &err, void (*errorExit)(j_common_ptr));

// Sets a created object's source: bytes come from fill; skipping reads through it.
void useSource(jpeg_decompress_struct &cinfo, jpeg_source_mgr &src, boolean (*fill)(j_decompress_ptr),
               const JOCTET *data, std::size_t size);

} // namespace tamvid::jpeghooks
