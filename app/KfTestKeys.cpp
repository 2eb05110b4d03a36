#include "app/KfTestKeys.h"

#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>

// Qt's entry for its own test library: a key event handed to a window as the platform hands
// it over (the shortcut map, then the focused widget). Declared here as that library does.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);
QT_END_NAMESPACE

namespace {

void PressKeys(QWidget* Window, const QKeySequence& Sequence) {
  for (int I = 0; I < Sequence.count(); ++I) {
    QWindow* Target = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : Window->windowHandle();
    if (!Target) return;
    const QKeyCombination Key = Sequence[I];
    qt_handleKeyEvent(Target, QEvent::KeyPress, Key.key(), Key.keyboardModifiers());
    qt_handleKeyEvent(Target, QEvent::KeyRelease, Key.key(), Key.keyboardModifiers());
    QApplication::processEvents();
  }
}

}  // namespace

void KfTestPressKeys(QWidget* Window, const QString& Keys, std::function<void()> Done) {
  const QKeySequence Sequence = QKeySequence::fromString(Keys, QKeySequence::PortableText);
  Window->raise();
  Window->activateWindow();
  // The window's shortcuts answer only while it is the active window, which the platform
  // makes it a moment later; a bounded number of looks.
  auto* Wait = new QTimer(Window);
  auto Looks = std::make_shared<int>(0);
  QObject::connect(Wait, &QTimer::timeout, Window, [Window, Wait, Looks, Sequence, Done = std::move(Done)] {
    if (QApplication::activeWindow() != Window && ++*Looks < 250) return;
    Wait->stop();
    Wait->deleteLater();
    PressKeys(Window, Sequence);
    // What a key opened through the desktop runs outside the program; give the loop a turn.
    QTimer::singleShot(500, Window, Done);
  });
  Wait->start(20);
}
