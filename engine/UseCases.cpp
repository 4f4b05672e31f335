#include "engine/UseCases.h"

#include "engine/Engine.h"
#include "engine/EngineSteps.h"
#include "engine/ProgressReporter.h"
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/model/TBitmap.h"
#include "picture/open/TPicture.h"
#include "picture/open/SizeProbe.h"
#include "picture/png/PngWriter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace tamvid {

namespace {

template <typename Step>
auto readingInput(UseCaseHost &host, const std::string &fileName, Step step) -> decltype(step())
{
    if constexpr (std::is_void_v<decltype(step())>) {
        host.reading(fileName, step);
    } else {
        std::optional<decltype(step())> result;
        host.reading(fileName, [&] { result.emplace(step()); });
        return std::move(*result);
    }
}

// Where an output goes: "-" is standard output, any other name a file written safely
// (AtomicFileWriter: whole or unchanged under every name, or written into when it is a
// FIFO or a device).
std::unique_ptr<AtomicFileWriter> openOutput(const std::string &fileName)
{
    if (fileName == "-")
        return AtomicFileWriter::intoDescriptor(STDOUT_FILENO);
    return std::make_unique<AtomicFileWriter>(fileName);
}

// Runs a write of the file; a failed write names the file: "Cannot write file x: reason".
template <typename Write>
void writingFile(const std::string &fileName, Write write)
{
    try {
        write();
    } catch (const PictureError &e) {
        if (e.code() != ErrorCode::StreamWrite)
            throw;
        raise(ErrorCode::CannotWriteFile, "Cannot write file " + fileName, e.detail());
    }
}

// Save Image's bytes for a picture that holds a bitmap, with the rows reported as they
// go: a PNG file for a name ending in .png (the save dialog's PNG entry), the bitmap
// file otherwise (TPicture::saveToFile).
void writeBitmap(const TBitmap &bitmap, const std::string &fileName, AtomicFileWriter &writer,
                 const RowProgress &progress, const BmpRowSource &source = {})
{
    if (namesPngFile(fileName))
        writePng(bitmap, writer, progress, source);
    else
        writeBmp(bitmap, writer, progress, source);
}

void saveBitmap(const TBitmap &bitmap, const std::string &fileName, const RowProgress &progress,
                const BmpRowSource &source = {})
{
    writingFile(fileName, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(fileName);
        writeBitmap(bitmap, fileName, *writer, progress, source);
        writer->commit();
    });
}

// A bitmap file opened by its extension or its content, as the target made from it
// holds it: 32-bit, converted while the file is read, so that neither the file nor the
// unconverted original is held (loadBmpFile gives exactly what loading and converting
// give). A pipe opened by its content is not: its first bytes, once read for the
// signature, cannot be read again, so the route reads it whole (openOriginal).
bool opensAsBitmapFile(OpenRoute route, const std::string &fileName, UseCaseHost &host)
{
    if (route == OpenRoute::ByContent) {
        return !readsOnlyOnce(fileName)
            && readingInput(host, fileName, [&] { return pictureContentOfFile(fileName); }).kind
            == ContentKind::Bitmap;
    }
    return route == OpenRoute::ByExtension && kindForExtension(pictureExtension(fileName)) == ExtensionKind::Bitmap;
}

// openOriginal, with the rows of a bitmap file reported as they are read (the same
// loader that loading by extension uses).
void openReporting(TPicture &picture, OpenRoute route, const std::string &fileName, const RowProgress &progress,
                   UseCaseHost &host)
{
    if (progress && opensAsBitmapFile(route, fileName, host)) {
        readingInput(host, fileName, [&] {
            picture.setGraphic(std::make_unique<TBitmap>(loadBmpFile(fileName, BmpLoad::AsStored, progress)));
        });
        return;
    }
    // The JPEG route's decoding reports its rows while this runs.
    struct Observing {
        explicit Observing(const RowProgress &p) { setJpegRowObserver(p); }
        ~Observing() { setJpegRowObserver({}); }
    } observing(route == OpenRoute::Jpeg ? progress : RowProgress());
    readingInput(host, fileName, [&] { openOriginal(picture, route, fileName); });
}

// What the target made from this original can hold: a picture that holds anything but
// a bitmap gives an empty target.
std::uint64_t targetCapacity(const TPicture &original)
{
    const TGraphic *graphic = original.graphic();
    if (!graphic || graphic->kind() != GraphicKind::Bitmap)
        return 0;
    return messageCapacity(static_cast<const TBitmap &>(*graphic));
}

// hide for a plain bitmap file without a delta: the target is written as it is made, a
// batch of rows at a time (read, converted to 32 bits, the message's bits flipped in),
// so that neither the original nor the target is ever held whole. The bytes are those
// of the target that Encrypt Image and Save Image make.
bool hideStreaming(const HideFiles &files, UseCaseHost &host, const MessageForCapacity &messageFor)
{
    std::unique_ptr<BmpRowReader> reader = BmpRowReader::open(files.original);
    if (!reader)
        return false;
    const TBitmap &shape = reader->shape();
    const std::string message = messageFor(messageCapacity(shape), nullptr);
    const BmpRowSource source = hidingRows(*reader, message);
    saveBitmap(shape, files.target, host.rows("hiding"), source);
    return true;
}

// reveal compares a target with its own original: pictures of different sizes are
// refused, naming both sizes (the window compares them anyway and shows 0xFF bytes).
// Pictures without pixels (a width or a height of 0) are alike: the target of such an
// original is saved as an empty file, which reads back as 0 x 0.
void refuseDifferentSizes(int originalWidth, int originalHeight, int targetWidth, int targetHeight)
{
    if (originalWidth == targetWidth && originalHeight == targetHeight)
        return;
    if ((originalWidth == 0 || originalHeight == 0) && (targetWidth == 0 || targetHeight == 0))
        return;
    raise(ErrorCode::SizesDiffer,
          "the original is " + std::to_string(originalWidth) + " x " + std::to_string(originalHeight)
              + " pixels but the target is " + std::to_string(targetWidth) + " x " + std::to_string(targetHeight)
              + "; a message is read back only with the target's own original");
}

// The message of a target read against its original when both are bitmap files: only
// the pictures' top rows are read, as many as the message turns out to need. A short
// message in a huge picture is found in its first rows, and the rest of either file is
// never read. The result is the whole comparison's: the bytes before the first zero
// byte, which the rows after it do not change.
std::string revealFromTopRows(BmpFile &originalFile, BmpFile &targetFile, const std::string &targetName,
                              UseCaseHost &host)
{
    const int height = originalFile.height();
    for (std::int64_t rows = 64;; rows *= 16) {
        const int wanted = int(std::min<std::int64_t>(rows, height));
        const TBitmap original = originalFile.readTopRows(wanted, BmpLoad::AsStored, host.rows("reading original"));
        TPicture target;
        target.setGraphic(std::make_unique<TBitmap>(readingInput(host, targetName, [&] {
            return targetFile.readTopRows(wanted, BmpLoad::AsStored, host.rows("reading target"));
        })));
        ProgressReporter &reporter = host.progress("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(height);
        std::string message;
        const bool ended = extractMessageBits(original, target, reporter, message, /*stopAtFirstZero=*/true);
        reporter.setPosition(0);
        if (ended || wanted >= height)
            return message;
    }
}

} // namespace

const char *graphicKindName(const TGraphic *graphic)
{
    if (!graphic || graphic->empty())
        return "empty";
    switch (graphic->kind()) {
    case GraphicKind::Bitmap: return "bitmap";
    case GraphicKind::Jpeg: return "jpeg";
    case GraphicKind::Metafile: return "metafile";
    case GraphicKind::Icon: return "icon";
    }
    return "empty";
}

std::uint64_t pictureCapacity(OpenRoute route, const std::string &fileName)
{
    const ProbedSize size = probeOriginalSize(route, fileName);
    return messageCapacity(size.width, size.height);
}

void decodePicture(OpenRoute route, const std::string &pictureFile, const std::string &outputFile,
                   UseCaseHost &host)
{
    // What Save Image writes for a target made from this picture with an empty message.
    if (opensAsBitmapFile(route, pictureFile, host)) {
        const TBitmap bitmap = loadBmpFile(pictureFile, BmpLoad::Converted32);
        saveBitmap(bitmap, outputFile, {});
        return;
    }
    TPicture picture;
    openOriginal(picture, route, pictureFile);
    picture.bitmap().convertTo32();
    writingFile(outputFile, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(outputFile);
        if (namesPngFile(outputFile))
            writePng(picture.bitmap(), *writer, {});
        else
            saveGraphic(*picture.graphic(), *writer, outputFile);
        writer->commit();
    });
}

void hideFiles(const HideFiles &files, UseCaseHost &host, const MessageForCapacity &messageFor)
{
    if (!files.delta && opensAsBitmapFile(files.route, files.original, host) && hideStreaming(files, host, messageFor))
        return;

    // The target: the original as a 32-bit copy (EmbedMessage's steps 3 and 4). The
    // original itself is not needed afterwards: the delta starts as a copy of this
    // bitmap, which holds every colour value of the original unchanged.
    TPicture target;
    std::uint64_t capacity = 0;
    const char *heldKind = nullptr;
    if (opensAsBitmapFile(files.route, files.original, host)) {
        target.setGraphic(std::make_unique<TBitmap>(
            loadBmpFile(files.original, BmpLoad::Converted32, host.rows("reading"))));
        capacity = messageCapacity(target.bitmap());
    } else {
        TPicture original;
        openReporting(original, files.route, files.original, host.rows("decoding"), host);
        capacity = targetCapacity(original);
        const TGraphic *graphic = original.graphic();
        if (graphic && graphic->kind() != GraphicKind::Bitmap)
            heldKind = graphicKindName(graphic);
        makeTargetReleasing(original, target);
    }

    const std::string message = messageFor(capacity, heldKind);

    TBitmap &bitmap = target.bitmap();
    // The delta shares the unchanged pixels until the message is written into the
    // target, which then takes its own copy (copy on first write).
    TPicture delta;
    if (files.delta)
        delta.setGraphic(std::make_unique<TBitmap>(bitmap));

    hideMessage(message, bitmap, host.progress("hiding"));
    if (files.delta)
        markHiddenRows(message.size(), target, delta, host.progress("marking"));

    if (!files.delta) {
        saveBitmap(bitmap, files.target, host.rows("writing"));
        return;
    }
    // Both or neither: the target and the delta are written whole, and the space of a
    // rewrite in place reserved, before either changes a file. A FIFO or a device,
    // written into as the bytes come, cannot wait; it is written after the other one,
    // whose failure then changes nothing.
    std::unique_ptr<AtomicFileWriter> targetWriter = openOutput(files.target);
    std::unique_ptr<AtomicFileWriter> deltaWriter = openOutput(*files.delta);
    struct Output {
        const TBitmap *bitmap;
        AtomicFileWriter *writer;
        const char *label;
        std::string name;
    };
    Output order[] = {{&bitmap, targetWriter.get(), "writing", files.target},
                      {&delta.bitmap(), deltaWriter.get(), "writing delta", *files.delta}};
    if (targetWriter->streams() && !deltaWriter->streams())
        std::swap(order[0], order[1]);
    for (const Output &output : order) {
        writingFile(output.name, [&] {
            writeBitmap(*output.bitmap, output.name, *output.writer, host.rows(output.label));
            output.writer->finish();
        });
    }
    EndingSignalsHeld held; // a Ctrl-C between the two commits would leave one
    writingFile(files.target, [&] { targetWriter->commit(); });
    writingFile(*files.delta, [&] { deltaWriter->commit(); });
}

std::string revealFiles(const RevealFiles &files, UseCaseHost &host)
{
    if (opensAsBitmapFile(files.route, files.original, host) && opensAsBitmapFile(OpenRoute::ByContent, files.target, host)) {
        BmpFile original(files.original);
        BmpFile target = readingInput(host, files.target, [&] { return BmpFile(files.target); });
        refuseDifferentSizes(original.width(), original.height(), target.width(), target.height());
        return revealFromTopRows(original, target, files.target, host);
    }
    TPicture original;
    openReporting(original, files.route, files.original, host.rows("reading original"), host);
    TPicture target;
    openReporting(target, OpenRoute::ByContent, files.target, host.rows("reading target"), host);
    // The pictures' own sizes (a JPEG image or metafile opened by its extension has
    // one, though its bitmap view is empty).
    const TGraphic *originalGraphic = original.graphic();
    const TGraphic *targetGraphic = target.graphic();
    host.clearProgress();
    refuseDifferentSizes(originalGraphic ? originalGraphic->width() : 0, originalGraphic ? originalGraphic->height() : 0,
                         targetGraphic ? targetGraphic->width() : 0, targetGraphic ? targetGraphic->height() : 0);
    // The message area shows the bytes before the first zero byte; the pixels after it
    // need no comparing.
    std::string message;
    revealMessage(original, target, host.progress("comparing"), message, RevealExtent::ToFirstZero);
    return message;
}

void writeOutputFile(const std::string &fileName, const std::string &bytes)
{
    writingFile(fileName, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(fileName);
        writer->write(bytes.data(), bytes.size());
        writer->commit();
    });
}

} // namespace tamvid
