#pragma once
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QTextBrowser>

#include "Lum/Ui/LumRichTextResources.h"
#include "Mdv/MdvViewer.h"

// The internal HTML view: a text browser that draws the body itself, without scripts or
// plug-ins. Images come from the message's own parts ("cid:" and "vnd.morva.msg:" URLs, or a
// part's content location); a remote image is fetched over the network only while remote
// images are allowed (Mdv/MdvRemoteContent), and inserted when it arrives; one held back is
// reported (FOnHeldBack); nothing a message names is ever read from the local disk (see
// loadResource). Links are ours to open:
// "#top" scrolls to the top, another "#name" to its anchor, and every other link goes to the
// program's URL handling after the unsafe-link question.
class TMdvHtmlControl : public QTextBrowser {
  Q_OBJECT
 public:
  explicit TMdvHtmlControl(QWidget* Parent);
  QVariant loadResource(int Type, const QUrl& Name) override;

  // The item whose parts are served (not owned); nullptr: none.
  TMdoItem* FItem = nullptr;
  std::function<void(int X, int Y)> FOnRightClick;
  // The address of the document's base element; empty without one.
  QString FBase;
  // The remote images asked for since the last clear (each once), and those that arrived.
  QSet<QString> FRequested;
  int FArrived = 0;
  // Whether remote images may load for this document (the viewer sets it before each load).
  bool FAllowRemote = false;
  // Whether a remote image of this document was held back; FOnHeldBack is called at the first.
  bool FHeldBack = false;
  std::function<void()> FOnHeldBack;

  // The full URL of a link or image source: unchanged when empty, a fragment or absolute;
  // else combined with the document's base element when it has one.
  QString GetFullURL(const QString& Url) const;
  // Forgets the pending requests (their answers are dropped).
  void ClearRequests();

 signals:
  // A remote image arrived and was put into the document.
  void ImageArrived(const QString& Url);

 protected:
  void contextMenuEvent(QContextMenuEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void FetchRemote(const QUrl& Url);
  void NoteHeldBack();
  TLumRefusedResources FRefused;
  QNetworkAccessManager* FNetwork = nullptr;
  int FGeneration = 0;
};

class TMdvViewerPBear : public TMdvViewer {
 public:
  TMdvViewerPBear(QWidget* Parent, const std::string& Name);
  void SetVisible(bool Value) override;
  void SetFontSize(TeZuFontSize Size) override;
  void Show(TMdoItem* Item, IStream* Stream, uint32_t CodePage) override;
  void Cancel() override {}
  void Clear() override;
  void CopySelectedToClipboard() override;
  bool AnySelectedText() override;
  void SelectAll() override;

  // Loads the body into the control (the item's parts serve its images) and marks the search
  // text in the rendered text.
  void Load(IStream* Stream, TMdoItem* Item, uint32_t CodePage);
  // Opens a clicked link as the viewer does.
  void HotSpotClick(const QUrl& Url);
  TMdvHtmlControl* Control() const { return FHtmlControl; }
  int HighlightCount() const { return FHighlightCount; }

  TMdoItem* FItem = nullptr;
  TMdvHtmlControl* FHtmlControl = nullptr;
  int FHighlightCount = 0;
};

// The body's HTML as text: a UTF-8 byte-order mark, else the item's code page (the store serves
// bodies in it), else the charset a meta element names, else UTF-8.
QString MdvDecodeHtml(const std::string& Bytes, uint32_t CodePage);
