#pragma once

#include <stdexcept>
#include <string>

namespace tamvid {

// Every failure of the picture model is raised as a PictureError whose what() is the
// exact text the user sees (in the error box, or behind an action's own fixed text).
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace errtext {
inline constexpr const char *kUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char *kCannotOpenFile = "Cannot open file %s";
inline constexpr const char *kCannotCreateFile = "Cannot create file %s";
inline constexpr const char *kStreamRead = "Stream read error";
inline constexpr const char *kStreamWrite = "Stream write error";
inline constexpr const char *kBitmapNotValid = "Bitmap image is not valid";
inline constexpr const char *kMetafileNotValid = "Metafile is not valid";
inline constexpr const char *kIconNotValid = "Icon image is not valid";
inline constexpr const char *kJpegError = "JPEG error #%d";
inline constexpr const char *kOutOfResources = "Out of system resources";
inline constexpr const char *kDrawingModule = "Cannot load the drawing module (%s)";
inline constexpr const char *kFormatModule = "Cannot load the picture format module (%s)";
} // namespace errtext

// Replaces the one "%s" or "%d" of a model text by the argument.
std::string formatError(const char *pattern, const std::string &argument);
std::string formatError(const char *pattern, int argument);

[[noreturn]] void raise(const char *text);
[[noreturn]] void raise(const std::string &text);

} // namespace tamvid
