#pragma once

#include <stdexcept>
#include <string>

namespace tamvid {

// What code that must tell errors apart goes by, never by their texts. Most errors need
// no telling apart and are Unclassified.
enum class ErrorCode {
    Unclassified,
    CannotOpenFile,   // "Cannot open file %s": the text names its file
    CannotCreateFile, // "Cannot create file %s": the text names its file
    CannotWriteFile,  // "Cannot write file %s" (tamvid-cli's): the text names its file
    StreamWrite,      // "Stream write error": an output refused the bytes
    UnknownExtension, // "Unknown picture file extension (.%s)" of a name with an extension
    NoExtension,      // the same text for a name without one: "(.)"
    SizesDiffer,      // an original and a target of different sizes: concerns both files
    OutputIsOriginal, // an output over the original: concerns both files
};

// Every failure of the picture model is raised as a PictureError whose what() is the
// exact text the user sees (in the error box, or behind an action's own fixed text).
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    PictureError(const std::string &text, std::string detail) : std::runtime_error(text), m_detail(std::move(detail)) {}
    PictureError(ErrorCode code, const std::string &text, std::string detail = {})
        : std::runtime_error(text), m_detail(std::move(detail)), m_code(code)
    {
    }
    ErrorCode code() const { return m_code; }
    // What the system or a decoder said of the failure ("No such file or directory",
    // "Unsupported JPEG data precision 12"), which tamvid-cli adds to the text; empty
    // when nothing was said. The window shows the text alone.
    const std::string &detail() const { return m_detail; }

private:
    std::string m_detail;
    ErrorCode m_code = ErrorCode::Unclassified;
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
[[noreturn]] void raise(const std::string &text, std::string detail);
// raise with the system's text for the error number (errno) as the detail.
[[noreturn]] void raiseSystem(const std::string &text, int error);
// The same for an error that code tells apart by its code.
[[noreturn]] void raise(ErrorCode code, const std::string &text, std::string detail = {});
[[noreturn]] void raiseSystem(ErrorCode code, const std::string &text, int error);

// "Cannot open file %s" with the name as given, and the system's reason (0 for none).
[[noreturn]] void raiseCannotOpenFile(const std::string &fileName, int error = 0);
// "Unknown picture file extension (.%s)", NoExtension for an empty extension.
[[noreturn]] void raiseUnknownExtension(const std::string &extension);
// "Stream write error" with the system's reason (0 for none).
[[noreturn]] void raiseStreamWrite(int error = 0);

} // namespace tamvid
