#include "engine/UseCases.h"

#include "engine/Engine.h"
#include "engine/EngineSteps.h"
#include "engine/ProgressReporter.h"
#include "base/AtomicFileWriter.h"
#include "base/Errors.h"
#include "base/Interrupted.h"
#include "base/SpillFile.h"
#include "picture/bmp/BmpCodec.h"
#include "picture/jpeg/JpegCodec.h"
#include "picture/model/BitmapRows.h"
#include "picture/model/TBitmap.h"
#include "picture/open/PictureInput.h"
#include "picture/open/PictureRows.h"
#include "picture/open/TPicture.h"
#include "picture/open/SizeProbe.h"
#include "picture/open/TargetWriter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The file opened once and identified once (PictureInput): every later step reads it
// from that descriptor.
std::unique_ptr<PictureInput> identifyInput(OpenRoute route, const std::string &fileName, UseCaseHost &host)
{
    return readingInput(host, fileName, [&] { return PictureInput::identify(route, fileName); });
}

// openOriginal, with the rows that the JPEG route decodes reported as they come.
void openReporting(TPicture &picture, PictureInput &input, const RowProgress &progress, UseCaseHost &host)
{
    struct Observing {
        explicit Observing(const RowProgress &p) { setJpegRowObserver(p); }
        ~Observing() { setJpegRowObserver({}); }
    } observing(input.route() == OpenRoute::Jpeg ? progress : RowProgress());
    readingInput(host, input.name(), [&] { openOriginal(picture, input); });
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

// Both outputs or neither: the second commit follows the first with the ending signals
// held, since a Ctrl-C between them would leave one. Each failure names its file.
void commitBoth(AtomicFileWriter &first, const std::string &firstName, AtomicFileWriter &second,
                const std::string &secondName)
{
    EndingSignalsHeld held;
    writingFile(firstName, [&] { first.commit(); });
    writingFile(secondName, [&] { second.commit(); });
}

// The picture opened by the route as a row reader, when it has one (a bitmap file, PNG,
// JPEG, TIFF) that takes the file, and has pixels.
std::unique_ptr<PictureRows> openRows(const PictureInput &input, UseCaseHost &host)
{
    std::unique_ptr<PictureRows> rows = readingInput(host, input.name(), [&] { return openPictureRows(input); });
    if (rows && (rows->width() <= 0 || rows->height() <= 0))
        return nullptr;
    return rows;
}

// An input as the one road of hide and decode reads it: a pass over its rows, top row
// first, as often as the outputs need one. The rows are those of its row reader where
// it has one that takes the file (each pass a new reader of the same descriptor), or
// those of the whole picture, decoded once as its route opens it (openOriginal) and
// converted to 32 bits, which the target made from it holds (what Encrypt Image makes).
class InputRows {
public:
    // The input's row reader, opened; nothing when the input has none that takes it.
    static std::optional<InputRows> ofReader(PictureInput &input, UseCaseHost &host)
    {
        std::unique_ptr<PictureRows> rows = openRows(input, host);
        if (!rows)
            return std::nullopt;
        InputRows reader(input);
        reader.takeShape(*rows);
        reader.m_capacity = messageCapacity(rows->width(), rows->height());
        reader.m_first = std::move(rows);
        return reader;
    }

    // The whole picture, decoded with its rows reported to decoding. A picture that
    // holds anything but a bitmap (a JPEG image or a metafile opened by its extension,
    // an icon) gives an empty target, and its kind (heldKind).
    static InputRows whole(PictureInput &input, UseCaseHost &host, const RowProgress &decoding)
    {
        TPicture original;
        openReporting(original, input, decoding, host);
        InputRows whole(input);
        const TGraphic *graphic = original.graphic();
        if (graphic && graphic->kind() != GraphicKind::Bitmap)
            whole.m_heldKind = graphicKindName(graphic);
        else if (graphic)
            whole.m_capacity = messageCapacity(original.bitmap());
        // The bitmap taken from the picture, which lets it go: it is then the storage's
        // one holder and widens in place.
        TBitmap bitmap = original.bitmap();
        original.clear();
        bitmap.convertTo32();
        whole.takeShape(BitmapRows(bitmap));
        whole.m_bitmap = std::move(bitmap);
        return whole;
    }

    const std::string &name() const { return m_input->name(); }
    bool readWhole() const { return m_bitmap.has_value(); }
    std::uint64_t capacity() const { return m_capacity; }
    const char *heldKind() const { return m_heldKind; }

    // The next pass over the rows; nothing when the reader, opened again, no longer takes
    // the file as it did (the whole picture then gives the answer).
    std::unique_ptr<PictureRows> pass(UseCaseHost &host)
    {
        if (m_bitmap)
            return std::make_unique<BitmapRows>(*m_bitmap);
        if (m_first)
            return std::move(m_first);
        std::unique_ptr<PictureRows> rows = openRows(*m_input, host);
        if (rows && (rows->width() != m_width || rows->height() != m_height))
            return nullptr;
        return rows;
    }

    // The 32-bit bitmap the rows make, but for its pixels (its storage reserved, never
    // touched): size, palette and the values a bitmap file keeps, of which those that
    // pass through only while no pixel changes leave with the message's first flip.
    TBitmap shape(const std::string &message) const
    {
        TBitmap shape = TBitmap::create(PixelFormat::Bit32, m_width, m_height, m_palette);
        BitmapFileValues values = m_values;
        // Every character is a non-zero byte and fits: a message flips at least one pixel.
        if (!message.empty())
            values.unchanged.reset();
        shape.setFileValues(values);
        return shape;
    }

private:
    explicit InputRows(PictureInput &input) : m_input(&input) {}
    void takeShape(const PictureRows &rows)
    {
        m_width = rows.width();
        m_height = rows.height();
        // Known once the reader is open (a grey JPEG file's quantizer palette).
        m_palette = rows.palette();
        m_values = rows.fileValues();
    }

    PictureInput *m_input;
    std::unique_ptr<PictureRows> m_first; // the reader opened, until its pass
    std::optional<TBitmap> m_bitmap;      // the whole picture, 32-bit
    int m_width = 0;
    int m_height = 0;
    std::vector<ColorValue> m_palette;
    BitmapFileValues m_values;
    std::uint64_t m_capacity = 0;
    const char *m_heldKind = nullptr;
};

// One output of the road: its file, what is made of the rows for it, and the label its
// rows are reported under (none: not reported).
struct Output {
    std::string name;
    MadeRows made;
    const char *label;
};

// The outputs made from a pass each over the input's rows, written whole and then
// committed together (both or neither): an output that is a file into its temporary
// file, one that streams (standard output, a FIFO, a device) first into an unnamed
// temporary file (SpillFile) and only once every pass is done into itself. False, with
// nothing written, when a reader leaves the picture to the whole-picture decoder on the
// way.
bool writeOutputs(InputRows &rows, const std::string &message, const std::vector<Output> &outputs, UseCaseHost &host)
{
    struct Made {
        std::unique_ptr<AtomicFileWriter> writer;
        std::unique_ptr<SpillFile> spill;
    };
    std::vector<Made> made(outputs.size());
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        if (!outputStreams(outputs[k].name))
            made[k].writer = openOutput(outputs[k].name);
    }
    const TBitmap shape = rows.shape(message);
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const Output &output = outputs[k];
        const RowProgress progress = output.label ? host.rows(output.label) : RowProgress();
        bool wholeNeeded = false;
        readingInput(host, rows.name(), [&] {
            std::unique_ptr<PictureRows> pass = rows.pass(host);
            if (!pass) {
                wholeNeeded = true;
                return;
            }
            RowBatches batches(*pass, RowBatches::Ahead::WhereItHelps);
            const BmpRowSource source = madeRows(batches, shape.width(), message, output.made);
            writingFile(output.name, [&] {
                if (!made[k].writer)
                    made[k].spill = std::make_unique<SpillFile>();
                ByteSink &sink = made[k].writer ? static_cast<ByteSink &>(*made[k].writer) : *made[k].spill;
                writeTarget(shape, output.name, sink, progress, source, SourceOrder::TopFirst);
            });
            wholeNeeded = batches.wholePictureNeeded();
        });
        if (wholeNeeded)
            return false;
    }
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        writingFile(outputs[k].name, [&] {
            if (made[k].spill) {
                made[k].writer = openOutput(outputs[k].name);
                made[k].spill->copyInto(*made[k].writer);
                made[k].spill.reset();
            }
            made[k].writer->finish();
        });
    }
    if (outputs.size() == 2)
        commitBoth(*made[0].writer, outputs[0].name, *made[1].writer, outputs[1].name);
    else
        writingFile(outputs[0].name, [&] { made[0].writer->commit(); });
    return true;
}

// The one road of hide and decode: the outputs made from the input's rows, read by its
// row reader where it has one that takes the file, else from the whole picture. A reader
// that leaves the picture to the whole-picture decoder only once its data shows why
// has had nothing written; here, the one place that answer is taken, the whole picture
// then takes the same road.
void makeOutputs(PictureInput &input, InputRows rows, const std::string &message, const std::vector<Output> &outputs,
                 UseCaseHost &host, const RowProgress &decoding)
{
    if (writeOutputs(rows, message, outputs, host))
        return;
    InputRows whole = InputRows::whole(input, host, decoding);
    writeOutputs(whole, message, outputs, host);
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
    // whole picture's first rows; nothing when the reader leaves the picture to the
    // whole-picture decoder.
    virtual std::optional<TBitmap> read(int rows, const RowProgress &progress) = 0;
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
    std::optional<TBitmap> read(int rows, const RowProgress &progress) override
    {
        rows = std::min(rows, height());
        if (rows == m_read.height())
            return m_read;
        TBitmap more = TBitmap::create(PixelFormat::Bit32, width(), rows);
        const int have = m_read.empty() ? 0 : m_read.height();
        for (int y = 0; y < have; ++y)
            std::memcpy(more.mutableScanLine(y), m_read.scanLine(y), more.stride());
        bool wholeNeeded = false;
        readingInput(m_host, m_fileName, [&] {
            try {
                m_rows->readRows(rows - have, more.mutableScanLine(have));
            } catch (const WholePictureNeeded &) {
                wholeNeeded = true;
            }
        });
        if (wholeNeeded)
            return std::nullopt;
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

// The top rows of a picture with a row reader (a bitmap file, PNG, JPEG, TIFF); nothing
// otherwise.
std::unique_ptr<TopRows> topRowsOf(const PictureInput &input, UseCaseHost &host)
{
    if (std::unique_ptr<PictureRows> rows = openRows(input, host))
        return std::make_unique<ReaderTopRows>(std::move(rows), input.name(), host);
    return nullptr;
}

// The message of a target read against its original when both have row readers: only
// the pictures' top rows are read, as many as the message turns out to need. A short
// message in a huge picture is found in its first rows, and the rest of either file is
// never read (nor decoded). The result is the whole comparison's: the bytes before the
// first zero byte, which the rows after it do not change. An empty message in rows that
// do not differ at all is read on to the last row, so that a target changed below them
// is not taken for its original. Nothing when a reader leaves its picture to the
// whole-picture decoder.
std::optional<RevealedMessage> revealFromTopRows(TopRows &originalRows, TopRows &targetRows,
                                                 const std::string &targetName, UseCaseHost &host)
{
    const int height = originalRows.height();
    bool everyRow = false;
    for (std::int64_t rows = 64;; rows *= 16) {
        const int wanted = everyRow ? height : int(std::min<std::int64_t>(rows, height));
        const std::optional<TBitmap> original = originalRows.read(wanted, host.rows("reading original"));
        if (!original)
            return std::nullopt;
        std::optional<TBitmap> targetTop =
            readingInput(host, targetName, [&] { return targetRows.read(wanted, host.rows("reading target")); });
        if (!targetTop)
            return std::nullopt;
        TPicture target;
        target.setGraphic(std::make_unique<TBitmap>(std::move(*targetTop)));
        ProgressReporter &reporter = host.progress("comparing");
        reporter.setPosition(0);
        reporter.setMaximum(height);
        RevealedMessage revealed;
        const bool ended = extractMessageBits(*original, target, reporter, revealed.text, /*stopAtFirstZero=*/!everyRow,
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
        if (input->rowReader() == RowReader::Bitmap) {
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
    // What Save Image writes for a target made from this picture with an empty message.
    const std::unique_ptr<PictureInput> input = identifyInput(route, pictureFile, host);
    std::optional<InputRows> rows = InputRows::ofReader(*input, host);
    if (!rows)
        rows = InputRows::whole(*input, host, {});
    makeOutputs(*input, std::move(*rows), std::string(), {{outputFile, MadeRows::Target, nullptr}}, host, {});
}

void hideFiles(const HideFiles &files, UseCaseHost &host, const MessageForCapacity &messageFor)
{
    const std::unique_ptr<PictureInput> input = identifyInput(files.route, files.original, host);
    const RowProgress decoding = host.rows("decoding");
    std::optional<InputRows> rows = InputRows::ofReader(*input, host);
    if (!rows)
        rows = InputRows::whole(*input, host, decoding);
    // The message is asked for once, when the target's capacity is known.
    const std::string message = messageFor(rows->capacity(), rows->heldKind());
    std::vector<Output> outputs{{files.target, MadeRows::Target, "hiding"}};
    if (files.delta)
        outputs.push_back({*files.delta, MadeRows::Delta, "writing delta"});
    makeOutputs(*input, std::move(*rows), message, outputs, host, decoding);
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
    // Pictures with row readers (bitmap files, PNG, JPEG, TIFF) are compared by their
    // top rows, unless a reader leaves its picture to the whole-picture decoder.
    std::unique_ptr<TopRows> originalRows = topRowsOf(*originalInput, host);
    std::unique_ptr<TopRows> targetRows = originalRows ? topRowsOf(targetOf(), host) : nullptr;
    if (originalRows && targetRows) {
        refuseDifferentSizes(originalRows->width(), originalRows->height(), targetRows->width(), targetRows->height());
        if (std::optional<RevealedMessage> revealed = revealFromTopRows(*originalRows, *targetRows, files.target, host))
            return std::move(*revealed);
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
