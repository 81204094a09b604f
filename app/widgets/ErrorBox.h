// The application's error box: how an exception that leaves a handler is shown, and the
// one guard every handler of the window runs through so no exception reaches Qt's loop.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The executable's file name up to its first full stop, the first character as it is and
// the others in lower case: "keldora" for ".../keldora", "Keldora" for "KELDORA.EXE".
QString ApplicationTitle(const QString& executablePath);

// The message with a full stop added when its last character sorts after ".".
QString ErrorBoxText(const QString& message);

// Receives (caption, text) in place of a modal box, so that a caller driving the window
// without a person is never blocked.
using TErrorBoxHook = std::function<void(const QString& caption, const QString& text)>;
// Gives back the hook it replaces; an empty hook restores the real box.
TErrorBoxHook SetErrorBoxHook(TErrorBoxHook hook);

// Error icon, one OK button, the application's title as caption.
void ShowErrorBox(QWidget* parent, const QString& message);

// The exception's text as the box shows it (its bytes read as grid text).
QString ExceptionMessage(const std::exception& error);

// Runs a handler; whatever it raises is shown in the error box and the program goes on.
void Guard(QWidget* parent, const std::function<void()>& handler) noexcept;
