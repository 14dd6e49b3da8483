#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace lv {

class Error;

// The modal alert made from an error. Tests and tools replace the presenter so
// that nothing waits for a click.
using AlertPresenter = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void setAlertPresenter(AlertPresenter presenter);
void showErrorAlert(QWidget* parent, const QString& title, const Error& error);
void showAlert(QWidget* parent, const QString& title, const QString& text);
// The same words for something the user did not just ask about (a reveal after
// an export): shown beside the window, taking no input from it.
void showNotice(QWidget* parent, const QString& title, const QString& text);

// Hooks into the application for windows that sit below it: the quit request,
// the check run when a main window has closed, and the word that an item
// table has painted its first rows (a library's launch is done).
namespace AppHooks {
void setQuitRequest(std::function<void()> request);
void requestQuit();
void setMainWindowClosed(std::function<void()> handler);
void mainWindowClosed();
void setFirstRowsPainted(std::function<void()> handler);
void firstRowsPainted();
} // namespace AppHooks

} // namespace lv
