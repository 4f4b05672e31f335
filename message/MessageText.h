#pragma once

#include <cstddef>
#include <string>

namespace tamvid {

// A message is a byte string in Windows-1252, line breaks CR LF, no zero byte.
using ByteString = std::string;

// Every CR LF stays, every lone CR and lone LF becomes CR LF; all other bytes, zero
// bytes included, are copied unchanged.
ByteString NormalizeLineBreaks(const ByteString &bytes);
// The same over bytes held elsewhere (a file's contents), without a copy first.
ByteString NormalizeLineBreaks(const char *data, std::size_t size);

// The bytes before the first zero byte (all of them when there is none).
ByteString cutAtFirstZero(const ByteString &bytes);

// Reads every byte of a message file and makes its line breaks CR LF (not cut at a
// zero byte). Raises "Cannot open file %s" or "Stream read error".
ByteString readMessageFile(const std::string &path);

} // namespace tamvid
