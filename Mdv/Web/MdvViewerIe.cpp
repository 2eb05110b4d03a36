#include "Mdv/Web/MdvViewerIe.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "Lum/LumUrl.h"
#include "Mdo/MdoItem.h"
#include "Mdv/FramePreview.h"
#include "Mdv/MdvConfig.h"
#include "Mdv/MdvRemoteContent.h"
#include "ZuW/MdvHtmlBound.h"
#include "Mdv/MdvViewerPBear.h"
#include "Mdv/Web/IeContext.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuW/MdoTextToUnicode.h"

namespace {

constexpr const char* C_MsgScheme = "vnd.morva.msg";
constexpr const char* C_CidScheme = "cid";
constexpr const char* C_BodyUrl = "vnd.morva.msg:";

std::function<void(const std::u16string&)> GNavigateUrl;

// Hands the bytes to the job; the buffer lives as long as the job.
void Reply(QWebEngineUrlRequestJob* Job, const QByteArray& MimeType, const std::string& Bytes) {
  auto* Buffer = new QBuffer;
  Buffer->setData(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  Buffer->open(QIODevice::ReadOnly);
  QObject::connect(Job, &QObject::destroyed, Buffer, &QObject::deleteLater);
  Job->reply(MimeType, Buffer);
}

}  // namespace

void MdvRegisterWebSchemes() {
  for (const char* Name : {C_MsgScheme, C_CidScheme}) {
    QWebEngineUrlScheme Scheme(Name);
    Scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Not a local scheme: the page's remote loads are then the interceptor's to allow or
    // refuse (a local page may reach no remote URL at all).
    Scheme.setFlags({});
    QWebEngineUrlScheme::registerScheme(Scheme);
  }
}

// ---- scheme handler -------------------------------------------------------------------------

void TIeProtocolMsg::requestStarted(QWebEngineUrlRequestJob* Job) {
  TIeContext& Context = TIeContext::Instance();
  const uint64_t Generation = Context.Generation();
  const std::string Url = Job->requestUrl().toString().toStdString();
  std::string Bytes;
  // Exactly the body's URL is the body; anything else of the scheme, and every "cid:" URL, is
  // a part looked up by the whole URL.
  if (Url == C_BodyUrl) {
    ++FBodyRequests;
    Context.Body(Generation, Bytes);
    Reply(Job, "text/html; charset=utf-8", Bytes);
    return;
  }
  ++FPartRequests;
  std::string MimeType = "application/octet-stream";
  Context.Part(Generation, Url, Bytes, MimeType);
  Reply(Job, QByteArray::fromStdString(MimeType), Bytes);
}

// ---- interceptor ----------------------------------------------------------------------------

TeMdvResourceKind MdvWebResourceKind(QWebEngineUrlRequestInfo::ResourceType Type) {
  // Only what the engine loads as a picture; a favicon is none (the page asks for no icons),
  // and a prefetch or preload of anything is no image shown in the body.
  return Type == QWebEngineUrlRequestInfo::ResourceTypeImage ? mdvResourceImage : mdvResourceOther;
}

void TIeRequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo& Info) {
  switch (MdvRemoteLoad(Info.requestUrl(), MdvWebResourceKind(Info.resourceType()), FAllowRemote.load())) {
    case mdvLoadLocal:
    case mdvLoadRemote: return;
    case mdvLoadHeldBack:
      ++FHeldBack;
      emit RemoteHeldBack();
      break;
    case mdvLoadRefused: break;
  }
  ++FBlocked;
  Info.block(true);
}

// ---- document host --------------------------------------------------------------------------

TIeDocHost::TIeDocHost(QWebEngineProfile* Profile, QObject* Parent) : QWebEnginePage(Profile, Parent) {
  QWebEngineSettings* S = settings();
  S->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  S->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  S->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  S->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  S->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  S->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
  S->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
}

void TIeDocHost::SetNavigateUrl(std::function<void(const std::u16string& Url)> Handler) {
  GNavigateUrl = std::move(Handler);
}

void TIeDocHost::OpenLink(const QUrl& Url) {
  if (!MdvConfirmLink(Url.toString())) return;
  const std::u16string Wide = Url.toString().toStdU16String();
  if (GNavigateUrl) {
    GNavigateUrl(Wide);
  } else {
    MdvNavigate(Url.toString());
  }
}

QWebEnginePage* TIeDocHost::createWindow(WebWindowType) {
  // A link that opens a new window (target="_blank") comes to a page that is
  // never shown and hands it on.
  return new TIeNewWindowPage(profile(), this);
}

bool TIeDocHost::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
  // The body itself, a blank page and the message's own anchors load in the pane.
  if (Url.toString() == C_BodyUrl || Url.toString() == "about:blank") return Type != NavigationTypeLinkClicked;
  if (Url.scheme() == C_MsgScheme && Url.adjusted(QUrl::RemoveFragment).toString() == C_BodyUrl) return true;
  if (Type != NavigationTypeLinkClicked || !IsMainFrame) return false;
  // Every other link leaves the pane where it is and goes to the program's URL handling.
  OpenLink(Url);
  return false;
}

// ---- new-window page ------------------------------------------------------------------------

TIeNewWindowPage::TIeNewWindowPage(QWebEngineProfile* Profile, QObject* Parent) : QWebEnginePage(Profile, Parent) {
  settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
}

bool TIeNewWindowPage::acceptNavigationRequest(const QUrl& Url, NavigationType Type, bool IsMainFrame) {
  // The first navigation is what the new window was opened for; the page is done with then.
  if (FDone) return false;
  FDone = true;
  deleteLater();
  if (Type == NavigationTypeLinkClicked && IsMainFrame) TIeDocHost::OpenLink(Url);
  return false;
}

// ---- viewer ---------------------------------------------------------------------------------

TMdvViewerIe::TMdvViewerIe(QWidget* Parent, const std::string& Name) {
  FName = Name;
  // A private profile of its own: nothing kept on disk, the schemes and the interceptor ours.
  FProfile = new QWebEngineProfile(Parent);
  FProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  FProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  FHandler = new TIeProtocolMsg(FProfile);
  FProfile->installUrlSchemeHandler(C_MsgScheme, FHandler);
  FProfile->installUrlSchemeHandler(C_CidScheme, FHandler);
  FInterceptor = new TIeRequestInterceptor(FProfile);
  FProfile->setUrlRequestInterceptor(FInterceptor);
  FView = new TMdvWebView(Parent);
  FView->setObjectName("IEMessageView");
  FPage = new TIeDocHost(FProfile, FView);
  FView->setPage(FPage);
  FView->hide();
  // The engine's own menu never shows: a right click in the page asks for the item menu.
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(FView, &QWidget::customContextMenuRequested, FView,
                   [this](const QPoint& P) { DoOnRightClick(P.x(), P.y()); });
  QObject::connect(FPage, &QWebEnginePage::loadFinished, FView, [this](bool Ok) { DocumentComplete(Ok); });
  // A held-back image is said as soon as it is seen (a picture further down may be asked for
  // after the load). Queued: a report of a page before the last Show finds the count reset.
  QObject::connect(
      FInterceptor, &TIeRequestInterceptor::RemoteHeldBack, FView,
      [this] {
        if (FInterceptor->FHeldBack.load() > 0) ReportRemoteHeldBack();
      },
      Qt::QueuedConnection);
  QObject::connect(FPage, &QWebEnginePage::linkHovered, FView, [](const QString& Url) {
    // The message's own parts are no address to show.
    if (!Url.startsWith(QString(C_MsgScheme) + ":")) MdvDisplayStatus(Url);
  });
  FTabControl = FView;
  SetFontSize(static_cast<TeZuFontSize>(MdvConfigInteger(&TZuConfiguration::HtmlDefFont, zuFontSizeAverage)));
}

TMdvViewerIe::~TMdvViewerIe() {
  TIeContext::Instance().Clear();
  // The page goes before its profile.
  delete FView;
  delete FProfile;
}

void TMdvViewerIe::SetVisible(bool Value) {
  FVisible = Value;
  FView->setVisible(Value);
}

void TMdvViewerIe::SetFontSize(TeZuFontSize Size) {
  static const double Factors[] = {0.75, 0.875, 1.0, 1.25, 1.5};
  FView->setZoomFactor(Size <= zuFontSizeLargest ? Factors[Size] : 1.0);
}

void TMdvViewerIe::Show(TMdoItem* Item, IStream* Stream, uint32_t CodePage) {
  FFocusBefore = QApplication::focusWidget();
  FInterceptor->FAllowRemote = RemoteImagesAllowed();
  FInterceptor->FHeldBack = 0;
  FRemoteHeldBack = false;
  FPage->settings()->setAttribute(QWebEngineSettings::AutoLoadImages, true);
  std::string Body;
  if (Stream) TMdoTextToUnicode::ReadStream(Stream, Body);
  // The page is served as UTF-8 (the engine would read bytes without a charset as
  // windows-1252), decoded as the internal viewer decodes it: in the item's code page, in which
  // the store serves the body whatever charset a meta element names.
  Body = MdvDecodeHtml(Body, Item && Item->FCodePage ? Item->FCodePage : CodePage).toStdString();
  // The renderer grows with the body (a 50 MB body passed a gigabyte): past the web viewer's
  // size the page is the body's first part with a notice after it (MdvHtmlBound.h).
  TrMdvHtmlShown Shown = MdvBoundHtml(Body, MdvWebHtmlLimits);
  if (!Shown.Content.empty() && !Shown.IsText) Body = std::move(Shown.Content);
  FGeneration = TIeContext::Instance().Assign(Item, std::move(Body));
  FView->load(QUrl(C_BodyUrl));
}

void TMdvViewerIe::DocumentComplete(bool) {
  ++FLoads;
  if (FInterceptor->FHeldBack.load() > 0) ReportRemoteHeldBack();
  if (!FSearchText.empty()) FPage->findText(QString::fromStdString(FSearchText));
  TIeContext::Instance().WithItem(FGeneration, [this](TMdoItem* Item) { FixupAttachmentDisplay(Item); });
  if (!FSearchText.empty() && FFocusBefore) FFocusBefore->setFocus();
}

void TMdvViewerIe::Cancel() {
  FPage->triggerAction(QWebEnginePage::Stop);
  TIeContext::Instance().Clear();
}

void TMdvViewerIe::Clear() {
  FView->setUrl(QUrl("about:blank"));
  TIeContext::Instance().Clear();
}

void TMdvViewerIe::CopySelectedToClipboard() {
  try {
    FPage->triggerAction(QWebEnginePage::Copy);
  } catch (...) {
    TraceStartup("TMdvViewerIe.CopySelectedToClipboard EXCEPT");
  }
}

bool TMdvViewerIe::AnySelectedText() { return FPage->hasSelection(); }

void TMdvViewerIe::SelectAll() { FPage->triggerAction(QWebEnginePage::SelectAll); }

void InitializeMdvWeb() {
  TFramePreview::SetWebViewerFactory(
      [](QWidget* Parent, const std::string& Name) { return std::make_unique<TMdvViewerIe>(Parent, Name); });
}

bool MdvStartWebViewer(uid_t EffectiveUser, std::function<void(const std::u16string& Url)> Navigate) {
  if (EffectiveUser == 0) {
    TraceStartup("Running as root: HTML bodies are shown by the internal viewer");
    return false;
  }
  InitializeMdvWeb();
  TIeDocHost::SetNavigateUrl(std::move(Navigate));
  return true;
}
