#pragma once
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>
#include <string>
#include <vector>

#include "Lum/LumUrl.h"
#include "Platform/Mapi/PlatMapi.h"

// Records what the viewers hand to the desktop instead of starting a browser.
class TMdvRecordingUrls {
 public:
  TMdvRecordingUrls() {
    TLumUrlServices S;
    S.OpenWithDesktop = [this](const std::string& Target, std::string*) {
      FOpened.push_back(Target);
      return true;
    };
    S.StartProgram = [this](const std::vector<std::string>& Argv, std::string*) {
      FOpened.push_back(Argv.empty() ? std::string() : Argv.back());
      return 1;
    };
    S.IsShiftDown = [] { return false; };
    TLumUrl::SetServices(S);
  }
  ~TMdvRecordingUrls() { TLumUrl::ResetServices(); }
  std::vector<std::string> FOpened;
};

inline std::shared_ptr<IStream> MdvStream(const std::string& Bytes) {
  return std::make_shared<TPlatMapiMemoryStream>(Bytes);
}

// The document positions whose text carries the lime search mark.
inline std::vector<int> MdvMarkedPositions(QTextDocument* Doc) {
  std::vector<int> Out;
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextFragment F = It.fragment();
      if (F.charFormat().background().color() == QColor(0, 255, 0) &&
          F.charFormat().background().style() != Qt::NoBrush)
        for (int I = 0; I < F.length(); ++I) Out.push_back(F.position() + I);
    }
  return Out;
}

// Clicks the text browser at a document position (the middle of the character there).
inline void MdvClickAt(QTextBrowser* Browser, int Position, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
  QTextCursor C(Browser->document());
  C.setPosition(Position);
  const QRect R = Browser->cursorRect(C);
  const QPoint P(R.center().x() + 3, R.center().y());
  QTest::mouseMove(Browser->viewport(), P);
  QTest::mouseClick(Browser->viewport(), Qt::LeftButton, Modifiers, P);
}

// Runs the event loop until Done, or until a minute passed: a limit that only a Done that
// never comes reaches (five seconds of turns are little for the web engine's processes under
// the sanitizers on a loaded machine).
template <typename F>
bool MdvWaitFor(F Done) {
  const QDeadlineTimer Limit(60000);
  while (!Done() && !Limit.hasExpired()) QTest::qWait(10);
  return Done();
}
