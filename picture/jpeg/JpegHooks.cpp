/*
 * Fills in libjpeg's error and source tables, with the error manager set before the object is
 * created and the source after.
 */
#include "picture/jpeg/JpegHooks.h"

namespace tamvid::jpeghooks {
namespace {

void emitMessage(j_common_ptr, int) {}
void outputMessage(j_common_ptr) {}
void sourceInit(j_decompress_ptr) {}
void sourceTerm(j_decompress_ptr) {}

void sourceSkip(j_decompress_ptr cinfo, long count)
{
    // A negative count would turn huge in the unsigned comparison below.
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    // Skipping 5000 with 1000 buffered and a refill of 4096 leaves 4000 to skip, then 96 unread.
    while (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        count -= static_cast<long>(src->bytes_in_buffer);
        src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

} // namespace

void useErrorManager(jpeg_decompress_struct &cinfo, jpeg_error_mgr &err, void (*errorExit)(j_common_ptr))
{
    // Fills the whole table, so the overrides must follow it.
    cinfo.err = jpeg_std_error(&err);
    err.error_exit = errorExit;
    err.emit_message = emitMessage;
    err.output_message = outputMessage;
}

void useSource(jpeg_decompress_struct &cinfo, jpeg_source_mgr &src, boolean (*fill)(j_decompress_ptr),
               const JOCTET *data, std::size_t size)
{
    src.init_source = sourceInit;
    src.fill_input_buffer = fill;
    src.skip_input_data = sourceSkip;
    src.resync_to_restart = jpeg_resync_to_restart;
    src.term_source = sourceTerm;
    src.next_input_byte = data;
    // With size 0, the first read calls fill.
    src.bytes_in_buffer = size;
    cinfo.src = &src;
}

} // namespace tamvid::jpeghooks
