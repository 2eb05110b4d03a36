#pragma once
#include <QPixmap>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QPoint;

// Draws one picture in a 16 by 16 coordinate square (the painter is scaled to the target size).
using TFormImageGlyph = std::function<void(QPainter& P)>;

// An ordered list of square pictures of one size, with overlay images: overlay N of a list is
// one of its own pictures, drawn over another when asked for. A picture made by a glyph is
// drawn again at any size; one added as a pixmap is smoothly scaled. Main thread only.
class TFormImageList {
 public:
  TFormImageList(std::string Name, int Size) : FName(std::move(Name)), FSize(Size) {}

  const std::string& Name() const { return FName; }
  int Width() const { return FSize; }
  int Height() const { return FSize; }
  int Count() const { return static_cast<int>(FImages.size()); }
  // Changing the size empties the list.
  void SetSize(int Size);
  void Clear();

  // Appends a picture and returns its index.
  int AddGlyph(TFormImageGlyph Glyph);
  int AddPixmap(const QPixmap& Pixmap);
  // Appends picture Index of Source, drawn at this list's size.
  int AddFrom(const TFormImageList& Source, int Index);

  // The picture; an empty pixmap for an index outside the list.
  QPixmap Pixmap(int Index) const;
  // The picture with the overlay's picture drawn over it (0: none).
  QPixmap Pixmap(int Index, int Overlay) const;
  // Draws the picture (and overlay) with its top-left corner at At; a disabled one greyed.
  void Draw(QPainter& P, const QPoint& At, int Index, int Overlay = 0, bool Enabled = true) const;

  // Registers picture ImageIndex as overlay Overlay (1 to 15); false when out of range.
  bool SetOverlayImage(int ImageIndex, int Overlay);
  // The picture registered as the overlay, or -1.
  int OverlayImage(int Overlay) const;

 private:
  struct TImage {
    QPixmap Pixmap;
    TFormImageGlyph Glyph;  // empty for a picture added as a pixmap
  };
  QPixmap Render(const TImage& Image, int Size) const;

  std::string FName;
  int FSize;
  std::vector<TImage> FImages;
  std::map<int, int> FOverlays;
};

// The program's small pictures: the designed lists at 16 by 16 and, built from them when the
// form is first used, one copy of each scaled to the pane font size ("KepPaneFontDef", 8 = as
// designed, else twice the font size in pixels; the limited lists stop at 32). Views and dialogs
// take their pictures from the copies. The pictures are drawn in code; attachment extensions
// take the desktop's MIME icon when an icon theme has one.
//
// Indexes other code relies on: the folder pictures (8 group, 9 to 14 status, 12 to-do, 15
// correspondent, 17 bulk, 18/19 categories, 21 date, 22 message attachments, 23 search, 24
// plain, 25 to 29 Outlook drafts, inbox, outbox, sent, deleted, 31 non-mail, 32 quick-file
// default, 33 spam, 34 Outlook spam, 35 to 37 noted, no category, all items, 38 not in active
// mail, 40/41 do later and do later finished), 1 the hot overlay of the folder and message
// lists, TeActImagesSummary and TeActImagesTray.
class TFormImages {
 public:
  static constexpr int C_FolderImageCount = 42;
  static constexpr int C_SummaryImageCount = 80;
  static constexpr int C_MenuImageCount = 139;
  static constexpr int C_Menu2ImageCount = 7;
  static constexpr int C_TrayImageCount = 9;
  static constexpr int C_SyncImageCount = 4;
  static constexpr int C_TaskImageCount = 4;
  static constexpr int C_OtherImageCount = 5;
  static constexpr int C_QuickStartImageCount = 2;
  static constexpr int C_RichEditImageCount = 19;
  static constexpr int C_RibbonSmallImageCount = 11;
  static constexpr int C_RibbonBackStageImageCount = 9;

  // The one form; the first call builds it at the configured pane font size.
  static TFormImages& Instance();
  static bool Exists();
  static void FreeInstance();
  // Builds the lists and their copies for a pane font size (Instance reads it from the
  // configuration; tests pass their own).
  explicit TFormImages(int PaneFontSize);
  ~TFormImages();

  // Fills ImagesFolderCorrectDPI and the other copies (see the class comment).
  void Initialize();
  // Fills one copy from its designed list. A failure is written to the start-up trace and the
  // copy gets the designed pictures unscaled.
  void ResizeImageListImagesforCorrectDPI(const TFormImageList& imgList,
                                          TFormImageList& imgListCorrectDPI, bool bLimit);

  // The index in ImagesFolderCorrectDPI of the picture of an attachment extension (letter
  // case ignored): the desktop's icon for a file of that extension, else a generic attachment
  // picture; added to the copy the first time an extension is met.
  int AttachmentImageIndex(const std::string& Extension);
  // The attachment picture at a size: the icon theme's, or the drawn generic one.
  static QPixmap AttachmentPicture(const std::string& Extension, int Size);

  int PaneFontSize() const { return FPaneFontSize; }

  TFormImageList ImagesFolder{"ImagesFolder", 16};
  TFormImageList ImagesSummary{"ImagesSummary", 16};
  TFormImageList ImagesMenu{"ImagesMenu", 16};
  TFormImageList ImagesMenu2{"ImagesMenu2", 16};
  TFormImageList ImagesTray{"ImagesTray", 16};
  TFormImageList ImagesSync{"ImagesSync", 16};
  TFormImageList ImagesTask{"ImagesTask", 16};
  TFormImageList ImagesOther{"ImagesOther", 16};
  TFormImageList ImagesQuickStart{"ImagesQuickStart", 16};
  TFormImageList ImagesRichEdit{"ImagesRichEdit", 16};
  TFormImageList ImagesRibbonSmall{"ImagesRibbonSmall", 16};
  TFormImageList ImagesRibbonBackStage{"ImagesRibbonBackStage", 16};

  TFormImageList ImagesFolderCorrectDPI{"ImagesFolderCorrectDPI", 16};
  TFormImageList ImagesSummaryCorrectDPI{"ImagesSummaryCorrectDPI", 16};
  TFormImageList ImagesMenuCorrectDPI{"ImagesMenuCorrectDPI", 16};
  TFormImageList ImagesMenu2CorrectDPI{"ImagesMenu2CorrectDPI", 16};
  TFormImageList ImagesTrayCorrectDPI{"ImagesTrayCorrectDPI", 16};
  TFormImageList ImagesSyncCorrectDPI{"ImagesSyncCorrectDPI", 16};
  TFormImageList ImagesTaskCorrectDPI{"ImagesTaskCorrectDPI", 16};
  TFormImageList ImagesOtherCorrectDPI{"ImagesOtherCorrectDPI", 16};
  TFormImageList ImagesQuickStartCorrectDPI{"ImagesQuickStartCorrectDPI", 16};
  TFormImageList ImagesRichEditCorrectDPI{"ImagesRichEditCorrectDPI", 16};
  TFormImageList ImagesRibbonSmallCorrectDPI{"ImagesRibbonSmallCorrectDPI", 16};
  TFormImageList ImagesRibbonBackStageCorrectDPI{"ImagesRibbonBackStageCorrectDPI", 16};

  // Attachment extension (lower case) -> its picture in ImagesFolderCorrectDPI.
  std::unordered_map<std::string, int> FImageListXref;

 private:
  void FormCreate();
  int FPaneFontSize;
  std::mutex FXrefLock;
};

// Registers the attachment pictures with the client folders; FinalizeFormImages removes them
// and frees the form.
void InitializeFormImages();
void FinalizeFormImages();
