#include "app/ErrorHandler.h"

#include "app/UserInterface.h"

#include <QWidget>

#include <new>

namespace tamvid {

namespace {
constexpr char16_t kFullStop = u'.';
}

QString withFullStop(const QString &text)
{
    if (!text.isEmpty() && text.back().unicode() > kFullStop)
        return text + QChar(kFullStop);
    return text;
}

std::optional<QString> uncaughtErrorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SilentAbort &) {
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return QStringLiteral("Out of memory");
    } catch (const std::exception &e) {
        // The model's texts carry file names as the file system spells them (UTF-8).
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void HandleUncaughtError(UserInterface &ui, std::exception_ptr error)
{
    // A button pressed when the error arose must not keep the mouse.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    try {
        std::optional<QString> text = uncaughtErrorText(error);
        if (text)
            ui.ShowErrorBox(withFullStop(*text));
    } catch (...) {
        // Not even the box could be shown (memory is gone); the program goes on.
    }
}

void runGuarded(UserInterface &ui, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        HandleUncaughtError(ui, std::current_exception());
    }
}

} // namespace tamvid
