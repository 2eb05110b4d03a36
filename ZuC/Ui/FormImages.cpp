/*
 * Draws the pictures of the program's image lists with painter code instead of loading them from
 * bitmap files. Small shape functions working in a 16 by 16 square are combined into lists of
 * glyphs, and a glyph's place in its list is the image index. TFormImages draws the base lists in
 * its constructor, then Initialize makes a second set sized for the pane font, so Instance runs
 * both before it hands the object out. Pictures for attachment types are added to the sized folder
 * list later, when an extension is first asked for. InitializeFormImages connects that lookup to
 * TCltFolder, and FinalizeFormImages disconnects it before the pictures are freed.
 */
#include "ZuC/Ui/FormImages.h"

#include <QFont>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPoint>
#include <QStyle>
#include <QStyleOption>
#include <QApplication>
#include <QCoreApplication>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>

#include "Zu/ZuConfiguration.h"
#include "Zu/ZuUtils.h"
#include "ZuC/CltFolder.h"

namespace {

// Null until the first call of Instance and again after FreeInstance. Instance treats null as "not
// built yet", so a call after freeing builds the whole set anew.
std::unique_ptr<TFormImages> GImagesInstance;

using G = TFormImageGlyph;

// ---------------------------------------------------------------------------------------------
// The glyph kit. Every picture is drawn in a 16 by 16 square with one-unit outlines a shade
// darker than the fill, so that the lists look like one family at every size.

const QColor cFolder(244, 196, 72);
const QColor cBlue(52, 110, 200);
const QColor cRed(210, 44, 44);
const QColor cGreen(46, 150, 70);
const QColor cOrange(236, 132, 30);
const QColor cPurple(130, 70, 170);
const QColor cGrey(128, 128, 128);
const QColor cTeal(0, 128, 128);
const QColor cYellow(236, 206, 40);
const QColor cPaper(252, 252, 248);

// Width is in units of the 16 by 16 square, so outlines thicken with the picture: one unit is 1
// pixel at size 16 and 2 pixels at size 32. The round joins keep sharp corners, such as the tips
// of the star, from growing spikes.
QPen Outline(const QColor& C, double Width = 1.0) {
  QPen Pen(C.darker(160), Width);
  Pen.setJoinStyle(Qt::RoundJoin);
  Pen.setCapStyle(Qt::RoundCap);
  return Pen;
}

// The coordinates sit on half units so that a one-unit line fills whole pixels at size 16: a line
// at x = 1.5 covers exactly 1 to 2. On whole units it would be smeared over two half-covered pixel
// columns.
void Folder(QPainter& P, const QColor& C = cFolder) {
  QPainterPath Path;
  Path.moveTo(1.5, 4);
  Path.lineTo(1.5, 2.5);
  Path.lineTo(6, 2.5);
  Path.lineTo(7.5, 4);
  Path.lineTo(14.5, 4);
  Path.lineTo(14.5, 13.5);
  Path.lineTo(1.5, 13.5);
  Path.closeSubpath();
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPath(Path);
  // A lighter line just below the top edge gives the folder a highlight. It follows the fill
  // because the fill would cover it.
  P.setPen(QPen(C.lighter(130), 1));
  P.drawLine(QPointF(2.5, 5.5), QPointF(13.5, 5.5));
}

// A darker closed folder serves as the back, and a lighter slanted front is painted over its lower
// part. The order matters, as the back would otherwise hide the front.
void OpenFolder(QPainter& P, const QColor& C = cFolder) {
  Folder(P, C.darker(110));
  QPolygonF Front({{3, 6.5}, {15.5, 6.5}, {13.5, 13.5}, {1.5, 13.5}});
  P.setPen(Outline(C));
  P.setBrush(C.lighter(115));
  P.drawPolygon(Front);
}

// Draws Mark at a little over half size in the lower-right corner, over whatever is there.
void Badge(QPainter& P, const G& Mark) {
  // Marks change the pen, the brush and sometimes the transform or the opacity. Saving here keeps
  // those changes from reaching whatever is drawn after the badge.
  P.save();
  // The mark's 16 units shrink to 9.5 and start at 6.5, so its far edge lands at 6.5 + 9.5 = 16,
  // the border of the picture.
  P.translate(6.5, 6.5);
  P.scale(9.5 / 16.0, 9.5 / 16.0);
  Mark(P);
  P.restore();
}

// C colours only the paper; the outline stays grey whatever C is. The open form raises the flap to
// a point at y = 2.5 and draws the front fold down to 11, while the closed form is a plain
// rectangle with the flap folded down to 9.
void Envelope(QPainter& P, const QColor& C = cPaper, bool Open = false) {
  P.setPen(Outline(cGrey));
  P.setBrush(C);
  if (Open) {
    P.drawPolygon(QPolygonF({{1.5, 7}, {8, 2.5}, {14.5, 7}, {14.5, 13.5}, {1.5, 13.5}}));
    P.drawPolyline(QPolygonF({{1.5, 7}, {8, 11}, {14.5, 7}}));
  } else {
    P.drawRect(QRectF(1.5, 3.5, 13, 10));
    P.drawPolyline(QPolygonF({{1.5, 3.5}, {8, 9}, {14.5, 3.5}}));
  }
}

// The pole is a fixed dark grey and only the cloth takes C, so flags of different colours still
// read as one kind of mark. The two curves run in opposite directions and bend alike, which makes
// the cloth wave.
void Flag(QPainter& P, const QColor& C) {
  P.setPen(QPen(QColor(70, 70, 70), 1.2));
  P.drawLine(QPointF(3.5, 1.5), QPointF(3.5, 14.5));
  QPainterPath Path;
  Path.moveTo(3.5, 2);
  Path.cubicTo(7, 0.5, 9, 4, 13.5, 2.5);
  Path.lineTo(13.5, 9);
  Path.cubicTo(9, 10.5, 7, 7, 3.5, 8.5);
  Path.closeSubpath();
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPath(Path);
}

void Person(QPainter& P, const QColor& C = cBlue) {
  P.setPen(Outline(C));
  P.setBrush(C.lighter(140));
  P.drawEllipse(QPointF(8, 5), 3, 3);
  QPainterPath Body;
  // The curve never reaches its control points at y = 9: its top is at (14.5 + 3 * 9 + 3 * 9 +
  // 14.5) / 8, about 10.4. That leaves a gap below the head, which ends at y = 8.
  Body.moveTo(2.5, 14.5);
  Body.cubicTo(2.5, 9, 13.5, 9, 13.5, 14.5);
  Body.closeSubpath();
  P.setBrush(C);
  P.drawPath(Body);
}

void Magnifier(QPainter& P, const QColor& C = cBlue) {
  // The handle is drawn first because its thick round end reaches into the lens; the lens then
  // covers that end and leaves a clean rim.
  P.setPen(QPen(QColor(80, 60, 40), 3, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(QPointF(10, 10), QPointF(14, 14));
  P.setPen(Outline(C, 1.6));
  P.setBrush(QColor(220, 236, 255));
  P.drawEllipse(QPointF(6.5, 6.5), 4.8, 4.8);
}

void Star(QPainter& P, const QColor& C = cYellow) {
  QPolygonF Star;
  for (int I = 0; I < 10; ++I) {
    const double R = I % 2 ? 3.0 : 7.0;
    // Ten points 36 degrees apart take the outer radius 7 and the inner radius 3 in turn. Starting
    // at -90 degrees puts the first point straight up, at (8, 1.5), because y grows downwards.
    const double A = -M_PI / 2 + I * M_PI / 5;
    Star << QPointF(8 + R * std::cos(A), 8.5 + R * std::sin(A));
  }
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPolygon(Star);
}

void Check(QPainter& P, const QColor& C = cGreen) {
  // The mark is a bare stroke with no outline, so the pen takes C itself and not the darker shade
  // that Outline would give.
  P.setPen(QPen(C, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  P.setBrush(Qt::NoBrush);
  P.drawPolyline(QPolygonF({{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}}));
}

void Cross(QPainter& P, const QColor& C = cRed) {
  P.setPen(QPen(C, 3, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
  P.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

// Fills only, without an outline, because at small sizes an outline would take up much of the
// narrow bar and the dot.
void Exclamation(QPainter& P, const QColor& C = cRed) {
  P.setPen(Qt::NoPen);
  P.setBrush(C);
  P.drawPolygon(QPolygonF({{6, 1.5}, {10, 1.5}, {9, 10.5}, {7, 10.5}}));
  P.drawEllipse(QPointF(8, 13), 1.8, 1.8);
}

// An arrow pointing at Degrees (0 = right, 90 = down).
void Arrow(QPainter& P, double Degrees, const QColor& C = cBlue) {
  P.save();
  // Moving the origin to the centre makes the rotation turn the arrow on the spot; about the
  // corner it would swing out of the square. The polygon is therefore given around (0, 0), with
  // its tip at x = 7.
  P.translate(8, 8);
  P.rotate(Degrees);
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPolygon(QPolygonF({{-6.5, -2}, {1, -2}, {1, -6}, {7, 0}, {1, 6}, {1, 2}, {-6.5, 2}}));
  P.restore();
}

// C colours the rim and the hands, while the face stays paper white. That is how the grey clock
// and the orange one differ.
void Clock(QPainter& P, const QColor& C = cOrange) {
  P.setPen(Outline(C, 1.2));
  P.setBrush(cPaper);
  P.drawEllipse(QPointF(8, 8), 6.5, 6.5);
  P.setPen(QPen(C.darker(150), 1.4, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(QPointF(8, 8), QPointF(8, 4));
  P.drawLine(QPointF(8, 8), QPointF(11, 9.5));
}

void Tag(QPainter& P, const QColor& C) {
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPolygon(QPolygonF({{1.5, 5}, {5, 1.5}, {14.5, 1.5}, {14.5, 8.5}, {5, 8.5}}));
  P.setBrush(Qt::white);
  P.drawEllipse(QPointF(5, 5), 1.2, 1.2);
  P.setBrush(C.lighter(130));
  // The second tag starts at y = 7.5, one unit above the lower edge of the first at 8.5, and is
  // drawn later, so the two look stacked with the lighter one in front.
  P.drawPolygon(QPolygonF({{1.5, 11}, {5, 7.5}, {14.5, 7.5}, {14.5, 14.5}, {5, 14.5}}));
  P.setBrush(Qt::white);
  P.drawEllipse(QPointF(5, 11), 1.2, 1.2);
}

// C sets the header strip and, a little darker, the day cells. The grid fits inside the page: the
// last column ends at 3 + 3 * 2.8 + 1.6 = 13 and the last row at 7.3 + 2 * 2.3 + 1.4 = 13.3, both
// short of the edge at 14.5.
void Calendar(QPainter& P, const QColor& C = cBlue) {
  P.setPen(Outline(cGrey));
  P.setBrush(cPaper);
  P.drawRect(QRectF(1.5, 2.5, 13, 12));
  P.setPen(Qt::NoPen);
  P.setBrush(C);
  P.drawRect(QRectF(2, 3, 12, 3));
  P.setBrush(C.darker(120));
  for (int Row = 0; Row < 3; ++Row)
    for (int Col = 0; Col < 4; ++Col) P.drawRect(QRectF(3 + Col * 2.8, 7.3 + Row * 2.3, 1.6, 1.4));
}

void Paperclip(QPainter& P, const QColor& C = QColor(90, 90, 100)) {
  QPainterPath Path;
  Path.moveTo(10, 5);
  Path.lineTo(10, 12);
  // Angles count anticlockwise from the right, so a sweep of -180 runs clockwise from the right
  // end through the bottom to the left end. The second arc goes the same way round over the top,
  // which makes the wire one unbroken line.
  Path.arcTo(QRectF(5, 10, 5, 5), 0, -180);
  Path.lineTo(5, 3.5);
  Path.arcTo(QRectF(5, 1, 7, 5), 180, -180);
  Path.lineTo(12, 12.5);
  P.setPen(QPen(C, 1.3, Qt::SolidLine, Qt::RoundCap));
  // Without this the path would be filled with whatever brush the previous drawing left, since
  // drawPath fills open paths too. As a badge the clip is drawn right after another shape that has
  // set one.
  P.setBrush(Qt::NoBrush);
  P.drawPath(Path);
}

void Document(QPainter& P, const QColor& C = cPaper) {
  P.setPen(Outline(cGrey));
  P.setBrush(C);
  // The upper right corner is cut off from (10, 1.5) to (13.5, 5), which marks the shape as a page
  // even at badge size.
  P.drawPolygon(QPolygonF({{2.5, 1.5}, {10, 1.5}, {13.5, 5}, {13.5, 14.5}, {2.5, 14.5}}));
  P.setPen(QPen(QColor(160, 160, 170), 1));
  for (double Y : {6.5, 8.5, 10.5, 12.5}) P.drawLine(QPointF(4.5, Y), QPointF(11.5, Y));
}

void Note(QPainter& P) {
  P.setPen(Outline(cYellow));
  P.setBrush(QColor(255, 240, 130));
  P.drawPolygon(QPolygonF({{1.5, 1.5}, {14.5, 1.5}, {14.5, 10}, {10, 14.5}, {1.5, 14.5}}));
  P.setBrush(QColor(230, 205, 80));
  // The darker triangle fills the corner that the sheet leaves out and reads as a fold turned
  // over.
  P.drawPolygon(QPolygonF({{14.5, 10}, {10, 10}, {10, 14.5}}));
  P.setPen(QPen(QColor(170, 140, 40), 1));
  for (double Y : {5.0, 7.5}) P.drawLine(QPointF(4, Y), QPointF(12, Y));
}

void Trash(QPainter& P, const QColor& C = cGrey) {
  P.setPen(Outline(C));
  P.setBrush(C.lighter(150));
  P.drawPolygon(QPolygonF({{3.5, 4.5}, {12.5, 4.5}, {11.5, 14.5}, {4.5, 14.5}}));
  P.drawRect(QRectF(2, 2.5, 12, 2));
  P.drawLine(QPointF(6.5, 6.5), QPointF(6.5, 12.5));
  P.drawLine(QPointF(9.5, 6.5), QPointF(9.5, 12.5));
}

void Lock(QPainter& P, const QColor& C = QColor(200, 160, 40)) {
  P.setPen(QPen(QColor(110, 110, 110), 1.6));
  P.setBrush(Qt::NoBrush);
  // drawArc takes sixteenths of a degree, so 180 * 16 is the upper half circle. The arc ends at
  // half the height of its rectangle, 1.5 + 4 = 5.5, which is where the two straight legs begin.
  P.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
  P.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
  P.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
  P.setPen(Outline(C));
  P.setBrush(C);
  // The body comes last so that it hides the lower ends of the shackle.
  P.drawRect(QRectF(2.5, 7.5, 11, 7));
}

void Seal(QPainter& P, const QColor& C = cRed) {
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawPolygon(QPolygonF({{5, 9}, {3.5, 15}, {6.5, 13.5}, {8, 15}, {8, 9}}));
  P.drawPolygon(QPolygonF({{11, 9}, {12.5, 15}, {9.5, 13.5}, {8, 15}, {8, 9}}));
  // The disc is drawn over the ribbons, hiding their straight upper ends at y = 9.
  P.drawEllipse(QPointF(8, 6), 5, 5);
  P.setBrush(C.lighter(140));
  P.drawEllipse(QPointF(8, 6), 2.5, 2.5);
}

void Cylinder(QPainter& P, const QColor& C = cTeal) {
  P.setPen(Outline(C));
  P.setBrush(C);
  QPainterPath Body;
  Body.moveTo(2.5, 3.5);
  Body.lineTo(2.5, 12.5);
  // This sweep of 180 starts at the left and runs through the bottom to the right, giving the
  // rounded base. The path is left open at the top, and the ellipse drawn afterwards, centred at y
  // = 3.5 where both sides end, closes the shape.
  Body.arcTo(QRectF(2.5, 10.5, 11, 4), 180, 180);
  Body.lineTo(13.5, 3.5);
  P.drawPath(Body);
  P.setBrush(C.lighter(150));
  P.drawEllipse(QRectF(2.5, 1.5, 11, 4));
}

void Tray(QPainter& P, const QColor& C) {
  P.setPen(Outline(C));
  P.setBrush(C.lighter(170));
  P.drawPolygon(QPolygonF({{1.5, 9.5}, {5, 9.5}, {6, 11.5}, {10, 11.5}, {11, 9.5}, {14.5, 9.5},
                           {14.5, 14.5}, {1.5, 14.5}}));
}

// Puts a small arrow above the tray: 90 degrees points down into it and -90 points up out of it.
// At 10/16 scale the downward tip is at -0.5 + 15 * 0.625, about 8.9, just above the tray's rim at
// 9.5.
void InTray(QPainter& P, const QColor& C, double ArrowDegrees) {
  Tray(P, C);
  P.save();
  P.translate(3, -0.5);
  P.scale(10 / 16.0, 10 / 16.0);
  Arrow(P, ArrowDegrees, C);
  P.restore();
}

void NoSign(QPainter& P) {
  P.setPen(QPen(cRed, 2.2));
  // The white is partly transparent, so the picture beneath a badge shows faintly through the
  // sign.
  P.setBrush(QColor(255, 255, 255, 200));
  P.drawEllipse(QPointF(8, 8), 6, 6);
  P.drawLine(QPointF(3.8, 3.8), QPointF(12.2, 12.2));
}

void Pin(QPainter& P, const QColor& C = cRed) {
  P.setPen(QPen(QColor(90, 90, 90), 1.2, Qt::SolidLine, Qt::RoundCap));
  P.drawLine(QPointF(8, 9), QPointF(8, 15));
  P.setPen(Outline(C));
  P.setBrush(C);
  // The head is painted over the needle, whose upper end at y = 9 meets the lower edge of the
  // collar.
  P.drawRect(QRectF(5.5, 2.5, 5, 4));
  P.drawRect(QRectF(3.5, 6.5, 9, 2.5));
}

void Bubbles(QPainter& P, const QColor& C = cBlue) {
  P.setPen(Outline(C));
  P.setBrush(C.lighter(160));
  P.drawRoundedRect(QRectF(1.5, 1.5, 9, 7), 2, 2);
  // The second bubble overlaps the first and takes a stronger shade, so the two stay apart where
  // they meet.
  P.setBrush(C.lighter(120));
  P.drawRoundedRect(QRectF(5.5, 6.5, 9, 7), 2, 2);
}

// Has no outline, as it serves as a sort mark and as the arrow of a menu button. Up puts the point
// at the top.
void Triangle(QPainter& P, bool Up, const QColor& C = QColor(90, 90, 90)) {
  P.setPen(Qt::NoPen);
  P.setBrush(C);
  if (Up)
    P.drawPolygon(QPolygonF({{8, 4}, {13, 11}, {3, 11}}));
  else
    P.drawPolygon(QPolygonF({{3, 5}, {13, 5}, {8, 12}}));
}

// R is the radius around the centre of the square. A radius of 7 nearly fills the picture, and
// other glyphs use that as a round background for a letter or a cross.
void Dot(QPainter& P, const QColor& C, double R = 3.5) {
  P.setPen(Outline(C));
  P.setBrush(C);
  P.drawEllipse(QPointF(8, 8), R, R);
}

void CheckBox(QPainter& P, bool Checked, const QColor& C = cBlue) {
  P.setPen(Outline(cGrey));
  P.setBrush(cPaper);
  P.drawRect(QRectF(2.5, 2.5, 11, 11));
  if (Checked) {
    P.save();
    // The check mark is shrunk to 10 units and starts at 3, so it lies between 3 and 13, inside
    // the box that spans 2.5 to 13.5.
    P.translate(3, 3);
    P.scale(10 / 16.0, 10 / 16.0);
    Check(P, C);
    P.restore();
  }
}

void Gear(QPainter& P, const QColor& C = cGrey) {
  P.setPen(Outline(C));
  P.setBrush(C.lighter(130));
  QPolygonF Teeth;
  for (int I = 0; I < 16; ++I) {
    // The points come in pairs with the same radius: I = 0 and 1 give 7, I = 2 and 3 give 5, I = 4
    // and 5 give 7 again. Sixteen points thus make four flat-topped teeth with four gaps between
    // them.
    const double R = (I / 2) % 2 ? 5.0 : 7.0;
    const double A = I * M_PI / 8;
    Teeth << QPointF(8 + R * std::cos(A), 8 + R * std::sin(A));
  }
  P.drawPolygon(Teeth);
  P.setBrush(Qt::white);
  P.drawEllipse(QPointF(8, 8), 2, 2);
}

void Letter(QPainter& P, const QString& Text, bool Bold, bool Italic, bool Underline,
            const QColor& C = QColor(40, 40, 40)) {
  QFont Font = P.font();
  // The pixel size is measured in the painter's scaled units, so 13 means 13 of the 16 units: a
  // list of 32-pixel pictures gets letters of 26 pixels. The font stays set on the painter
  // afterwards.
  Font.setPixelSize(13);
  Font.setBold(Bold);
  Font.setItalic(Italic);
  Font.setUnderline(Underline);
  P.setFont(Font);
  P.setPen(C);
  P.drawText(QRectF(0, 0, 16, 16), Qt::AlignCenter, Text);
}

// Four text lines aligned left (0), centred (1) or right (2).
void Lines(QPainter& P, int Align) {
  P.setPen(QPen(QColor(60, 60, 60), 1.4, Qt::SolidLine, Qt::FlatCap));
  const double Widths[] = {12, 8, 12, 8};
  for (int I = 0; I < 4; ++I) {
    const double W = Widths[I];
    // The short lines show the alignment: a width of 8 starts at 2, 4 or 6 for left, centre and
    // right. The long lines of 12 start at 2 in all three cases.
    const double X = Align == 0 ? 2 : (Align == 1 ? 8 - W / 2 : 14 - W);
    P.drawLine(QPointF(X, 3.5 + I * 3), QPointF(X + W, 3.5 + I * 3));
  }
}

// Two arrows chasing round a circle, turned by Degrees: the frames of the sync animation.
void SyncArrows(QPainter& P, double Degrees, const QColor& C = cGreen) {
  P.save();
  P.translate(8, 8);
  P.rotate(Degrees);
  P.setPen(QPen(C, 2.2, Qt::SolidLine, Qt::FlatCap));
  P.setBrush(Qt::NoBrush);
  const QRectF R(-5.5, -5.5, 11, 11);
  // Each arc covers 130 degrees, given in sixteenths of a degree, and the second starts 180
  // degrees after the first. The picture is therefore the same after half a turn.
  P.drawArc(R, 20 * 16, 130 * 16);
  P.drawArc(R, 200 * 16, 130 * 16);
  P.setPen(Qt::NoPen);
  P.setBrush(C);
  for (int Side = 0; Side < 2; ++Side) {
    P.save();
    // The head is described once and turned by 180 degrees for the other arc. The inner save and
    // restore keep this turn from adding to the one by Degrees.
    P.rotate(Side * 180);
    P.drawPolygon(QPolygonF({{2.5, -7.8}, {6.5, -5.2}, {2.2, -2.8}}));
    P.restore();
  }
  P.restore();
}

// Returns a new glyph that draws Base and then Mark over its lower right corner. Both are captured
// by value, because the result outlives the caller's locals. Base runs without a save of its own,
// so a Base that left the painter moved or scaled would move its badge too. Results can be badged
// again, as the recall pictures do; both marks then share the corner, with the later one on top.
G WithBadge(G Base, G Mark) {
  return [Base, Mark](QPainter& P) {
    Base(P);
    Badge(P, Mark);
  };
}
// The lambda copies C. Callers pass temporaries such as cBlue.lighter(150), which are gone long
// before the glyph is drawn.
G FolderWith(const QColor& C, G Mark) { return WithBadge([C](QPainter& P) { Folder(P, C); }, Mark); }
G FolderWith(G Mark) { return FolderWith(cFolder, std::move(Mark)); }
G EnvelopeWith(G Mark, bool Open = false) {
  return WithBadge([Open](QPainter& P) { Envelope(P, cPaper, Open); }, Mark);
}
// A header picture: the same drawing, greyed.
G Header(G Glyph) {
  return [Glyph](QPainter& P) {
    // Fades the drawing to 55 percent opacity instead of changing its colours. The opacity stays
    // set on the painter, which does no harm in a list picture because Render starts each one with
    // a fresh painter.
    P.setOpacity(0.55);
    Glyph(P);
  };
}
// A picture for a dark background: the drawing's shape in white on a blue square.
G Inverse(G Glyph) {
  return [Glyph](QPainter& P) {
    P.setPen(Qt::NoPen);
    P.setBrush(QColor(60, 80, 120));
    P.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
    // The shape is drawn on a canvas of its own because the recolouring below affects everything
    // already painted there; done directly on P it would turn the blue square white as well.
    QImage Shape(64, 64, QImage::Format_ARGB32_Premultiplied);
    Shape.fill(Qt::transparent);
    {
      // The inner block ends this painter before Shape is drawn onto P, so the image is complete
      // when it is read.
      QPainter S(&Shape);
      S.setRenderHint(QPainter::Antialiasing);
      S.scale(4, 4);
      Glyph(S);
      // SourceIn paints the new colour only where the canvas is already opaque, in proportion to
      // its opacity. The soft edges survive, but lines within a filled shape vanish, since just
      // the silhouette remains.
      S.setCompositionMode(QPainter::CompositionMode_SourceIn);
      // The fill below is measured in pixels, and the glyph may have left the painter moved or
      // scaled. Resetting makes the rectangle match the canvas exactly.
      S.resetTransform();
      S.fillRect(Shape.rect(), Qt::white);
    }
    P.drawImage(QRectF(2, 2, 12, 12), Shape);
  };
}
// Gives a fully transparent picture that still takes up its index. It must be a function that
// draws nothing and not an empty glyph, because Render takes an entry without a glyph for a
// ready-made pixmap.
G Blank() {
  return [](QPainter&) {};
}

// The hot overlay: a small red flame in the lower-left corner, clear elsewhere.
void HotOverlay(QPainter& P) {
  QPainterPath Flame;
  Flame.moveTo(3.5, 15);
  Flame.cubicTo(0.5, 15, 0, 11, 3, 8);
  Flame.cubicTo(3, 10, 4.5, 10, 4.5, 9);
  Flame.cubicTo(6.5, 11, 7, 15, 3.5, 15);
  P.setPen(QPen(QColor(150, 20, 10), 0.8));
  P.setBrush(QColor(235, 70, 20));
  P.drawPath(Flame);
  P.setPen(Qt::NoPen);
  P.setBrush(QColor(255, 210, 60));
  // The yellow core is painted last, over the flame, and needs no outline.
  P.drawEllipse(QPointF(3.6, 12.9), 1.2, 1.6);
}

// ---------------------------------------------------------------------------------------------
// The lists.

std::vector<G> FolderGlyphs() {
  // The entries are assigned by image index without a bounds check, so C_FolderImageCount must be
  // at least 42 for the last one, index 41. An index that nobody assigns keeps an empty glyph and
  // ends up as a null picture.
  std::vector<G> L(TFormImages::C_FolderImageCount);
  L[0] = [](QPainter& P) { Cylinder(P, cTeal); };                        // catalog
  // Initialize registers this index as overlay 1, so the flame has to stay at 1 here, as it does
  // in the summary list.
  L[1] = &HotOverlay;                                                    // hot overlay
  L[2] = [](QPainter& P) { OpenFolder(P); };                             // open folder
  L[3] = FolderWith(cBlue.lighter(150), [](QPainter& P) { Person(P); });  // correspondents
  L[4] = FolderWith(cBlue.lighter(150), [](QPainter& P) { Magnifier(P); });  // searches
  L[5] = [](QPainter& P) { Cylinder(P, cBlue); };                        // Outlook root
  L[6] = WithBadge([](QPainter& P) { Cylinder(P, cBlue); },
                   [](QPainter& P) { Envelope(P); });                    // message store
  L[7] = [](QPainter& P) { Folder(P, QColor(190, 190, 190)); };          // dormant folder
  L[8] = [](QPainter& P) {                                               // group
    // Two folders are set apart, one behind the other. Each has its own save and restore, so the
    // second offset is measured from the origin and not added to the first.
    P.save();
    P.translate(-1, -1.5);
    Folder(P, cOrange);
    P.restore();
    P.save();
    P.translate(1, 1.5);
    P.scale(15 / 16.0, 14 / 16.0);
    Folder(P, cOrange.lighter(120));
    P.restore();
  };
  L[9] = FolderWith(cGreen.lighter(170), [](QPainter& P) { Star(P); });   // new since
  L[10] = FolderWith([](QPainter& P) { Pin(P); });                        // kept
  L[11] = FolderWith([](QPainter& P) { Flag(P, cRed); });                 // flagged
  L[12] = FolderWith([](QPainter& P) { CheckBox(P, true); });             // to do
  L[13] = FolderWith([](QPainter& P) { Envelope(P, QColor(255, 230, 140)); });  // unread
  L[14] = FolderWith([](QPainter& P) { Exclamation(P); });                // important
  L[15] = [](QPainter& P) { Person(P, cBlue); };                          // correspondent
  L[16] = WithBadge([](QPainter& P) { Person(P, cBlue); },
                    [](QPainter& P) { Star(P); });                        // new correspondent
  L[17] = FolderWith(QColor(180, 180, 180), [](QPainter& P) {             // bulk mail
    Envelope(P);
  });
  L[18] = [](QPainter& P) { Tag(P, cGreen); };                            // public category
  L[19] = WithBadge([](QPainter& P) { Tag(P, cPurple); },
                    [](QPainter& P) { Lock(P); });                        // private category
  L[20] = FolderWith([](QPainter& P) { Arrow(P, 0, cGreen); });           // shortcut
  L[21] = [](QPainter& P) { Calendar(P); };                               // date
  L[22] = EnvelopeWith([](QPainter& P) { Paperclip(P); });                // message attachments
  L[23] = FolderWith(cBlue.lighter(160), [](QPainter& P) { Magnifier(P); });  // search
  L[24] = [](QPainter& P) { Folder(P); };                                 // plain folder
  L[25] = WithBadge([](QPainter& P) { Document(P); },
                    [](QPainter& P) { Arrow(P, 135, cOrange); });         // drafts
  L[26] = [](QPainter& P) { InTray(P, cBlue, 90); };                      // inbox
  L[27] = [](QPainter& P) { InTray(P, cOrange, -90); };                   // outbox
  L[28] = EnvelopeWith([](QPainter& P) { Arrow(P, 0, cGreen); });         // sent items
  L[29] = [](QPainter& P) { Trash(P); };                                  // deleted, recycled
  L[30] = [](QPainter& P) { Document(P, QColor(230, 240, 255)); };        // journal
  L[31] = WithBadge([](QPainter& P) { Folder(P, QColor(170, 190, 220)); },
                    [](QPainter& P) { Calendar(P); });                    // non-mail Outlook
  L[32] = WithBadge([](QPainter& P) { InTray(P, cBlue, 90); },
                    [](QPainter& P) { Star(P); });                        // quick-file default
  L[33] = FolderWith(QColor(180, 180, 180), [](QPainter& P) { NoSign(P); });  // spam
  L[34] = WithBadge([](QPainter& P) { Tray(P, cGrey); },
                    [](QPainter& P) { NoSign(P); });                      // Outlook spam
  L[35] = [](QPainter& P) { Note(P); };                                   // noted
  L[36] = WithBadge([](QPainter& P) { Tag(P, cGrey); },
                    [](QPainter& P) { Cross(P); });                       // no category
  L[37] = [](QPainter& P) {                                               // all items
    // The same stacking as in the group picture, with two envelopes; the front one is slightly
    // smaller so that it stays inside the square.
    P.save();
    P.translate(-1, -2);
    Envelope(P);
    P.restore();
    P.save();
    P.translate(1, 1.5);
    P.scale(15 / 16.0, 15 / 16.0);
    Envelope(P);
    P.restore();
  };
  L[38] = FolderWith(QColor(190, 190, 190), [](QPainter& P) { Clock(P, cGrey); });  // inactive
  L[39] = FolderWith([](QPainter& P) { Lock(P); });                       // protected folder
  L[40] = [](QPainter& P) { Clock(P, cOrange); };                         // do later
  L[41] = WithBadge([](QPainter& P) { Clock(P, cGrey); },
                    [](QPainter& P) { Check(P); });                       // do later finished
  return L;
}

// Builds the pictures for ImagesSummary. The named glyphs come first because most are used several
// times: plain, faded for the column header, inverted for dark backgrounds, or as the base of a
// badge.
std::vector<G> SummaryGlyphs() {
  const auto Env = [](const QColor& C, bool Open) {
    return G([C, Open](QPainter& P) { Envelope(P, C, Open); });
  };
  // Unread and read mail differ in two ways, a yellow closed envelope against a white open one, so
  // they can be told apart by shape as well as by colour.
  const G Unread = Env(QColor(255, 230, 140), false);
  const G Read = Env(cPaper, true);
  const G Flagged = [](QPainter& P) { Flag(P, cRed); };
  const G Attach = [](QPainter& P) { Paperclip(P); };
  const G Corresp = [](QPainter& P) { Person(P, cBlue); };
  const G Convers = [](QPainter& P) { Bubbles(P); };
  const G Filed = [](QPainter& P) { Folder(P); };
  const G Imp = [](QPainter& P) { Exclamation(P); };
  const G Keep = [](QPainter& P) { Pin(P); };
  const G Sent = [](QPainter& P) { Arrow(P, 0, cGreen); };
  const G ToDo = [](QPainter& P) { CheckBox(P, true); };
  const G Status = Env(cPaper, false);
  const G Calendar_ = [](QPainter& P) { Calendar(P); };
  const G Ok = [](QPainter& P) { Check(P); };
  const G No = [](QPainter& P) { Cross(P); };
  const G Info = [](QPainter& P) { Letter(P, "i", true, false, false, cBlue); };
  // The position in this list is the image index. Inserting or removing an entry shifts the ones
  // after it, so a new picture belongs at the end unless the code that uses the numbers changes
  // with it.
  std::vector<G> L = {
      Blank(),                                                      // 0 no overlay
      [](QPainter& P) { HotOverlay(P); },                           // 1 active overlay
      [](QPainter& P) {                                             // 2 signed overlay
        // Places the seal in the lower left quarter, from (0, 8) to (8, 16). The move has to come
        // before the scaling; the other way round it would be halved to 4 units.
        P.translate(0, 8);
        P.scale(0.5, 0.5);
        Seal(P);
      },
      [](QPainter& P) {                                             // 3 encrypted overlay
        // Uses the same quarter as the signed overlay, so of the two only the one drawn last would
        // be visible if both were laid over one picture.
        P.translate(0, 8);
        P.scale(0.5, 0.5);
        Lock(P);
      },
      Header(Keep), Keep,                                           // 4, 5
      Header(Status),                                               // 6
      WithBadge(Status, [](QPainter& P) { Arrow(P, 135, cOrange); }),  // 7 unsent
      WithBadge(Status, [](QPainter& P) { Clock(P); }),             // 8 submitted
      Unread, Read,                                                 // 9, 10
      WithBadge(Read, [](QPainter& P) { Arrow(P, 180, cPurple); }),  // 11 replied
      WithBadge(Read, [](QPainter& P) { Arrow(P, 180, cBlue); }),   // 12 replied to all
      WithBadge(Read, [](QPainter& P) { Arrow(P, 0, cPurple); }),   // 13 forwarded
      WithBadge(Read, [](QPainter& P) { Arrow(P, 0, cBlue); }),     // 14 forwarded (2)
      WithBadge(Read, [](QPainter& P) { Seal(P); }),                // 15 signed
      WithBadge(Read, [](QPainter& P) { Lock(P); }),                // 16 encrypted
      WithBadge(Status, Ok),                                        // 17 delivery report
      WithBadge(Status, No),                                        // 18 non-delivery
      WithBadge(Read, Ok),                                          // 19 read report
      WithBadge(Read, No),                                          // 20 not-read report
      WithBadge(Status, Info),                                      // 21 other report
      WithBadge([](QPainter& P) { Seal(P); }, Ok),                  // 22 signature valid
      WithBadge([](QPainter& P) { Seal(P); }, No),                  // 23 signature invalid
      Calendar_,                                                    // 24 meeting request
      WithBadge(Calendar_, Ok),                                     // 25 accepted
      WithBadge(Calendar_, [](QPainter& P) { Letter(P, "?", true, false, false, cOrange); }),
      WithBadge(Calendar_, No),                                     // 27 declined
      ToDo,                                                         // 28 task request
      WithBadge(ToDo, Ok),                                          // 29 accepted
      WithBadge(ToDo, No),                                          // 30 declined
      WithBadge(ToDo, [](QPainter& P) { Arrow(P, 0, cBlue); }),     // 31 updated
      WithBadge(Status, [](QPainter& P) { Arrow(P, 180, cRed); }),  // 32 recall request
      WithBadge(WithBadge(Status, [](QPainter& P) { Arrow(P, 180, cRed); }), No),  // 33
      WithBadge(WithBadge(Status, [](QPainter& P) { Arrow(P, 180, cRed); }), Ok),  // 34
      [](QPainter& P) { Document(P); },                             // 35 post
      Header(Attach), Attach,                                       // 36, 37
      Header(ToDo),                                                 // 38
      [](QPainter& P) { Dot(P, cRed); },                            // 39 active
      [](QPainter& P) { Exclamation(P, cRed); },                    // 40 to-do high
      ToDo,                                                         // 41 to-do normal
      [](QPainter& P) { Arrow(P, 90, cBlue); },                     // 42 to-do low
      Header(Flagged),                                              // 43
      Flagged,                                                      // 44 red
      [](QPainter& P) { Flag(P, cBlue); },                          // 45
      [](QPainter& P) { Flag(P, cYellow); },                        // 46
      [](QPainter& P) { Flag(P, cGreen); },                         // 47
      [](QPainter& P) { Flag(P, cOrange); },                        // 48
      [](QPainter& P) { Flag(P, cPurple); },                        // 49
      [](QPainter& P) { Check(P, cGreen); },                        // 50 completed
      Header(Corresp), Corresp,                                     // 51, 52
      [](QPainter& P) { Envelope(P, QColor(215, 215, 215)); },      // 53 bulk
      Header(Imp),                                                  // 54
      [](QPainter& P) { Arrow(P, 90, cBlue); },                     // 55 low importance
      Imp,                                                          // 56 high importance
      Header(Filed), Filed,                                         // 57, 58
      Header(Sent), Sent,                                           // 59, 60
      Header(Convers),                                              // 61
      [](QPainter& P) { Triangle(P, false); },                      // 62 sort descending
      [](QPainter& P) { Triangle(P, true); },                       // 63 sort ascending
      Blank(),                                                      // 64 no image
      [](QPainter& P) { Person(P, cGrey); },                        // 65 old correspondent
      WithBadge(Corresp, [](QPainter& P) { Star(P); }),             // 66 new correspondent
      Inverse(Corresp), Inverse(Attach), Inverse(Convers), Inverse(Filed),      // 67 - 70
      Inverse(Flagged), Inverse(Imp), Inverse(Keep), Inverse(Sent),            // 71 - 74
      Inverse(Status), Inverse(ToDo),                                         // 75, 76
      [](QPainter& P) { Cross(P, cRed); },                          // 77 deleted
      [](QPainter& P) { Note(P); },                                 // 78 note
      WithBadge(Attach, [](QPainter& P) { Note(P); }),              // 79 attachment and note
  };
  return L;
}

// The tray pictures: envelopes in the class's colour (bulk grey, correspondent blue, hot red);
// the notify ones carry a dot. The two after them are the program's own mark, greyed and plain.
std::vector<G> TrayGlyphs() {
  // The order of these colours fixes the indexes: 0 to 2 are the envelopes with a dot, 3 is the
  // grey cross, 4 to 6 are the same colours without the dot, and 7 and 8 are the two marks. The
  // plain picture for a colour is thus its dotted one plus 4.
  const QColor Colors[] = {cGrey, cBlue, cRed};
  std::vector<G> L;
  for (int I = 0; I < 3; ++I)
    L.push_back(WithBadge([C = Colors[I]](QPainter& P) { Envelope(P, C.lighter(170)); },
                          [C = Colors[I]](QPainter& P) { Dot(P, C, 5); }));
  L.push_back([](QPainter& P) { Cross(P, QColor(90, 90, 90)); });
  for (int I = 0; I < 3; ++I)
    L.push_back([C = Colors[I]](QPainter& P) { Envelope(P, C.lighter(170)); });
  // 7 the program's mark greyed, 8 the plain notification-area icon (C_CltTrayPlainImage).
  for (QColor C : {cGrey, cTeal})
    L.push_back([C](QPainter& P) {
      P.setPen(Qt::NoPen);
      P.setBrush(C);
      P.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
      P.setPen(QPen(Qt::white, 2));
      P.setBrush(Qt::NoBrush);
      P.drawEllipse(QPointF(7, 7), 3.5, 3.5);
      P.drawLine(QPointF(10, 10), QPointF(13, 13));
    });
  return L;
}

// Each frame is turned 45 degrees further than the one before. The drawing repeats after half a
// turn, so frame 4 looks like frame 0, and the animation closes without a jump when the number of
// frames is a multiple of four.
std::vector<G> SyncGlyphs() {
  std::vector<G> L;
  for (int I = 0; I < TFormImages::C_SyncImageCount; ++I)
    L.push_back([I](QPainter& P) { SyncArrows(P, I * 45.0); });
  return L;
}

// The steps of the status dialogs: waiting, running, done, failed.
std::vector<G> TaskGlyphs() {
  // The order is the image index: 0 waiting, 1 running, 2 done, 3 failed.
  return {[](QPainter& P) { Dot(P, QColor(180, 180, 180), 3); },
          [](QPainter& P) { Arrow(P, 0, cBlue); }, [](QPainter& P) { Check(P); },
          [](QPainter& P) { Cross(P); }};
}

// 0 the task panel's menu button, 1 information, 2 warning, 3 error, 4 moving an address.
std::vector<G> OtherGlyphs() {
  return {
      [](QPainter& P) {
        P.setPen(Outline(cGrey));
        P.setBrush(QColor(236, 236, 236));
        P.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 2, 2);
        Triangle(P, false, QColor(60, 60, 60));
      },
      [](QPainter& P) {
        // A disc of radius 7 reaches from 1 to 15 and forms the background for the white letter.
        Dot(P, cBlue, 7);
        Letter(P, "i", true, false, false, Qt::white);
      },
      [](QPainter& P) {
        P.setPen(Outline(cYellow));
        P.setBrush(cYellow);
        P.drawPolygon(QPolygonF({{8, 1}, {15, 14.5}, {1, 14.5}}));
        P.scale(1, 1);
        // Fits the exclamation mark into the triangle. Its centre stays at 4 + 8 * 0.5 = 8, and it
        // runs from 4.5 + 1.5 * 0.6 = 5.4 down to 4.5 + 14.8 * 0.6, about 13.4, above the lower
        // edge at 14.5.
        P.translate(4, 4.5);
        P.scale(0.5, 0.6);
        Exclamation(P, QColor(40, 40, 40));
      },
      [](QPainter& P) {
        Dot(P, cRed, 7);
        // The cross shrinks to 10 units starting at 3, which keeps its centre at 3 + 8 * 0.625 =
        // 8, in the middle of the disc.
        P.translate(3, 3);
        P.scale(10 / 16.0, 10 / 16.0);
        Cross(P, Qt::white);
      },
      WithBadge([](QPainter& P) { Person(P); }, [](QPainter& P) { Arrow(P, 0, cGreen); }),
  };
}

std::vector<G> QuickStartGlyphs() {
  return {[](QPainter& P) { Magnifier(P); }, [](QPainter& P) { Cross(P, cGrey); }};
}

std::vector<G> RichEditGlyphs() {
  // As in the other lists, the position is the image index: the letter styles first, then the
  // colours, alignment, lists, indents and editing commands.
  return {
      [](QPainter& P) { Letter(P, "B", true, false, false); },
      [](QPainter& P) { Letter(P, "I", false, true, false); },
      [](QPainter& P) { Letter(P, "U", false, false, true); },
      [](QPainter& P) {
        Letter(P, "S", false, false, false);
        // Letter can underline but has no strike-through, so the line is drawn by hand across the
        // middle of the letter.
        P.setPen(QPen(QColor(40, 40, 40), 1.2));
        P.drawLine(QPointF(3, 8.5), QPointF(13, 8.5));
      },
      [](QPainter& P) {  // font colour
        Letter(P, "A", true, false, false);
        P.fillRect(QRectF(2, 13.5, 12, 2), cRed);
      },
      [](QPainter& P) {  // highlight
        // The yellow bar goes down before the letters, which would otherwise be covered.
        P.fillRect(QRectF(2, 9, 12, 5), cYellow);
        Letter(P, "ab", false, false, false);
      },
      [](QPainter& P) { Lines(P, 0); }, [](QPainter& P) { Lines(P, 1); },
      [](QPainter& P) { Lines(P, 2); },
      [](QPainter& P) {  // bullets
        for (int I = 0; I < 3; ++I) {
          // The bullet and its line need different pens, so both are set again in every round.
          P.setPen(Qt::NoPen);
          P.setBrush(QColor(40, 40, 40));
          P.drawEllipse(QPointF(3, 4 + I * 4), 1.2, 1.2);
          P.setPen(QPen(QColor(60, 60, 60), 1.4));
          P.drawLine(QPointF(6, 4 + I * 4), QPointF(14, 4 + I * 4));
        }
      },
      [](QPainter& P) {  // numbering
        QFont F = P.font();
        // Five units are small enough for three digits one above the other, in rows 4 units apart.
        F.setPixelSize(5);
        P.setFont(F);
        for (int I = 0; I < 3; ++I) {
          P.setPen(QColor(40, 40, 40));
          // The text box is 5 high and starts at 1.5 + I * 4, so its middle is at 4 + I * 4, the
          // height of the line beside it.
          P.drawText(QRectF(0, 1.5 + I * 4, 5, 5), Qt::AlignCenter, QString::number(I + 1));
          P.setPen(QPen(QColor(60, 60, 60), 1.4));
          P.drawLine(QPointF(6, 4 + I * 4), QPointF(14, 4 + I * 4));
        }
      },
      [](QPainter& P) {  // indent
        Lines(P, 2);
        // With the scaling first, the move below counts in halved units: 8 becomes 4, and the
        // arrow lands at the left edge between y = 4 and 12. The summary overlays move first and
        // so shift by the full 8.
        P.scale(0.5, 0.5);
        P.translate(0, 8);
        Arrow(P, 0, cBlue);
      },
      [](QPainter& P) {  // outdent
        Lines(P, 2);
        P.scale(0.5, 0.5);
        P.translate(0, 8);
        Arrow(P, 180, cBlue);
      },
      [](QPainter& P) { Arrow(P, 180, cBlue); },  // undo
      [](QPainter& P) { Arrow(P, 0, cBlue); },    // redo
      [](QPainter& P) {                           // cut
        P.setPen(QPen(QColor(60, 60, 60), 1.4));
        P.setBrush(Qt::NoBrush);
        P.drawLine(QPointF(5, 2), QPointF(10, 10));
        P.drawLine(QPointF(11, 2), QPointF(6, 10));
        P.drawEllipse(QPointF(4.5, 12), 2.2, 2.2);
        P.drawEllipse(QPointF(11.5, 12), 2.2, 2.2);
      },
      [](QPainter& P) {  // copy
        // The save and restore confine the first page's offset and scale; the second page is then
        // placed from the origin again, lower and to the right, over the first.
        P.save();
        P.translate(-1.5, -1);
        P.scale(0.85, 0.85);
        Document(P);
        P.restore();
        P.translate(3.5, 3);
        P.scale(0.8, 0.8);
        Document(P);
      },
      WithBadge([](QPainter& P) { Document(P, QColor(235, 215, 170)); },
                [](QPainter& P) { Document(P); }),  // paste
      [](QPainter& P) {                             // link
        P.setPen(QPen(cBlue, 1.8));
        P.setBrush(Qt::NoBrush);
        // The two rings overlap between x = 7.5 and 8.5, which makes them look like linked chain
        // pieces.
        P.drawRoundedRect(QRectF(1.5, 5.5, 7, 5), 2.5, 2.5);
        P.drawRoundedRect(QRectF(7.5, 5.5, 7, 5), 2.5, 2.5);
      },
  };
}

// Lists whose pictures no window names yet take pictures from one family: a shape per index,
// in a colour per round, so that neighbouring commands never look alike.
std::vector<G> GenericGlyphs(int Count) {
  const std::vector<G> Shapes = {
      [](QPainter& P) { Document(P); },
      [](QPainter& P) { Folder(P); },
      [](QPainter& P) { Envelope(P); },
      [](QPainter& P) { Arrow(P, 0, cBlue); },
      [](QPainter& P) { Arrow(P, 180, cBlue); },
      [](QPainter& P) { Magnifier(P); },
      [](QPainter& P) { Person(P); },
      [](QPainter& P) { Gear(P); },
      [](QPainter& P) { Star(P); },
      [](QPainter& P) { Check(P); },
      [](QPainter& P) { Cross(P); },
      [](QPainter& P) { Clock(P); },
      [](QPainter& P) { Tag(P, cGreen); },
      [](QPainter& P) { Flag(P, cRed); },
      [](QPainter& P) { Calendar(P); },
      [](QPainter& P) { Trash(P); },
      [](QPainter& P) { Note(P); },
      [](QPainter& P) { Paperclip(P); },
      [](QPainter& P) { Lock(P); },
      [](QPainter& P) { Bubbles(P); },
  };
  // The first entry is fully transparent and stands for "no badge", so the first round shows the
  // shapes as they are.
  const QColor Rounds[] = {QColor(0, 0, 0, 0), cBlue, cGreen, cOrange,
                           cPurple,            cRed,  cTeal};
  std::vector<G> L;
  for (int I = 0; I < Count; ++I) {
    // With 20 shapes and 7 rounds, index 47 gives shape 47 % 20 = 7, the gear, in round 47 / 20 =
    // 2, with a green dot. After 20 * 7 = 140 pictures the sequence starts again.
    const G Shape = Shapes[I % Shapes.size()];
    const QColor Round = Rounds[(I / Shapes.size()) % std::size(Rounds)];
    if (Round.alpha() == 0)
      L.push_back(Shape);
    else
      L.push_back(WithBadge(Shape, [Round](QPainter& P) { Dot(P, Round, 4); }));
  }
  return L;
}

// Replaces the list's pictures, so that the index of each glyph in Glyphs becomes its index in the
// list. Each glyph is drawn at once, at the size the list has at that moment.
void Fill(TFormImageList& List, const std::vector<G>& Glyphs) {
  List.Clear();
  for (const G& Glyph : Glyphs) List.AddGlyph(Glyph);
}

std::string Lower(std::string S) {
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  std::transform(S.begin(), S.end(), S.begin(), [](unsigned char C) { return std::tolower(C); });
  return S;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void TFormImageList::SetSize(int Size) {
  // The pictures already in the list were drawn for the old size, so they are dropped. Set the
  // size before adding anything.
  FSize = Size;
  Clear();
}

// Removes only the pictures. Overlay registrations stay in FOverlays and point at the same indexes
// once the list is filled again.
void TFormImageList::Clear() { FImages.clear(); }

// Entries with a glyph are drawn anew at the wanted size and stay sharp. Those with only a pixmap
// are stretched to a square, whatever their proportions.
QPixmap TFormImageList::Render(const TImage& Image, int Size) const {
  if (!Image.Glyph)
    return Image.Pixmap.scaled(Size, Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage Canvas(Size, Size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so it has to be cleared before a glyph is painted that
  // covers only part of it.
  Canvas.fill(Qt::transparent);
  QPainter P(&Canvas);
  P.setRenderHint(QPainter::Antialiasing);
  P.setRenderHint(QPainter::TextAntialiasing);
  // From here on the glyph works in its 16 units whatever the size: at 24 pixels each unit is 1.5
  // pixels.
  P.scale(Size / 16.0, Size / 16.0);
  Image.Glyph(P);
  // Finishes painting before the canvas is turned into a pixmap.
  P.end();
  return QPixmap::fromImage(Canvas);
}

// Keeps the glyph beside the finished pixmap, so that AddFrom can later draw the same picture at
// another size. Returns the index of the new entry.
int TFormImageList::AddGlyph(TFormImageGlyph Glyph) {
  TImage Image{QPixmap(), std::move(Glyph)};
  Image.Pixmap = Render(Image, FSize);
  FImages.push_back(std::move(Image));
  return Count() - 1;
}

int TFormImageList::AddPixmap(const QPixmap& Pixmap) {
  TImage Image{Pixmap, nullptr};
  // A picture that already fits is kept untouched; any other is scaled to FSize by FSize, so the
  // entries of a list share one size.
  if (Pixmap.width() != FSize || Pixmap.height() != FSize) Image.Pixmap = Render(Image, FSize);
  FImages.push_back(std::move(Image));
  return Count() - 1;
}

int TFormImageList::AddFrom(const TFormImageList& Source, int Index) {
  // Unlike Pixmap, which answers a bad index with a null picture, at throws for one. A negative
  // index turns into a huge value in the cast and throws as well.
  const TImage& From = Source.FImages.at(static_cast<size_t>(Index));
  TImage Image{From.Pixmap, From.Glyph};
  // At equal sizes the finished pixmap is taken over as it is; otherwise it is drawn from the
  // glyph again. Comparing the width is enough because list pictures are square.
  if (Image.Pixmap.width() != FSize) Image.Pixmap = Render(From, FSize);
  FImages.push_back(std::move(Image));
  return Count() - 1;
}

QPixmap TFormImageList::Pixmap(int Index) const {
  // A bad index gives a null pixmap, which the overlay version and Draw both test for.
  if (Index < 0 || Index >= Count()) return QPixmap();
  return FImages[static_cast<size_t>(Index)].Pixmap;
}

QPixmap TFormImageList::Pixmap(int Index, int Overlay) const {
  QPixmap Result = Pixmap(Index);
  const int OverlayIndex = OverlayImage(Overlay);
  // Overlay 0 means none. An overlay number that was never registered is ignored too, and the
  // plain picture is returned.
  if (Result.isNull() || OverlayIndex < 0 || Overlay == 0) return Result;
  // Painting on Result makes it a separate copy first, so the picture stored in the list is not
  // changed. The overlay comes from the same list and thus has the same size.
  QPainter P(&Result);
  P.drawPixmap(0, 0, Pixmap(OverlayIndex));
  return Result;
}

void TFormImageList::Draw(QPainter& P, const QPoint& At, int Index, int Overlay,
                          bool Enabled) const {
  const QPixmap Picture = Pixmap(Index, Overlay);
  if (Picture.isNull()) return;
  if (Enabled) {
    P.drawPixmap(At, Picture);
    return;
  }
  // The application style makes the disabled look, so greyed pictures match the rest of the
  // interface. This needs a running QApplication.
  QStyleOption Option;
  P.drawPixmap(At, QApplication::style()->generatedIconPixmap(QIcon::Disabled, Picture, &Option));
}

bool TFormImageList::SetOverlayImage(int ImageIndex, int Overlay) {
  // Overlay numbers run from 1 to 15, and the picture must already be in the list. Calling this on
  // a list that is still empty returns false and registers nothing.
  if (Overlay < 1 || Overlay > 15 || ImageIndex < 0 || ImageIndex >= Count()) return false;
  FOverlays[Overlay] = ImageIndex;
  return true;
}

int TFormImageList::OverlayImage(int Overlay) const {
  const auto It = FOverlays.find(Overlay);
  return It == FOverlays.end() ? -1 : It->second;
}

// ---------------------------------------------------------------------------------------------

TFormImages& TFormImages::Instance() {
  // Builds the set on first use. The application object must exist by then, because pixmaps cannot
  // be made without it.
  if (!GImagesInstance) {
    // A pane font size of 8 means no scaling and is used when there is no configuration to ask.
    int FontSize = 8;
    if (Configuration) FontSize = TZuConfiguration::Instance().KepPaneFontDef().AsInteger();
    GImagesInstance = std::make_unique<TFormImages>(FontSize);
    GImagesInstance->Initialize();
    // Pixmaps must go before the application object does.
    qAddPostRoutine(&TFormImages::FreeInstance);
  }
  return *GImagesInstance;
}

// Lets a caller find out whether the pictures have been built without building them, as Instance
// would.
bool TFormImages::Exists() { return GImagesInstance != nullptr; }

// Can be called repeatedly, since resetting an empty pointer does nothing; both FinalizeFormImages
// and the application's clean-up call it. References obtained from Instance are invalid
// afterwards.
void TFormImages::FreeInstance() { GImagesInstance.reset(); }

// Draws only the base lists. The pane font size is stored here but first used by Initialize, which
// has to follow before the CorrectDPI lists hold anything.
TFormImages::TFormImages(int PaneFontSize) : FPaneFontSize(PaneFontSize) { FormCreate(); }

TFormImages::~TFormImages() = default;

void TFormImages::FormCreate() {
  Fill(ImagesFolder, FolderGlyphs());
  Fill(ImagesSummary, SummaryGlyphs());
  Fill(ImagesMenu, GenericGlyphs(C_MenuImageCount));
  Fill(ImagesMenu2, GenericGlyphs(C_Menu2ImageCount));
  Fill(ImagesTray, TrayGlyphs());
  Fill(ImagesSync, SyncGlyphs());
  Fill(ImagesTask, TaskGlyphs());
  Fill(ImagesOther, OtherGlyphs());
  Fill(ImagesQuickStart, QuickStartGlyphs());
  Fill(ImagesRichEdit, RichEditGlyphs());
  Fill(ImagesRibbonSmall, GenericGlyphs(C_RibbonSmallImageCount));
  Fill(ImagesRibbonBackStage, GenericGlyphs(C_RibbonBackStageImageCount));
  // The remembered indexes refer to attachment pictures in ImagesFolderCorrectDPI. Initialize
  // rebuilds that list from the base pictures alone, so old indexes would point past its end or at
  // the wrong picture.
  FImageListXref.clear();
}

// Fills the CorrectDPI lists from the base lists, which must be complete by now. The folder,
// summary and second menu lists pass false for bLimit and may grow past 32 pixels; the others stop
// there.
void TFormImages::Initialize() {
  ImagesFolder.SetOverlayImage(1, 1);
  ResizeImageListImagesforCorrectDPI(ImagesFolder, ImagesFolderCorrectDPI, false);
  // Must follow the resize call. AddFrom copies pictures but no overlay registrations, and
  // SetOverlayImage refuses an index that is not in the list yet.
  ImagesFolderCorrectDPI.SetOverlayImage(1, 1);
  ImagesSummary.SetOverlayImage(1, 1);
  ResizeImageListImagesforCorrectDPI(ImagesSummary, ImagesSummaryCorrectDPI, false);
  ImagesSummaryCorrectDPI.SetOverlayImage(1, 1);
  ResizeImageListImagesforCorrectDPI(ImagesMenu, ImagesMenuCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesMenu2, ImagesMenu2CorrectDPI, false);
  ResizeImageListImagesforCorrectDPI(ImagesTray, ImagesTrayCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesSync, ImagesSyncCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesTask, ImagesTaskCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesOther, ImagesOtherCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesQuickStart, ImagesQuickStartCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesRichEdit, ImagesRichEditCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesRibbonSmall, ImagesRibbonSmallCorrectDPI, true);
  ResizeImageListImagesforCorrectDPI(ImagesRibbonBackStage, ImagesRibbonBackStageCorrectDPI,
                                     true);
}

void TFormImages::ResizeImageListImagesforCorrectDPI(const TFormImageList& imgList,
                                                     TFormImageList& imgListCorrectDPI,
                                                     bool bLimit) {
  // Gives the target list the size and pictures of the source. Setting the size also empties the
  // target, so this can be repeated without doubling the entries.
  const auto CopyUnscaled = [&] {
    imgListCorrectDPI.SetSize(imgList.Width());
    for (int I = 0; I < imgList.Count(); ++I) imgListCorrectDPI.AddFrom(imgList, I);
  };
  // The base pictures are made for a pane font of 8, so at that size nothing needs drawing again.
  if (FPaneFontSize == 8) {
    CopyUnscaled();
    return;
  }
  // A pane font of 12 gives a factor of 1.5 and pictures of 16 * 12 / 8 = 24 pixels. At 20 the
  // result would be 40, which bLimit cuts to 32; without it, only the cap of 2 *
  // C_ZuPaneFontSizeMax applies. The product is computed in 64 bits because a very large setting
  // would overflow an int.
  const double Factor = FPaneFontSize / 8.0;
  // Never larger than the largest pane font size offered makes them: each list holds hundreds
  // of pictures, and a size from a hand-edited setting (800) took gigabytes.
  const int Size = bLimit && Factor > 2
                       ? 32
                       : static_cast<int>(std::min<int64_t>(int64_t(16) * FPaneFontSize / 8,
                                                            2 * C_ZuPaneFontSizeMax));
  // Pictures of no size (a pane font size of 0 or less) cannot be drawn.
  if (Size <= 0) {
    // A setting of 0 gives size 0 and one of -8 gives -16. Both end here with pictures at the base
    // size, and the trace records why they were not scaled.
    TraceStartup("Resizing Images error - now only copying images");
    CopyUnscaled();
    return;
  }
  // Drawn again at the new size rather than stretched from 16 pixels: the glyphs are shapes,
  // and stay sharp.
  imgListCorrectDPI.SetSize(Size);
  for (int I = 0; I < imgList.Count(); ++I) imgListCorrectDPI.AddFrom(imgList, I);
}

// Finds a picture for a file type in the desktop's icon theme, first the icon of the exact type,
// then that of its general group. If the theme has neither, one is drawn here.
QPixmap TFormImages::AttachmentPicture(const std::string& Extension, int Size) {
  const QMimeDatabase Mime;
  // Only the extension counts: with MatchExtension the file is not opened, so the made-up name
  // need not exist.
  const QMimeType Type = Mime.mimeTypeForFile(QString::fromStdString("junk." + Extension),
                                              QMimeDatabase::MatchExtension);
  QIcon Icon = QIcon::fromTheme(Type.iconName());
  if (Icon.isNull()) Icon = QIcon::fromTheme(Type.genericIconName());
  if (!Icon.isNull()) {
    // An icon may deliver a pixmap smaller than requested. AddPixmap evens that out when the
    // picture goes into a list.
    const QPixmap Themed = Icon.pixmap(Size, Size);
    if (!Themed.isNull()) return Themed;
  }
  // No icon theme: a generic attachment, a page with a paper clip.
  TFormImageList Generic("Generic", Size);
  Generic.AddGlyph(WithBadge([](QPainter& P) { Document(P); },
                             [](QPainter& P) { Paperclip(P); }));
  return Generic.Pixmap(0);
}

int TFormImages::AttachmentImageIndex(const std::string& Extension) {
  // The lock spans the search and the insertion, so two callers asking for the same new extension
  // cannot both add a picture.
  std::lock_guard Lock(FXrefLock);
  // Lower case makes "PDF" and "pdf" share one entry and one picture.
  const std::string Key = Lower(Extension);
  const auto It = FImageListXref.find(Key);
  if (It != FImageListXref.end()) return It->second;
  // The picture is appended, so indexes given out earlier stay valid. The index counts in
  // ImagesFolderCorrectDPI and has no counterpart in ImagesFolder.
  const int Index =
      ImagesFolderCorrectDPI.AddPixmap(AttachmentPicture(Key, ImagesFolderCorrectDPI.Width()));
  FImageListXref.emplace(Key, Index);
  return Index;
}

void InitializeFormImages() {
  // Registering does not build any pictures yet; the first query does that through Instance.
  TCltFolder::SetAttachmentImageQuery(
      [](const std::string& Extension) { return TFormImages::Instance().AttachmentImageIndex(Extension); });
}

void FinalizeFormImages() {
  // The query goes first: if it came in after the pictures were freed, it would make Instance
  // build the whole set again.
  TCltFolder::SetAttachmentImageQuery(nullptr);
  TFormImages::FreeInstance();
}
