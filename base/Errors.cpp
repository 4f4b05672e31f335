#include "base/Errors.h"

#include <cstring>
#include <utility>

namespace tamvid {

std::string formatError(const char *pattern, const std::string &argument)
{
    std::string text(pattern);
    std::size_t at = text.find('%');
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

void raiseSystem(const std::string &text, int error)
{
    throw PictureError(text, error ? std::string(std::strerror(error)) : std::string());
}

} // namespace tamvid
