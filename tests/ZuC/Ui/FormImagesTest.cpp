/*
 * Checks the picture lists that TFormImages holds in pairs, one at the designed 16 pixels and one
 * copy scaled for the pane's font size. The scaling, overlay and sheet tests each build their own
 * TFormImages and call Initialize before reading a list. The attachment test works on the shared
 * instance instead, because folders look up their picture index there, and it has to finalize that
 * instance at the end. Pixel comparisons go through Argb, and the last test writes sheets for a
 * person to look at.
 */
#include "ZuC/Ui/FormImages.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <string>
#include <vector>

#include "ZuC/CltFolder.h"
#include "ZuC/CltFolderImages.h"
#include "tests/Lum/Ui/LumUiTestEnv.h"

namespace {

// Both pointers refer to members of the TFormImages given to Lists, so an entry must not outlive
// that object. Limited selects which expected width of a Case applies to the copy.
struct TListCheck {
  const TFormImageList* Designed;
  const TFormImageList* Copy;
  int Count;
  bool Limited;
};

// The numbers are the exact picture counts, checked for the designed list and its copy alike, so
// adding a picture to a list means changing its number here.
std::vector<TListCheck> Lists(const TFormImages& F) {
  return {
      {&F.ImagesFolder, &F.ImagesFolderCorrectDPI, 42, false},
      {&F.ImagesSummary, &F.ImagesSummaryCorrectDPI, 80, false},
      {&F.ImagesMenu, &F.ImagesMenuCorrectDPI, 139, true},
      {&F.ImagesMenu2, &F.ImagesMenu2CorrectDPI, 7, false},
      {&F.ImagesTray, &F.ImagesTrayCorrectDPI, 9, true},
      {&F.ImagesSync, &F.ImagesSyncCorrectDPI, 4, true},
      {&F.ImagesTask, &F.ImagesTaskCorrectDPI, 4, true},
      {&F.ImagesOther, &F.ImagesOtherCorrectDPI, 5, true},
      {&F.ImagesQuickStart, &F.ImagesQuickStartCorrectDPI, 2, true},
      {&F.ImagesRichEdit, &F.ImagesRichEditCorrectDPI, 19, true},
      {&F.ImagesRibbonSmall, &F.ImagesRibbonSmallCorrectDPI, 11, true},
      {&F.ImagesRibbonBackStage, &F.ImagesRibbonBackStageCorrectDPI, 9, true},
  };
}

// QImage compares unequal when the formats differ, so both sides of a comparison are brought to
// one format first.
QImage Argb(const QPixmap& Pixmap) {
  return Pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

TEST(FormImages, CopiesFollowThePaneFontSize) {
  struct Case {
    int FontSize;
    int Unlimited;  // folder, message list, second menu list
    int Limited;    // the others
    const char* Why;
  };
  // The width grows as 16 * FontSize / 8 and stops at 32: size 10 gives 20, size 16 gives 32, and
  // size 20 would give 40 but stays at 32. Size 0 offers no factor and keeps 16. Both width
  // columns agree in each of these rows.
  const Case Cases[] = {
      {8, 16, 16, "the designed size: copied as they are"},
      {10, 20, 20, "twice the font size"},
      {12, 24, 24, "twice the font size"},
      {16, 32, 32, "factor 2 is still within the limit"},
      {20, 32, 32, "beyond the largest size offered: drawn as at the largest"},
      {100, 32, 32, "far beyond (a setting edited by hand): drawn as at the largest"},
      {0, 16, 16, "no size to draw at: copied unscaled"},
  };
  for (const Case& C : Cases) {
    TFormImages Images(C.FontSize);
    Images.Initialize();
    for (const TListCheck& L : Lists(Images)) {
      const std::string Why = std::string(C.Why) + ": " + L.Copy->Name();
      EXPECT_EQ(L.Designed->Count(), L.Count) << Why;
      EXPECT_EQ(L.Designed->Width(), 16) << Why;
      // This check is fatal because the loops below index the copy up to L.Count.
      ASSERT_EQ(L.Copy->Count(), L.Count) << Why;
      const int Expected = L.Limited ? C.Limited : C.Unlimited;
      EXPECT_EQ(L.Copy->Width(), Expected) << Why;
      for (int I = 0; I < L.Count; ++I)
        ASSERT_EQ(L.Copy->Pixmap(I).size(), QSize(Expected, Expected)) << Why << " #" << I;
      // Only at size 8 is the factor 1, so only there can the copies be compared with the designed
      // pictures pixel by pixel.
      if (C.FontSize == 8) {
        for (int I = 0; I < L.Count; ++I)
          EXPECT_EQ(Argb(L.Copy->Pixmap(I)), Argb(L.Designed->Pixmap(I))) << Why << " #" << I;
      }
    }
  }
}

TEST(FormImages, HotOverlaySurvivesScaling) {
  for (int FontSize : {8, 10, 20}) {
    TFormImages Images(FontSize);
    Images.Initialize();
    for (const TFormImageList* List : {&Images.ImagesFolderCorrectDPI,
                                       &Images.ImagesSummaryCorrectDPI}) {
      const std::string Why = List->Name() + " at " + std::to_string(FontSize);
      // Overlay number 1 must map to picture 1 in both lists, since the test reads that picture
      // directly as the overlay's pixels.
      ASSERT_EQ(List->OverlayImage(1), 1) << Why;
      const int Base = List == &Images.ImagesFolderCorrectDPI ? 24 : 9;  // folder, unread
      const QImage Plain = Argb(List->Pixmap(Base));
      const QImage Over = Argb(List->Pixmap(1));
      const QImage Both = Argb(List->Pixmap(Base, 1));
      ASSERT_EQ(Both.size(), Plain.size()) << Why;
      int Covered = 0, Changed = 0;
      for (int Y = 0; Y < Both.height(); ++Y)
        for (int X = 0; X < Both.width(); ++X) {
          const QRgb O = Over.pixel(X, Y);
          // Where the overlay is opaque its own pixel must win, and where it is fully transparent
          // the base must stay untouched. Half-transparent pixels, which scaling can produce at
          // the edges, are blends of both and are left unchecked.
          if (qAlpha(O) == 255) {
            ++Covered;
            EXPECT_EQ(Both.pixel(X, Y), O) << Why << " at " << X << "," << Y;
            // Counts opaque overlay pixels that differ from the base; without it, an overlay that
            // looks just like the picture below it would pass.
            Changed += Plain.pixel(X, Y) != O;
          } else if (qAlpha(O) == 0) {
            EXPECT_EQ(Both.pixel(X, Y), Plain.pixel(X, Y)) << Why << " at " << X << "," << Y;
          }
        }
      EXPECT_GT(Covered, 0) << Why;
      EXPECT_GT(Changed, 0) << Why << ": the overlay must show on the picture";
      EXPECT_EQ(Argb(List->Pixmap(Base, 0)), Plain) << Why << ": overlay 0 draws nothing";
    }
  }
}

// An attachment folder of an extension, as the folder cache makes it.
std::unique_ptr<TCltFolder> AttachFolder(const char16_t* Extension) {
  std::unique_ptr<TTxnDataFolder> Data = TCltFolder::Factory(zuAttachFolder);
  auto* Folder = dynamic_cast<TCltFolder*>(Data.get());
  // Data still owns the object on this path and deletes it. It gives up ownership only once the
  // cast has succeeded, and the returned pointer then takes over.
  if (!Folder) return nullptr;
  (void)Data.release();
  Folder->FolderType = zuAttachFolder;
  Folder->AttachExtension = Extension;
  return std::unique_ptr<TCltFolder>(Folder);
}

TEST(FormImages, AttachmentPicturesAreAddedOncePerExtension) {
  InitializeFormImages();
  TFormImages& Images = TFormImages::Instance();
  // The count is taken before any lookup because the new indexes follow from it: with 42 pictures,
  // pdf gets 42, the unknown type 43, and the list ends at 44. The upper-case PDF adds nothing.
  const int Before = Images.ImagesFolderCorrectDPI.Count();
  auto PdfFolder = AttachFolder(u"pdf");
  ASSERT_NE(PdfFolder, nullptr);
  const int Pdf = PdfFolder->GetImageIndex();
  EXPECT_EQ(Pdf, Before) << "appended after the designed pictures";
  EXPECT_EQ(AttachFolder(u"PDF")->GetImageIndex(), Pdf) << "letter case ignored";
  const int Unknown = AttachFolder(u"zzq-no-such-type")->GetImageIndex();
  EXPECT_EQ(Unknown, Before + 1);
  EXPECT_EQ(Images.ImagesFolderCorrectDPI.Count(), Before + 2);
  EXPECT_EQ(Images.FImageListXref.size(), 2u);
  for (int Index : {Pdf, Unknown}) {
    const QPixmap Picture = Images.ImagesFolderCorrectDPI.Pixmap(Index);
    EXPECT_EQ(Picture.width(), Images.ImagesFolderCorrectDPI.Width());
    EXPECT_FALSE(Argb(Picture).isNull());
  }
  // Without an icon theme the generic picture still shows something.
  const QImage Generic = Argb(TFormImages::AttachmentPicture("zzq-no-such-type", 16));
  int Drawn = 0;
  for (int Y = 0; Y < Generic.height(); ++Y)
    for (int X = 0; X < Generic.width(); ++X) Drawn += qAlpha(Generic.pixel(X, Y)) > 0;
  // A 16 by 16 picture has 256 pixels; more than 40 that are not fully transparent rule out an
  // empty or nearly empty one.
  EXPECT_GT(Drawn, 40);
  FinalizeFormImages();
  // Runs after the shared pictures are gone, so the folder has to fall back to a fixed index
  // instead of adding a picture.
  EXPECT_EQ(int(AttachFolder(u"pdf")->GetImageIndex()), cltImageAttachMessage)
      << "without the pictures the generic one";
  EXPECT_FALSE(TFormImages::Exists());
}

// A sheet of every folder picture, at the designed size and at 40 pixels, each labelled with
// its index, and one of the other lists at the designed size: to be looked at.
TEST(FormImages, WritesPictureSheets) {
  // Font size 20 gives copies 32 pixels wide, as the size table above expects, so they take the
  // single-picture branch of the sheet.
  TFormImages Images(20);
  Images.Initialize();
  const auto Sheet = [](const std::vector<const TFormImageList*>& Lists, int Columns) {
    const int Cell = 64;
    int Rows = 0;
    // Rounds up so that a partly filled last row counts: 42 pictures in 8 columns take (42 + 7) /
    // 8 = 6 rows. The same sum advances Row below, so each list starts on a new row.
    for (const TFormImageList* L : Lists) Rows += (L->Count() + Columns - 1) / Columns;
    QImage Out(Columns * Cell, Rows * (Cell + 4), QImage::Format_ARGB32);
    Out.fill(Qt::white);
    QPainter P(&Out);
    QFont Font = P.font();
    Font.setPixelSize(10);
    P.setFont(Font);
    int Row = 0;
    for (const TFormImageList* L : Lists) {
      for (int I = 0; I < L->Count(); ++I) {
        const int X = (I % Columns) * Cell;
        const int Y = (Row + I / Columns) * (Cell + 4);
        P.setPen(QColor(200, 200, 200));
        P.drawRect(X, Y, Cell - 1, Cell + 3);
        P.setPen(Qt::black);
        P.drawText(QRect(X + 2, Y + 1, Cell - 4, 12), Qt::AlignLeft, QString::number(I));
        // A cell is 64 wide and 68 high, so two 16-pixel pictures fit below the index, at offsets
        // 16 and 42. Larger ones are drawn once and centred: a 32-pixel picture starts at (64 -
        // 32) / 2 = 16.
        if (L->Width() <= 16) {  // enabled, and greyed as a disabled command shows it
          L->Draw(P, QPoint(X + 24, Y + 16), I);
          L->Draw(P, QPoint(X + 24, Y + 42), I, 0, false);
        } else {
          L->Draw(P, QPoint(X + (Cell - L->Width()) / 2, Y + 18), I);
        }
      }
      Row += (L->Count() + Columns - 1) / Columns;
    }
    // The painter has to finish with the image before it is handed back.
    P.end();
    return Out;
  };
  const auto Dir = LumUiPictureFolder();
  EXPECT_TRUE(Sheet({&Images.ImagesFolder}, 8).save(QString::fromStdString((Dir / "FolderPictures16.png").string())));
  EXPECT_TRUE(Sheet({&Images.ImagesFolderCorrectDPI}, 8)
                  .save(QString::fromStdString((Dir / "FolderPictures40.png").string())));
  EXPECT_TRUE(Sheet({&Images.ImagesSummary, &Images.ImagesTray, &Images.ImagesSync,
                     &Images.ImagesTask, &Images.ImagesOther, &Images.ImagesQuickStart,
                     &Images.ImagesRichEdit},
                    10)
                  .save(QString::fromStdString((Dir / "OtherPictures16.png").string())));
}
