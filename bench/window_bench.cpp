// Times the window's Encrypt Image and Decrypt Image (click handler and the repaint that
// follows), offscreen, against the same engine calls without a window, and reports the
// progress bar's repaints per second and the peak memory of one Encrypt Image. Besides
// wall time it reports the CPU time of the one thread that does all the work: on a
// shared machine the wall time also holds the waits for a free core.
//
//     tamvid-window-bench ORIGINAL.bmp MESSAGE TARGET.bmp [RUNS]
//
// TARGET must hold the message hidden in ORIGINAL (tamvid-cli hide makes it).
// QT_QPA_PLATFORM defaults to offscreen; run under Xvfb with QT_QPA_PLATFORM=xcb to
// include a real display server.

#include "engine/Engine.h"
#include "app/FileDialog.h"
#include "app/ImagePane.h"
#include "message/MessageText.h"
#include "engine/ProgressReporter.h"
#include "picture/model/TBitmap.h"
#include "app/TForm1.h"
#include "picture/open/TPicture.h"
#include "app/UserInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <vector>

using namespace tamvid;

namespace {

// The user: accepts the queued file names, answers Yes, and notes any box.
class BenchUi final : public UserInterface {
public:
    void ShowInfoBox(const QString &text) override { std::fprintf(stderr, "info box: %s\n", qPrintable(text)); }
    int AskConfirmation(const QString &) override { return dialogresult::kYes; }
    void ShowErrorBox(const QString &text) override { std::fprintf(stderr, "error box: %s\n", qPrintable(text)); }
    std::optional<FileDialogAnswer> runFileDialog(const TFileDialog &) override
    {
        if (files.empty())
            return std::nullopt;
        FileDialogAnswer a{files.front(), 1};
        files.pop_front();
        return a;
    }
    std::deque<QString> files;
};

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Wall time and this thread's CPU time (user and kernel) since start(), in ms.
class Stopwatch {
public:
    void start()
    {
        m_wall.start();
        m_cpu = threadCpuMs();
    }
    double wallMs() const { return double(m_wall.nsecsElapsed()) / 1e6; }
    double cpuMs() const { return threadCpuMs() - m_cpu; }

private:
    static double threadCpuMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    }
    QElapsedTimer m_wall;
    double m_cpu = 0;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

long peakKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

long currentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        long value;
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return 0;
}

std::uint64_t storageBytes(const TGraphic *graphic)
{
    if (!graphic || graphic->kind() != GraphicKind::Bitmap || graphic->empty())
        return 0;
    const auto &b = static_cast<const TBitmap &>(*graphic);
    return std::uint64_t(b.stride()) * std::uint64_t(b.height());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: tamvid-window-bench ORIGINAL.bmp MESSAGE TARGET.bmp [RUNS]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString original = QString::fromLocal8Bit(argv[1]);
    const QString messageFile = QString::fromLocal8Bit(argv[2]);
    const QString targetFile = QString::fromLocal8Bit(argv[3]);
    const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;

    BenchUi ui;
    TForm1 form(ui, QCoreApplication::applicationFilePath());
    form.show();
    app.processEvents();

    ui.files.push_back(original);
    form.btnSourceClick();
    form.LoadMessageFile(messageFile);
    app.processEvents();
    const ByteString message = form.GetMessageText();

    PaintCounter counter;
    form.ProgressBar1->installEventFilter(&counter);

    // The same work without a window, what tamvid-cli's steps cost in this process,
    // timed in turns with the window's so that both see the same load.
    NullProgress none;
    TPicture o, tgt, d;
    o.loadFromFile(original.toStdString());

    // Memory of the first Encrypt Image, above what the process held before it.
    const long before = currentKiB();
    const std::uint64_t originalBytes = storageBytes(form.imgOrig->picture().graphic());

    // Round -1 warms the caches and the allocator up and is not counted; the memory of
    // its Encrypt Image is the one reported.
    std::vector<double> encrypt, decrypt, engineEncrypt, engineDecrypt, paintRate;
    std::vector<double> encryptCpu, decryptCpu, engineEncryptCpu, engineDecryptCpu;
    for (int r = -1; r < runs; ++r) {
        counter.paints = 0;
        Stopwatch t;
        t.start();
        form.btnEncryptClick();
        app.processEvents();
        const double ms = t.wallMs();
        encrypt.push_back(ms);
        encryptCpu.push_back(t.cpuMs());
        paintRate.push_back(counter.paints * 1000.0 / std::max(ms, 1.0));
        if (r == -1) {
            const long peak = peakKiB();
            const std::uint64_t three = originalBytes + storageBytes(form.imgTarget->picture().graphic())
                + storageBytes(form.imgDelta->picture().graphic());
            std::printf("encrypt memory: %.1f MiB above the window with its original, for pictures of %.1f MiB "
                        "in all (original %.1f MiB): %.3fx\n",
                        (peak - before + originalBytes / 1024.0) / 1024.0, three / 1048576.0,
                        originalBytes / 1048576.0, (peak - before + originalBytes / 1024.0) * 1024.0 / double(three));
        }

        t.start();
        EmbedMessage(message, o, tgt, d, none);
        MarkDelta(o, tgt, d, none);
        engineEncrypt.push_back(t.wallMs());
        engineEncryptCpu.push_back(t.cpuMs());

        ui.files.push_back(targetFile);
        t.start();
        form.btnDecryptClick();
        app.processEvents();
        decrypt.push_back(t.wallMs());
        decryptCpu.push_back(t.cpuMs());
        if (form.GetMessageText() != message)
            std::printf("decrypt: the message differs\n");

        t.start();
        {
            TPicture target;
            target.loadFromFile(targetFile.toStdString());
            std::string text;
            ExtractMessage(o, target, none, text);
        }
        engineDecrypt.push_back(t.wallMs());
        engineDecryptCpu.push_back(t.cpuMs());
    }

    for (auto *v : {&encrypt, &decrypt, &engineEncrypt, &engineDecrypt, &paintRate, &encryptCpu, &decryptCpu,
                    &engineEncryptCpu, &engineDecryptCpu})
        v->erase(v->begin());
    const double e = median(encrypt), ee = median(engineEncrypt);
    const double dd = median(decrypt), ed = median(engineDecrypt);
    std::printf("encrypt: window %.1f ms, engine %.1f ms, %.2fx (CPU %.2fx); progress repaints %.1f per second\n", e,
                ee, e / ee, median(encryptCpu) / median(engineEncryptCpu), median(paintRate));
    std::printf("decrypt: window %.1f ms, engine %.1f ms, %.2fx (CPU %.2fx)\n", dd, ed, dd / ed,
                median(decryptCpu) / median(engineDecryptCpu));
    return 0;
}
