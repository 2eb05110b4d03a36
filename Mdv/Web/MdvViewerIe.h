#pragma once
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <sys/types.h>

#include <atomic>
#include <functional>

#include "Mdv/MdvRemoteContent.h"
#include "Mdv/MdvViewer.h"

class QWebEngineProfile;

// The web-browser viewer of the reading pane (QtWebEngine). The body never reaches the engine
// as a string: the page loads "vnd.morva.msg:", which the message-scheme handler answers with
// the body of the browser context (TIeContext); "cid:" and other "vnd.morva.msg:..." URLs are
// the message's parts. Scripts and plug-ins are off, local content reaches no remote URL, and
// an interceptor refuses every load outside the two schemes but remote images while they are
// allowed (Mdv/MdvRemoteContent: the option "GetInternetImages" or "Show images" for the
// message), and counts the images it held back. The pane itself never navigates and opens no
// window: a clicked link to an anchor of the message scrolls, every other link, also one that
// asks for a new window, goes to the navigation handler (the main window's ZUMNavigateUrl; by
// default TLumUrl::Navigate), after the unsafe-link question for a literal IP address. Main
// thread only, except the interceptor (the engine may call it on its IO thread), which reads
// and writes only atomics and emits a signal.

// Registers the two schemes with the engine. REQUIRES: before the application object exists.
void MdvRegisterWebSchemes();

// Answers "vnd.morva.msg:" (exactly) with the body as UTF-8 text/html, any other URL of its
// scheme and every "cid:" URL with the message part it names; an empty resource when nothing
// matches or the context moved on.
class TIeProtocolMsg : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* Job) override;
  // Requests answered, by kind (for the views and tests).
  int FBodyRequests = 0;
  int FPartRequests = 0;
};

// The kind of an engine request for the remote-content decision: a picture or anything else.
TeMdvResourceKind MdvWebResourceKind(QWebEngineUrlRequestInfo::ResourceType Type);

class TIeRequestInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& Info) override;
  std::atomic<bool> FAllowRemote{false};
  // Requests refused, and remote images among them held back since the viewer's last Show.
  std::atomic<int> FBlocked{0};
  std::atomic<int> FHeldBack{0};

 signals:
  // A remote image was held back (emitted on the interceptor's thread).
  void RemoteHeldBack();
};

// The page's settings and link dispatch.
class TIeDocHost : public QWebEnginePage {
  Q_OBJECT
 public:
  TIeDocHost(QWebEngineProfile* Profile, QObject* Parent);
  // Where a clicked link goes (the main window's ZUMNavigateUrl); none: TLumUrl::Navigate.
  static void SetNavigateUrl(std::function<void(const std::u16string& Url)> Handler);
  // A link of the body: the unsafe-link question, then the navigation handler.
  static void OpenLink(const QUrl& Url);

 protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;
  // A TIeNewWindowPage, which hands the link on.
  QWebEnginePage* createWindow(WebWindowType) override;
};

// The page a link that asks for a new window opens into: never shown, it loads nothing and
// gives its first navigation, when a clicked link, to TIeDocHost::OpenLink; then it deletes
// itself.
class TIeNewWindowPage : public QWebEnginePage {
  Q_OBJECT
 public:
  TIeNewWindowPage(QWebEngineProfile* Profile, QObject* Parent);

 protected:
  bool acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) override;

 private:
  bool FDone = false;
};

class TMdvWebView : public QWebEngineView {
  Q_OBJECT
 public:
  using QWebEngineView::QWebEngineView;
};

class TMdvViewerIe : public TMdvViewer {
 public:
  TMdvViewerIe(QWidget* Parent, const std::string& Name);
  ~TMdvViewerIe() override;
  void SetVisible(bool Value) override;
  void SetFontSize(TeZuFontSize Size) override;
  void Show(TMdoItem* Item, IStream* Stream, uint32_t CodePage) override;
  void Cancel() override;
  void Clear() override;
  void CopySelectedToClipboard() override;
  bool AnySelectedText() override;
  void SelectAll() override;

  TMdvWebView* View() const { return FView; }
  TIeProtocolMsg* Handler() const { return FHandler; }
  TIeRequestInterceptor* Interceptor() const { return FInterceptor; }
  // Loads finished since creation (for tests that wait for a page).
  int FLoads = 0;

 private:
  void DocumentComplete(bool Ok);
  QWebEngineProfile* FProfile = nullptr;
  TIeProtocolMsg* FHandler = nullptr;
  TIeRequestInterceptor* FInterceptor = nullptr;
  TMdvWebView* FView = nullptr;
  TIeDocHost* FPage = nullptr;
  uint64_t FGeneration = 0;
  QWidget* FFocusBefore = nullptr;
};

// Registers the web viewer with the reading pane's frame (the viewer rule then picks it while
// "HtmlViewer" is 0). REQUIRES: after the application object exists.
void InitializeMdvWeb();

// The program's start of the web viewer for the process's effective user: registers it and
// sends clicked links to Navigate. The engine cannot set up its sandbox for the superuser (it
// ends the process instead), so for user 0 nothing is registered, the start-up trace says why
// and the internal viewer shows every HTML body. Answers whether the web viewer is registered.
bool MdvStartWebViewer(uid_t EffectiveUser, std::function<void(const std::u16string& Url)> Navigate);
