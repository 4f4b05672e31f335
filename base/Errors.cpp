/*
 * Builds the texts of failures and throws them as PictureError. The raise overloads throw
 * directly, the raiseSystem ones first turn an errno value into the detail, and the three named
 * functions at the end fill in a fixed text and code before going through those.
 */
#include "base/Errors.h"

#include <cstring>
#include <utility>

namespace tamvid {

std::string formatError(const char *pattern, const std::string &argument)
{
    std::string text(pattern);
    std::size_t at = text.find('%');
    // The placeholder counts as two characters, so "JPEG error #%d" with 53 gives "JPEG error
    // #53"; a pattern without '%', or with it as the last character, comes back unchanged.
    if (at != std::string::npos && at + 1 < text.size())
        text.replace(at, 2, argument);
    return text;
}

std::string formatError(const char *pattern, int argument)
{
    return formatError(pattern, std::to_string(argument));
}

void raise(const char *text)
{
    throw PictureError(text);
}

void raise(const std::string &text)
{
    throw PictureError(text);
}

void raise(const std::string &text, std::string detail)
{
    throw PictureError(text, std::move(detail));
}

namespace {

std::string systemReason(int error)
{
    // Zero stands for no known reason: strerror(0) would put a text such as "Success" into the
    // detail.
    return error ? std::string(std::strerror(error)) : std::string();
}

} // namespace

void raiseSystem(const std::string &text, int error)
{
    throw PictureError(text, systemReason(error));
}

void raise(ErrorCode code, const std::string &text, std::string detail)
{
    throw PictureError(code, text, std::move(detail));
}

void raiseSystem(ErrorCode code, const std::string &text, int error)
{
    throw PictureError(code, text, systemReason(error));
}

void raiseCannotOpenFile(const std::string &fileName, int error)
{
    raiseSystem(ErrorCode::CannotOpenFile, formatError(errtext::kCannotOpenFile, fileName), error);
}

void raiseUnknownExtension(const std::string &extension)
{
    raise(extension.empty() ? ErrorCode::NoExtension : ErrorCode::UnknownExtension,
          formatError(errtext::kUnknownExtension, extension));
}

void raiseStreamWrite(int error)
{
    raiseSystem(ErrorCode::StreamWrite, errtext::kStreamWrite, error);
}

} // namespace tamvid
