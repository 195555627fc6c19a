#pragma once
// The one place where errors that escape a handler end up: a modal box captioned
// with the application title, the message with a full stop added when it lacks one.
// The program goes on afterwards.
#include <QString>

#include <exception>
#include <utility>

class QWidget;

QString ErrorBoxText(const QString &message);
void ShowErrorBox(const QString &message, QWidget *parent = nullptr);

// Runs a handler; any error it raises is shown, never propagated into Qt's event loop.
template <class F>
void Guarded(F &&handler, QWidget *parent = nullptr)
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &e) {
        ShowErrorBox(QString::fromUtf8(e.what()), parent);
    } catch (...) {
        ShowErrorBox(QStringLiteral("Unknown error"), parent);
    }
}
