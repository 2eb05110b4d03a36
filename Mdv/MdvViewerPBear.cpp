#include "Mdv/MdvViewerPBear.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStringConverter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "Mdo/MdoAttachment.h"
#include "Mdo/MdoItem.h"
#include "Mdv/MdvConfig.h"
#include "Mdv/MdvRemoteContent.h"
#include "ZuW/MdvHtmlBound.h"
#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuW/MdoTextToUnicode.h"

namespace {

std::string ReadStream(IStream* Stream) {
  std::string Bytes;
  TMdoTextToUnicode::ReadStream(Stream, Bytes);
  return Bytes;
}

// The bytes a data: URL carries in the message itself ("data:[type][;base64],bytes");
// false when it has no comma.
bool DataUrlBytes(const QUrl& Url, QByteArray& Bytes) {
  const QByteArray Text = QByteArray::fromPercentEncoding(Url.toEncoded(QUrl::RemoveScheme));
  const qsizetype Comma = Text.indexOf(',');
  if (Comma < 0) return false;
  Bytes = Text.mid(Comma + 1);
  if (Text.left(Comma).trimmed().toLower().endsWith(";base64")) Bytes = QByteArray::fromBase64(Bytes);
  return true;
}

}  // namespace

QString MdvDecodeHtml(const std::string& Bytes, uint32_t CodePage) {
  const QByteArray Data = QByteArray::fromRawData(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  const bool Bom = Bytes.size() >= 3 && static_cast<uint8_t>(Bytes[0]) == 0xEF &&
                   static_cast<uint8_t>(Bytes[1]) == 0xBB && static_cast<uint8_t>(Bytes[2]) == 0xBF;
  if (Bom) return QString::fromUtf8(Data.mid(3));
  // The store serves 8-bit bodies in the item's code page (UTF-8 whatever the file's charset
  // was), so a meta element naming the file's charset must not decide.
  if (CodePage == 65001) return QString::fromUtf8(Data);
  if (CodePage) {
    std::u16string Text;
    if (TMdoTextToUnicode::ConvertCodePage(Bytes, CodePage, Text) == 0)
      return QString::fromUtf16(Text.data(), static_cast<qsizetype>(Text.size()));
  }
  // No code page: the markup's own charset.
  static const QRegularExpression Charset(R"(<meta[^>]*charset\s*=\s*["']?\s*([A-Za-z0-9_:.\-]+))",
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch M = Charset.match(QString::fromLatin1(Data.left(4096)));
  if (M.hasMatch()) {
    const QByteArray Name = M.captured(1).toLatin1();
    if (auto E = QStringConverter::encodingForName(Name.constData())) {
      QStringDecoder D(*E);
      return D.decode(Data);
    }
  }
  return QString::fromUtf8(Data);
}

// ---- control --------------------------------------------------------------------------------

TMdvHtmlControl::TMdvHtmlControl(QWidget* Parent) : QTextBrowser(Parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::ClickFocus);
  // Lines break between words only, as in a browser. With the text edit's default (break
  // anywhere when a word does not fit) a table column's smallest width is one letter, so a
  // label column beside a 100% column showed one letter per line; now no column is narrower
  // than its longest word, and what cannot fit scrolls sideways.
  setWordWrapMode(QTextOption::WordWrap);
  document()->setUndoRedoEnabled(false);
}

QString TMdvHtmlControl::GetFullURL(const QString& Url) const {
  if (Url.isEmpty() || Url.startsWith('#')) return Url;
  static const QRegularExpression Scheme(R"(^[A-Za-z][A-Za-z0-9+.\-]*:)");
  if (Scheme.match(Url).hasMatch()) return Url;
  if (FBase.isEmpty() || FBase == "/") return Url;
  return QUrl(FBase).resolved(QUrl(Url)).toString();
}

// Every answer here is a value, never an invalid QVariant, on which the document would load
// the address itself from the disk: what the message does not supply is refused the shared
// way (TLumRefusedResources says why and how).
QVariant TMdvHtmlControl::loadResource(int Type, const QUrl& Name) {
  const bool Image = Type == QTextDocument::ImageResource;
  const auto NoPicture = [&](const QVariant& Value) { return FRefused.NoPicture(document(), Name, Value); };
  const auto Refused = [&]() { return FRefused.Refuse(document(), Type, Name); };
  if (!Image && Type != QTextDocument::StyleSheetResource) return Refused();
  const QString Full = GetFullURL(Name.toString());
  // The message's own parts.
  if (FItem) {
    try {
      TMdoAttachment* A = FItem->GetAttachments().FindByUrl(Full.toStdString());
      if (A) {
        if (auto Stream = A->OpenAttachedStream()) {
          const std::string Bytes = ReadStream(Stream.get());
          A->ReleaseMapiInterfaces();
          if (Image) {
            QImage Picture;
            if (Picture.loadFromData(reinterpret_cast<const uchar*>(Bytes.data()), static_cast<int>(Bytes.size())))
              return Picture;
            return Refused();
          }
          return NoPicture(QByteArray(Bytes.data(), static_cast<qsizetype>(Bytes.size())));
        }
      }
    } catch (...) {
      // A part that cannot be read draws as a missing image.
    }
  }
  const QUrl Url(Full);
  const QString S = Url.scheme().toLower();
  // A data: URL carries its bytes in the message itself.
  QByteArray Data;
  if (S == "data" && DataUrlBytes(Url, Data)) {
    if (!Image) return NoPicture(Data);
    QImage Picture;
    if (Picture.loadFromData(Data)) return Picture;
    return Refused();
  }
  // A remote image loads only while allowed, and one held back is said (the pane's bar).
  if (Image) switch (MdvRemoteLoad(Url, mdvResourceImage, FAllowRemote)) {
      case mdvLoadRemote: FetchRemote(Url); break;
      case mdvLoadHeldBack: NoteHeldBack(); break;
      default: break;
    }
  return Refused();
}

void TMdvHtmlControl::FetchRemote(const QUrl& Url) {
  const QString Key = Url.toString();
  if (FRequested.contains(Key)) return;
  FRequested.insert(Key);
  if (!FNetwork) FNetwork = new QNetworkAccessManager(this);
  QNetworkRequest Request(Url);
  Request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* Reply = FNetwork->get(Request);
  const int Generation = FGeneration;
  connect(Reply, &QNetworkReply::finished, this, [this, Reply, Key, Generation] {
    Reply->deleteLater();
    // An answer for a document that is gone is dropped.
    if (Generation != FGeneration || Reply->error() != QNetworkReply::NoError) return;
    QImage Image;
    if (!Image.loadFromData(Reply->readAll())) return;
    document()->addResource(QTextDocument::ImageResource, QUrl(Key), Image);
    // The image takes its place at the next layout.
    document()->markContentsDirty(0, document()->characterCount());
    ++FArrived;
    emit ImageArrived(Key);
  });
}

void TMdvHtmlControl::NoteHeldBack() {
  if (FHeldBack) return;
  FHeldBack = true;
  if (FOnHeldBack) FOnHeldBack();
}

void TMdvHtmlControl::ClearRequests() {
  ++FGeneration;
  FRequested.clear();
  FHeldBack = false;
}

void TMdvHtmlControl::contextMenuEvent(QContextMenuEvent* Event) {
  if (FOnRightClick) FOnRightClick(Event->pos().x(), Event->pos().y());
  Event->accept();
}

void TMdvHtmlControl::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Space) {
    Event->accept();
    return;
  }
  QTextBrowser::keyPressEvent(Event);
}

// ---- viewer ---------------------------------------------------------------------------------

TMdvViewerPBear::TMdvViewerPBear(QWidget* Parent, const std::string& Name) {
  FName = Name;
  FHtmlControl = new TMdvHtmlControl(Parent);
  FHtmlControl->setObjectName("MdvViewerPBear");
  FHtmlControl->hide();
  FHtmlControl->FOnRightClick = [this](int X, int Y) { DoOnRightClick(X, Y); };
  FHtmlControl->FOnHeldBack = [this] { ReportRemoteHeldBack(); };
  QObject::connect(FHtmlControl, &QTextBrowser::anchorClicked, FHtmlControl,
                   [this](const QUrl& Url) { HotSpotClick(Url); });
  QObject::connect(FHtmlControl, qOverload<const QUrl&>(&QTextBrowser::highlighted), FHtmlControl,
                   [this](const QUrl& Url) {
                     if (!Url.isEmpty()) MdvDisplayStatus(FHtmlControl->GetFullURL(Url.toString()));
                   });
  FTabControl = FHtmlControl;
  SetFontSize(static_cast<TeZuFontSize>(MdvConfigInteger(&TZuConfiguration::HtmlDefFont, zuFontSizeAverage)));
}

void TMdvViewerPBear::SetVisible(bool Value) {
  FVisible = Value;
  FHtmlControl->setVisible(Value);
  if (Value) FHtmlControl->update();
}

void TMdvViewerPBear::SetFontSize(TeZuFontSize Size) {
  int Points = 12;
  switch (Size) {
    case zuFontSizeSmallest: Points = 8; break;
    case zuFontSizeSmall: Points = 10; break;
    case zuFontSizeLarge: Points = 14; break;
    case zuFontSizeLargest: Points = 18; break;
    default: Points = 12; break;
  }
  QFont F = FHtmlControl->document()->defaultFont();
  F.setPointSize(Points);
  FHtmlControl->document()->setDefaultFont(F);
}

void TMdvViewerPBear::Show(TMdoItem* Item, IStream* Stream, uint32_t CodePage) {
  Load(Stream, Item, CodePage);
  FHtmlControl->setVisible(true);
  FHtmlControl->update();
  FixupAttachmentDisplay(Item);
}

void TMdvViewerPBear::Load(IStream* Stream, TMdoItem* Item, uint32_t CodePage) {
  FItem = Item;
  FHighlightCount = 0;
  FHtmlControl->ClearRequests();
  FRemoteHeldBack = false;
  // Read once per body: the images of one document all follow the same answer.
  FHtmlControl->FAllowRemote = RemoteImagesAllowed();
  FHtmlControl->FItem = Item;
  if (!Stream) return;
  const QString Html = MdvDecodeHtml(ReadStream(Stream), Item && Item->FCodePage ? Item->FCodePage : CodePage);
  QTextDocument* Doc = FHtmlControl->document();
  // The text document lays the body out in the window's thread: a body past 2 MB is cut, one
  // nested too deeply or too costly to lay out is shown as its text (MdvHtmlBound.h).
  const QByteArray Utf8 = Html.toUtf8();
  const TrMdvHtmlShown Shown =
      MdvBoundHtml(std::string_view(Utf8.constData(), static_cast<size_t>(Utf8.size())), MdvInternalHtmlLimits);
  // The text browser does not read a base element: links and images resolve against it here.
  static const QRegularExpression BaseElement(R"(<base\s[^>]*href\s*=\s*["']?([^"'\s>]+))",
                                              QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch M = BaseElement.match(Html.left(65536));
  FHtmlControl->FBase = M.hasMatch() && !Shown.IsText ? M.captured(1) : QString();
  if (Shown.IsText) {
    FHtmlControl->setPlainText(QString::fromUtf8(Shown.Content.data(), static_cast<qsizetype>(Shown.Content.size())));
    // The notice on a line of its own above the text.
    QTextCursor Top(Doc);
    QTextCharFormat Notice;
    Notice.setFontItalic(true);
    Top.insertText(QString::fromStdString(Shown.Notice), Notice);
    Top.insertBlock(QTextBlockFormat(), QTextCharFormat());
  } else if (!Shown.Content.empty()) {
    FHtmlControl->setHtml(QString::fromUtf8(Shown.Content.data(), static_cast<qsizetype>(Shown.Content.size())));
  } else {
    FHtmlControl->setHtml(Html);
  }
  // The body's images are asked for now, so the parts it shows are known before the
  // attachment button is decided (and remote images start on their way).
  for (QTextBlock B = Doc->begin(); B.isValid(); B = B.next())
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextCharFormat F = It.fragment().charFormat();
      if (F.isImageFormat()) Doc->resource(QTextDocument::ImageResource, QUrl(F.toImageFormat().name()));
    }
  if (!FSearchText.empty()) {
    try {
      FHighlightCount = MdvHighlightDocument(Doc, QString::fromStdString(FSearchText));
    } catch (...) {
    }
  }
  FHtmlControl->verticalScrollBar()->setValue(0);
}

void TMdvViewerPBear::HotSpotClick(const QUrl& Url) {
  const QString Text = Url.toString();
  if (Text.startsWith('#')) {
    const QString Anchor = Text.mid(1);
    if (Anchor.compare("top", Qt::CaseInsensitive) == 0) FHtmlControl->verticalScrollBar()->setValue(0);
    else FHtmlControl->scrollToAnchor(Anchor);
    return;
  }
  const QString Full = FHtmlControl->GetFullURL(Text);
  if (MdvConfirmLink(Full)) MdvNavigate(Full);
}

void TMdvViewerPBear::Clear() {
  FHtmlControl->ClearRequests();
  FRemoteHeldBack = false;
  FHtmlControl->FBase.clear();
  FHtmlControl->clear();
  FHtmlControl->FItem = nullptr;
}

void TMdvViewerPBear::CopySelectedToClipboard() {
  try {
    FHtmlControl->copy();
  } catch (...) {
    TraceStartup("TMdvViewerPBear.CopySelectedToClipboard EXCEPT");
  }
}

bool TMdvViewerPBear::AnySelectedText() { return FHtmlControl->textCursor().hasSelection(); }

void TMdvViewerPBear::SelectAll() { FHtmlControl->selectAll(); }
