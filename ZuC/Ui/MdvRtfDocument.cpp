/*
 * Rebuilds a QTextDocument from parsed rich text: the old contents are cleared, each paragraph
 * becomes one block, and its runs go in one after another with their own formats. Neighbouring
 * bulleted paragraphs share one list object, which a plain paragraph ends. One cursor does all the
 * inserting.
 */
#include "ZuC/Ui/MdvRtfDocument.h"

#include <QColor>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include "ZuW/MdvRtfReader.h"

void MdvRtfFillDocument(QTextDocument* Document, const TrMdvRtfDocument& Rtf) {
  Document->clear();
  QTextCursor C(Document);
  // One edit: the document (and a widget's layout over it) takes the paragraphs in once, not
  // after each of them (100,000 paragraphs took half a minute).
  C.beginEditBlock();
  const QTextCharFormat Base = C.charFormat();
  bool First = true;
  QTextList* Bullets = nullptr;  // the list of the bulleted paragraphs in a row
  for (const TrMdvRtfParagraph& P : Rtf.Paragraphs) {
    // A cleared document already holds one empty block, which the first paragraph uses.
    if (!First) C.insertBlock();
    First = false;
    QTextBlockFormat Block = C.blockFormat();
    Block.setAlignment(P.Align == TrMdvRtfParagraph::alCenter  ? Qt::AlignHCenter
                       : P.Align == TrMdvRtfParagraph::alRight ? Qt::AlignRight
                       : P.Align == TrMdvRtfParagraph::alJustify ? Qt::AlignJustify
                                                                 : Qt::AlignLeft);
    // insertBlock carries the previous block's format over, list membership included; -1 takes the
    // new block out of that list.
    Block.setObjectIndex(-1);
    C.setBlockFormat(Block);
    if (P.Bullet) {
      if (Bullets) {
        Bullets->add(C.block());
      } else {
        QTextListFormat List;
        List.setStyle(QTextListFormat::ListDisc);
        Bullets = C.createList(List);
      }
    } else {
      if (QTextList* L = C.block().textList()) L->remove(C.block());
      Bullets = nullptr;
    }
    for (const TrMdvRtfRun& R : P.Runs) {
      QTextCharFormat F = Base;
      if (R.Bold) F.setFontWeight(QFont::Bold);
      if (R.Italic) F.setFontItalic(true);
      if (R.Underline) F.setFontUnderline(true);
      // Sizes count half points: 23 gives 11.5 pt, and 0 keeps the default size.
      if (R.HalfPoints > 0) F.setFontPointSize(R.HalfPoints / 2.0);
      if (R.Color != TrMdvRtfRun::C_DefaultColor)
        F.setForeground(QColor((R.Color >> 16) & 0xFF, (R.Color >> 8) & 0xFF, R.Color & 0xFF));
      C.insertText(QString::fromUtf16(R.Text.data(), static_cast<qsizetype>(R.Text.size())), F);
    }
  }
  C.endEditBlock();
}
