#include "engine/UseCases.h"

#include "engine/Engine.h"
#include "engine/EngineSteps.h"
#include "engine/ProgressReporter.h"
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "base/Interrupted.h"
#include "base/SpillFile.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/model/TBitmap.h"
#include "picture/open/PictureInput.h"
#include "picture/open/PictureRows.h"
#include "picture/open/TPicture.h"
#include "picture/open/SizeProbe.h"
#include "picture/open/TargetWriter.h"
#include "picture/png/PngWriter.h"

#include <algorithm>
#include <cstring>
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
// FIFO, a device or a descriptor of the process such as /dev/stdout).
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
// file otherwise (TPicture::saveToFile); writeTarget chooses.
void saveBitmap(const TBitmap &bitmap, const std::string &fileName, const RowProgress &progress,
                const BmpRowSource &source = {})
{
    writingFile(fileName, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(fileName);
        writeTarget(bitmap, fileName, *writer, progress, source);
        writer->commit();
    });
}

// The file opened once and identified once (PictureInput): every later step reads it
// from that descriptor.
std::unique_ptr<PictureInput> identifyInput(OpenRoute route, const std::string &fileName, UseCaseHost &host)
{
    return readingInput(host, fileName, [&] { return PictureInput::identify(route, fileName); });
}

// A bitmap file opened by its extension or its content, as the target made from it
// holds it: 32-bit, converted while the file is read, so that neither the file nor the
// unconverted original is held (BmpFile gives exactly what loading and converting
// give). A pipe opened by its content is not: its first bytes, read for the signature,
// are no longer in it, so the route reads it whole (openOriginal).
bool opensAsBitmapFile(const PictureInput &input)
{
    if (input.kind() != ExtensionKind::Bitmap)
        return false;
    return input.route() == OpenRoute::ByExtension || (input.route() == OpenRoute::ByContent && input.regular());
}

// The bitmap file behind the input, read from its descriptor.
BmpFile bitmapFileOf(const PictureInput &input, UseCaseHost &host)
{
    return readingInput(host, input.name(), [&] { return BmpFile::ofDescriptor(input.descriptor()); });
}

// openOriginal, with the rows of a bitmap file reported as they are read (the same
// loader that loading by extension uses).
void openReporting(TPicture &picture, PictureInput &input, const RowProgress &progress, UseCaseHost &host)
{
    const std::string &fileName = input.name();
    if (progress && opensAsBitmapFile(input)) {
        readingInput(host, fileName, [&] {
            picture.setGraphic(
                std::make_unique<TBitmap>(BmpFile::ofDescriptor(input.descriptor()).read(BmpLoad::AsStored, progress)));
        });
        return;
    }
    // The JPEG route's decoding reports its rows while this runs.
    struct Observing {
        explicit Observing(const RowProgress &p) { setJpegRowObserver(p); }
        ~Observing() { setJpegRowObserver({}); }
    } observing(input.route() == OpenRoute::Jpeg ? progress : RowProgress());
    readingInput(host, fileName, [&] { openOriginal(picture, input); });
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
bool hideStreaming(const HideFiles &files, BmpFile &original, UseCaseHost &host, const MessageForCapacity &messageFor)
{
    std::unique_ptr<BmpRowReader> reader = BmpRowReader::open(original);
    if (!reader)
        return false;
    const TBitmap &shape = reader->shape();
    const std::string message = messageFor(messageCapacity(shape), nullptr);
    const BmpRowSource source = hidingRows(*reader, message);
    saveBitmap(shape, files.target, host.rows("hiding"), source);
    return true;
}

// Whether the output goes straight into a stream as it is written (standard output, a
// FIFO, a device), known before it is opened: such an output takes no row out of the
// file's order and cannot take back what it was given.
bool outputStreams(const std::string &fileName)
{
    if (fileName == "-" || descriptorNamed(fileName))
        return true;
    const std::optional<FileIdentity> identity = fileIdentity(fileName);
    return identity && !identity->regular;
}

// The 32-bit bitmap that a picture read by rows opens as, but for its pixels: size,
// format and palette. Its storage is reserved but never touched.
TBitmap shapeOf(const PictureRows &rows)
{
    return TBitmap::create(PixelFormat::Bit32, rows.width(), rows.height(), rows.palette());
}

// Both outputs or neither: the second commit follows the first with the ending signals
// held, since a Ctrl-C between them would leave one. Each failure names its file.
void commitBoth(AtomicFileWriter &first, const std::string &firstName, AtomicFileWriter &second,
                const std::string &secondName)
{
    EndingSignalsHeld held;
    writingFile(firstName, [&] { first.commit(); });
    writingFile(secondName, [&] { second.commit(); });
}

// The picture opened by the route as a row reader, when it has one (PNG, JPEG, TIFF)
// and has pixels.
std::unique_ptr<PictureRows> openRows(const PictureInput &input, UseCaseHost &host)
{
    std::unique_ptr<PictureRows> rows = readingInput(host, input.name(), [&] { return openPictureRows(input); });
    if (rows && (rows->width() <= 0 || rows->height() <= 0))
        return nullptr;
    return rows;
}

// The rows of source (top row first) written into the output as writeTarget writes
// them, the output then finished.
void writeRowsInto(const TBitmap &shape, const std::string &fileName, AtomicFileWriter &writer,
                   const RowProgress &progress, const BmpRowSource &source)
{
    writingFile(fileName, [&] {
        writeTarget(shape, fileName, writer, progress, source, SourceOrder::TopFirst);
        writer.finish();
    });
}

// The same into an output that streams (standard output, a FIFO, a device), which takes
// no row out of the file's order: the file is made whole in an unnamed temporary file
// (SpillFile), not in memory, and only then is the output opened and the file copied
// into it, so that a reader that leaves its picture to the whole decoder on the way has
// written nothing. Returns the finished output.
std::unique_ptr<AtomicFileWriter> writeSpilled(const TBitmap &shape, const std::string &fileName,
                                               const RowProgress &progress, const BmpRowSource &source)
{
    std::unique_ptr<AtomicFileWriter> writer;
    writingFile(fileName, [&] {
        SpillFile spill;
        writeTarget(shape, fileName, spill, progress, source, SourceOrder::TopFirst);
        writer = openOutput(fileName);
        spill.copyInto(*writer);
        writer->finish();
    });
    return writer;
}

// hide for an original read by a row reader: the target, and the delta when one is
// named, are written as they are made, a batch of rows at a time, the next batch decoded
// while one is written (the delta from a second reading of the original), so that the
// original is never held whole; a target that streams is made in a SpillFile first.
// False, with nothing written, when the original has no row reader, an output streams
// beside a delta, or the reader leaves the picture to the whole-picture decoder (the
// message, once asked, is then the one kept by messageFor).
bool hideFromRows(const HideFiles &files, const PictureInput &original, UseCaseHost &host,
                  const MessageForCapacity &messageFor)
{
    if (files.delta && (outputStreams(files.target) || outputStreams(*files.delta)))
        return false;
    std::unique_ptr<PictureRows> rows = openRows(original, host);
    if (!rows)
        return false;
    const TBitmap shape = shapeOf(*rows);
    const std::string message = messageFor(messageCapacity(shape), nullptr);
    const int width = shape.width();
    try {
        const bool spilled = outputStreams(files.target);
        std::unique_ptr<AtomicFileWriter> targetWriter = spilled ? nullptr : openOutput(files.target);
        std::unique_ptr<AtomicFileWriter> deltaWriter;
        if (files.delta)
            deltaWriter = openOutput(*files.delta);
        readingInput(host, files.original, [&] {
            {
                RowBatches batches(*rows, RowBatches::Ahead::WhereItHelps);
                const BmpRowSource source = madeRows(batches, width, message, MadeRows::Target);
                if (spilled)
                    targetWriter = writeSpilled(shape, files.target, host.rows("hiding"), source);
                else
                    writeRowsInto(shape, files.target, *targetWriter, host.rows("hiding"), source);
            }
            if (!deltaWriter)
                return;
            rows.reset();
            rows = openPictureRows(original);
            if (!rows || rows->width() != width || rows->height() != shape.height())
                throw WholePictureNeeded();
            RowBatches batches(*rows, RowBatches::Ahead::WhereItHelps);
            writeRowsInto(shape, *files.delta, *deltaWriter, host.rows("writing delta"),
                          madeRows(batches, width, message, MadeRows::Delta));
        });
        if (deltaWriter)
            commitBoth(*targetWriter, files.target, *deltaWriter, *files.delta);
        else
            writingFile(files.target, [&] { targetWriter->commit(); });
    } catch (const WholePictureNeeded &) {
        return false;
    }
    return true;
}

// The picture written as decodePicture writes it, from its row reader: false, with
// nothing written, where hideFromRows would give up.
bool decodeFromRows(const PictureInput &picture, const std::string &outputFile, UseCaseHost &host)
{
    const std::string &pictureFile = picture.name();
    std::unique_ptr<PictureRows> rows = openRows(picture, host);
    if (!rows)
        return false;
    const TBitmap shape = shapeOf(*rows);
    try {
        const bool spilled = outputStreams(outputFile);
        std::unique_ptr<AtomicFileWriter> writer = spilled ? nullptr : openOutput(outputFile);
        readingInput(host, pictureFile, [&] {
            RowBatches batches(*rows, RowBatches::Ahead::WhereItHelps);
            static const std::string noMessage;
            const BmpRowSource source = madeRows(batches, shape.width(), noMessage, MadeRows::Target);
            if (spilled) {
                writer = writeSpilled(shape, outputFile, {}, source);
                writingFile(outputFile, [&] { writer->commit(); });
                return;
            }
            writingFile(outputFile, [&] {
                writeTarget(shape, outputFile, *writer, {}, source, SourceOrder::TopFirst);
                writer->commit();
            });
        });
    } catch (const WholePictureNeeded &) {
        return false;
    }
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

// A picture whose top rows are read as the comparison asks for them.
class TopRows {
public:
    virtual ~TopRows() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // The picture's first rows (at most its height) as a bitmap whose pixels read as the
    // whole picture's first rows.
    virtual TBitmap read(int rows, const RowProgress &progress) = 0;
};

// A bitmap file: its top rows as loading it gives them.
class BmpTopRows final : public TopRows {
public:
    explicit BmpTopRows(BmpFile file) : m_file(std::move(file)) {}
    int width() const override { return m_file.width(); }
    int height() const override { return m_file.height(); }
    TBitmap read(int rows, const RowProgress &progress) override
    {
        return m_file.readTopRows(rows, BmpLoad::AsStored, progress);
    }

private:
    BmpFile m_file;
};

// A picture of a row reader: 32-bit rows, each decoded once however often more are
// asked for; the decoder stops after the last row asked for.
class ReaderTopRows final : public TopRows {
public:
    ReaderTopRows(std::unique_ptr<PictureRows> rows, std::string fileName, UseCaseHost &host)
        : m_rows(std::move(rows)), m_fileName(std::move(fileName)), m_host(host)
    {
    }
    int width() const override { return m_rows->width(); }
    int height() const override { return m_rows->height(); }
    TBitmap read(int rows, const RowProgress &progress) override
    {
        rows = std::min(rows, height());
        if (rows == m_read.height())
            return m_read;
        TBitmap more = TBitmap::create(PixelFormat::Bit32, width(), rows);
        const int have = m_read.empty() ? 0 : m_read.height();
        for (int y = 0; y < have; ++y)
            std::memcpy(more.mutableScanLine(y), m_read.scanLine(y), more.stride());
        readingInput(m_host, m_fileName, [&] { m_rows->readRows(rows - have, more.mutableScanLine(have)); });
        if (progress)
            progress(rows, rows);
        m_read = std::move(more);
        return m_read;
    }

private:
    std::unique_ptr<PictureRows> m_rows;
    std::string m_fileName;
    UseCaseHost &m_host;
    TBitmap m_read;
};

// The top rows of a bitmap file or of a picture with a row reader; nothing otherwise.
std::unique_ptr<TopRows> topRowsOf(const PictureInput &input, UseCaseHost &host)
{
    if (opensAsBitmapFile(input))
        return std::make_unique<BmpTopRows>(bitmapFileOf(input, host));
    if (std::unique_ptr<PictureRows> rows = openRows(input, host))
        return std::make_unique<ReaderTopRows>(std::move(rows), input.name(), host);
    return nullptr;
}

// The message of a target read against its original when both are bitmap files or
// pictures with row readers: only the pictures' top rows are read, as many as the
// message turns out to need. A short message in a huge picture is found in its first
// rows, and the rest of either file is never read (nor decoded). The result is the
// whole comparison's: the bytes before the first zero byte, which the rows after it do
// not change. An empty message in rows that do not differ at all is read on to the last
// row, so that a target changed below them is not taken for its original.
RevealedMessage revealFromTopRows(TopRows &originalRows, TopRows &targetRows, const std::string &targetName,
                                  UseCaseHost &host)
{
    const int height = originalRows.height();
    bool everyRow = false;
    for (std::int64_t rows = 64;; rows *= 16) {
        const int wanted = everyRow ? height : int(std::min<std::int64_t>(rows, height));
        const TBitmap original = originalRows.read(wanted, host.rows("reading original"));
        TPicture target;
        target.setGraphic(std::make_unique<TBitmap>(readingInput(host, targetName, [&] {
            return targetRows.read(wanted, host.rows("reading target"));
        })));
        ProgressReporter &reporter = host.progress("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(height);
        RevealedMessage revealed;
        const bool ended = extractMessageBits(original, target, reporter, revealed.text, /*stopAtFirstZero=*/!everyRow,
                                              &revealed.changes);
        reporter.setPosition(0);
        if (everyRow) {
            revealed.text.clear(); // the message ended at its first byte
            return revealed;
        }
        if (ended && revealed.text.empty() && !revealed.changes.anyDiffers && revealed.changes.rowsCompared < height) {
            everyRow = true;
            continue;
        }
        if (ended || wanted >= height)
            return revealed;
    }
}

// What info tells of an opened picture's graphic.
PictureInfo infoOf(const TGraphic *graphic)
{
    PictureInfo info;
    info.kind = graphicKindName(graphic);
    info.width = graphic ? graphic->width() : 0;
    info.height = graphic ? graphic->height() : 0;
    if (graphic && !graphic->empty() && graphic->kind() == GraphicKind::Bitmap) {
        const auto &bitmap = static_cast<const TBitmap &>(*graphic);
        info.bitsPerPixel = bitmap.bitsPerPixel();
        info.paletteColours = bitmap.palette().size();
    }
    return info;
}

// The rows decoded for each batch of info's proof that a picture decodes: about 4 MiB,
// whatever the width (at least one row).
constexpr std::size_t kProofBatchBytes = std::size_t(4) << 20;

// What info tells of a picture read by rows, once every row has decoded, a batch at a
// time into one buffer that each batch reuses: what opening it whole gives, which is a
// bitmap of the reader's size, bits and palette. Raises the rows' error, and
// WholePictureNeeded where the reader leaves the picture to the whole-picture decoder.
PictureInfo infoFromRows(PictureRows &rows)
{
    const int width = rows.width();
    const int height = rows.height();
    const std::size_t rowBytes = std::size_t(width) * 4;
    const int batch = int(std::clamp<std::size_t>(kProofBatchBytes / rowBytes, 1, std::size_t(height)));
    std::vector<std::uint8_t> buffer(rowBytes * std::size_t(batch));
    for (int y = 0; y < height; y += batch)
        rows.readRows(std::min(batch, height - y), buffer.data());
    PictureInfo info;
    info.kind = "bitmap";
    info.width = width;
    info.height = height;
    info.bitsPerPixel = rows.openedBitsPerPixel();
    // Known once decoding has started (a grey JPEG file's quantizer palette).
    info.paletteColours = rows.palette().size();
    return info;
}

// What the first bytes of a regular file say it is, read from its descriptor (the file
// is not opened again). Raises "Stream read error".
PictureContent contentOfHead(const PictureInput &input)
{
    std::uint8_t head[4096];
    std::size_t got = 0;
    while (got < sizeof head) {
        const ssize_t n = retryInterrupted(
            [&] { return ::pread(input.descriptor(), head + got, sizeof head - got, off_t(got)); });
        if (n < 0)
            raise(errtext::kStreamRead);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    return pictureContentOf(ByteView(head, got));
}

// The picture's format as info names it: what the file's first bytes say (seen: what
// the route by content, or the metafile route over a stream, read of them), else for a
// regular file what they say when looked at now; for a file of no known signature (opened
// by its extension, a Windows metafile without the placeable header) its route's or its
// extension's.
std::string formatName(const PictureInput &input, const PictureContent &seen)
{
    PictureContent content = seen;
    if (!content.format && input.regular())
        content = contentOfHead(input);
    if (content.format)
        return content.format;
    if (input.route() == OpenRoute::Jpeg)
        return "jpeg";
    const std::string extension = lowerCaseExtension(pictureExtension(input.name()));
    if (std::optional<RasterFormat> raster = rasterFormatForExtension(extension))
        return rasterFormatName(*raster);
    if (extension == "jpg")
        return "jpeg";
    if (extension == "bmp" || extension == "jpeg" || extension == "ico" || extension == "cur" || extension == "emf")
        return extension;
    return "wmf"; // the only format without a signature: a metafile route's, or a .wmf file's
}

} // namespace

PictureInfo pictureInfo(OpenRoute route, const std::string &fileName, UseCaseHost &host)
{
    const std::unique_ptr<PictureInput> input = identifyInput(route, fileName, host);
    PictureContent seen = input->content();
    std::optional<PictureInfo> info;
    readingInput(host, fileName, [&] {
        if (opensAsBitmapFile(*input)) {
            const TBitmap shape = BmpFile::ofDescriptor(input->descriptor()).shape();
            info = infoOf(&shape);
            return;
        }
        if (input->route() == OpenRoute::ByContent && !input->regular() && input->kind() == ExtensionKind::Bitmap) {
            // A bitmap file from a pipe or device, read once: its bytes, as the route by
            // content reads them (readBmp), but no pixels made of them.
            const FileBytes bytes = input->bytes();
            const TBitmap shape = BmpFile(bytes.view()).shape();
            info = infoOf(&shape);
            return;
        }
        if (std::unique_ptr<PictureRows> rows = openRows(*input, host)) {
            try {
                info = infoFromRows(*rows);
                return;
            } catch (const WholePictureNeeded &) {
            }
        }
        TPicture picture;
        openOriginal(picture, *input, &seen);
        info = infoOf(picture.graphic());
    });
    info->format = readingInput(host, fileName, [&] { return formatName(*input, seen); });
    return std::move(*info);
}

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
    const std::unique_ptr<PictureInput> input = identifyInput(route, pictureFile, host);
    if (decodeFromRows(*input, outputFile, host))
        return;
    // What Save Image writes for a target made from this picture with an empty message.
    if (opensAsBitmapFile(*input)) {
        const TBitmap bitmap = BmpFile::ofDescriptor(input->descriptor()).read(BmpLoad::Converted32);
        saveBitmap(bitmap, outputFile, {});
        return;
    }
    TPicture picture;
    openOriginal(picture, *input);
    picture.bitmap().convertTo32();
    writingFile(outputFile, [&] {
        std::unique_ptr<AtomicFileWriter> writer = openOutput(outputFile);
        writeTarget(picture.bitmap(), outputFile, *writer);
        writer->commit();
    });
}

void hideFiles(const HideFiles &files, UseCaseHost &host, const MessageForCapacity &messageAsked)
{
    // The message is asked for once: a way of reading that gives up after asking hands
    // the same message to the next one.
    std::optional<std::string> asked;
    const MessageForCapacity messageFor = [&](std::uint64_t capacity, const char *heldKind) {
        if (!asked)
            asked = messageAsked(capacity, heldKind);
        return *asked;
    };
    const std::unique_ptr<PictureInput> input = identifyInput(files.route, files.original, host);
    std::optional<BmpFile> bitmapFile;
    if (opensAsBitmapFile(*input))
        bitmapFile.emplace(bitmapFileOf(*input, host));
    if (!files.delta && bitmapFile && hideStreaming(files, *bitmapFile, host, messageFor))
        return;
    if (hideFromRows(files, *input, host, messageFor))
        return;

    // The original read whole: a bitmap file converted to 32 bits as it is read, any
    // other picture as its route opens it. Encrypt Image then makes the target (and the
    // delta) from it, letting it go first.
    TPicture original;
    std::uint64_t capacity = 0;
    const char *heldKind = nullptr;
    if (bitmapFile) {
        original.setGraphic(std::make_unique<TBitmap>(readingInput(
            host, files.original, [&] { return bitmapFile->read(BmpLoad::Converted32, host.rows("reading")); })));
        capacity = messageCapacity(original.bitmap());
    } else {
        openReporting(original, *input, host.rows("decoding"), host);
        capacity = targetCapacity(original);
        const TGraphic *graphic = original.graphic();
        if (graphic && graphic->kind() != GraphicKind::Bitmap)
            heldKind = graphicKindName(graphic);
    }

    const std::string message = messageFor(capacity, heldKind);

    TPicture target;
    TPicture delta;
    encryptImage(message, original, target, files.delta ? &delta : nullptr,
                 [&host](const char *step) -> ProgressReporter & { return host.progress(step); },
                 OriginalAfterHiding::Released);
    TBitmap &bitmap = target.bitmap();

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
            writeTarget(*output.bitmap, output.name, *output.writer, host.rows(output.label));
            output.writer->finish();
        });
    }
    commitBoth(*targetWriter, files.target, *deltaWriter, *files.delta);
}

RevealedMessage revealFiles(const RevealFiles &files, UseCaseHost &host)
{
    // Each file is opened and identified once; the target when the comparison first
    // needs it (a picture read whole is read before the target is looked at).
    const std::unique_ptr<PictureInput> originalInput = identifyInput(files.route, files.original, host);
    std::unique_ptr<PictureInput> targetInput;
    const auto targetOf = [&]() -> PictureInput & {
        if (!targetInput)
            targetInput = identifyInput(OpenRoute::ByContent, files.target, host);
        return *targetInput;
    };
    if (opensAsBitmapFile(*originalInput) && opensAsBitmapFile(targetOf())) {
        BmpTopRows original{bitmapFileOf(*originalInput, host)};
        BmpTopRows target{bitmapFileOf(*targetInput, host)};
        refuseDifferentSizes(original.width(), original.height(), target.width(), target.height());
        return revealFromTopRows(original, target, files.target, host);
    }
    // Pictures with row readers (PNG, JPEG, TIFF), beside each other or beside a bitmap
    // file, are compared by their top rows too, unless a reader leaves its picture to the
    // whole-picture decoder.
    try {
        std::unique_ptr<TopRows> original = topRowsOf(*originalInput, host);
        std::unique_ptr<TopRows> target = original ? topRowsOf(targetOf(), host) : nullptr;
        if (original && target) {
            refuseDifferentSizes(original->width(), original->height(), target->width(), target->height());
            return revealFromTopRows(*original, *target, files.target, host);
        }
    } catch (const WholePictureNeeded &) {
    }
    TPicture original;
    openReporting(original, *originalInput, host.rows("reading original"), host);
    TPicture target;
    openReporting(target, targetOf(), host.rows("reading target"), host);
    // The pictures' own sizes (a JPEG image or metafile opened by its extension has
    // one, though its bitmap view is empty).
    const TGraphic *originalGraphic = original.graphic();
    const TGraphic *targetGraphic = target.graphic();
    host.clearProgress();
    refuseDifferentSizes(originalGraphic ? originalGraphic->width() : 0, originalGraphic ? originalGraphic->height() : 0,
                         targetGraphic ? targetGraphic->width() : 0, targetGraphic ? targetGraphic->height() : 0);
    // The message area shows the bytes before the first zero byte; the pixels after it
    // need no comparing, unless the message is empty and nothing differs.
    RevealedMessage revealed;
    if (originalGraphic && !originalGraphic->empty() && originalGraphic->kind() != GraphicKind::Bitmap)
        revealed.heldKind = graphicKindName(originalGraphic);
    revealMessage(original, target, host.progress("comparing"), revealed.text, RevealExtent::ToFirstZero, {},
                  &revealed.changes);
    if (revealed.text.empty() && !revealed.changes.anyDiffers) {
        std::string whole;
        revealMessage(original, target, host.progress("comparing"), whole, RevealExtent::WholePicture, {},
                      &revealed.changes);
    }
    return revealed;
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
