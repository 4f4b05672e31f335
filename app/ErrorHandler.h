#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tamvid {

class UserInterface;

// An error that ends a handler without telling the user anything. The program's own
// parts raise none; the handler of uncaught errors honours it.
class SilentAbort : public std::exception {
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};

// The full-stop rule of the error box: a text that is not empty and whose last
// character has a code above 46 (the code of ".") gets "." appended.
QString withFullStop(const QString &text);

// The text an error shows in the error box, before the full-stop rule: its own text,
// "Out of memory" for an exhausted allocation; nothing for a silent abort.
std::optional<QString> uncaughtErrorText(std::exception_ptr error);

// The application-wide handler: lets go of the mouse, then shows the error's text after
// the full-stop rule in the error box. The handler in which the error arose does not
// continue; the program does.
void HandleUncaughtError(UserInterface &ui, std::exception_ptr error);

// Runs one event handler; an error that leaves it goes to HandleUncaughtError. Every
// handler the window connects runs through this, so no exception ever unwinds through
// Qt's own frames.
void runGuarded(UserInterface &ui, const std::function<void()> &handler);

} // namespace tamvid
