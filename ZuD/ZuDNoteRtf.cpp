/*
 * Converts a note between a Qt text document and RTF. The writer walks paragraphs and their
 * fragments, building the body while it collects the fonts and colours used. The tables must stand
 * before the body in the file but are complete only after the walk, so the output is put together
 * at the end. Reading is left to the reading pane's RTF reader and document filler.
 */
#include "ZuD/ZuDNoteRtf.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>

#include <cmath>
#include <vector>

#include "ZuC/Ui/MdvRtfDocument.h"
#include "ZuW/MdvRtfReader.h"

namespace {

// Index of Value in Table, added when missing.
template <class T>
size_t IndexOf(std::vector<T>& Table, const T& Value) {
  // A linear search keeps first-use order, so an index already written into the body stays right
  // as the table grows.
  for (size_t I = 0; I < Table.size(); ++I)
    if (Table[I] == Value) return I;
  Table.push_back(Value);
  return Table.size() - 1;
}

void AppendText(std::string& Out, const QString& Text) {
  for (const QChar Ch : Text) {
    const char16_t U = Ch.unicode();
    switch (U) {
      case u'\\': Out += "\\\\"; break;
      case u'{': Out += "\\{"; break;
      case u'}': Out += "\\}"; break;
      case u'\t': Out += "\\tab "; break;
      case u'\u2028': Out += "\\line "; break;
      case u'\n': Out += "\\line "; break;
      default:
        if (U >= 0x20 && U < 0x7F) {
          Out += static_cast<char>(U);
        } else if (U >= 0x20) {
          // RTF's \u takes a signed 16-bit number.
          Out += "\\u" + std::to_string(static_cast<int16_t>(U)) + "?";
        }
        break;
    }
  }
}

std::string FontName(const QTextCharFormat& F, const QFont& Default) {
  const QStringList Families = F.fontFamilies().toStringList();
  QString Name = Families.isEmpty() ? Default.family() : Families.first();
  // A semicolon ends a font table entry, and braces or a backslash would break the group, so they
  // are taken out of the name.
  Name.remove(QLatin1Char(';')).remove(QLatin1Char('{')).remove(QLatin1Char('}')).remove(QLatin1Char('\\'));
  return Name.toStdString();
}

}  // namespace

std::string ZuDNoteDocumentToRtf(const QTextDocument& Document) {
  const QFont Default = Document.defaultFont();
  // The default font is entered first so that it gets index 0, which \deff0 and the bullet's \f0
  // refer to.
  std::vector<std::string> Fonts{FontName(QTextCharFormat(), Default)};
  std::vector<uint32_t> Colors;
  std::string Body;
  for (QTextBlock B = Document.begin(); B.isValid(); B = B.next()) {
    Body += "\\pard";
    const Qt::Alignment A = B.blockFormat().alignment();
    if (A & Qt::AlignHCenter) Body += "\\qc";
    else if (A & Qt::AlignRight) Body += "\\qr";
    else Body += "\\ql";
    if (B.textList()) {
      // The bullet's own text sits in skipped destinations, so readers that know no numbering
      // still show the paragraph's text alone.
      Body += "{\\pntext\\f0\\'B7\\tab}{\\*\\pn\\pnlvlblt\\pnf0\\pnindent0{\\pntxtb\\'B7}}\\fi-200\\li200";
    }
    // The space ends the last control word; without it the text that follows could be read as part
    // of that word.
    Body += ' ';
    for (auto It = B.begin(); !It.atEnd(); ++It) {
      const QTextFragment Frag = It.fragment();
      if (!Frag.isValid()) continue;
      const QTextCharFormat F = Frag.charFormat();
      // Each fragment gets its own group, so its formatting ends at the closing brace and need not
      // be switched off.
      Body += "{\\f" + std::to_string(IndexOf(Fonts, FontName(F, Default)));
      // RTF counts font size in half points: 10.5 points becomes \fs21. A default font set in
      // pixels reports -1 points, and then no size is written.
      const double Points = F.fontPointSize() > 0 ? F.fontPointSize() : Default.pointSizeF();
      if (Points > 0) Body += "\\fs" + std::to_string(static_cast<int>(std::lround(Points * 2)));
      if (F.fontWeight() >= QFont::Bold) Body += "\\b";
      if (F.fontItalic()) Body += "\\i";
      if (F.fontUnderline()) Body += "\\ul";
      if (F.foreground().style() != Qt::NoBrush) {
        const QColor C = F.foreground().color();
        const uint32_t Rgb = static_cast<uint32_t>(C.red()) << 16 | static_cast<uint32_t>(C.green()) << 8 |
                             static_cast<uint32_t>(C.blue());
        // Index 0 of the table is the "auto" colour.
        Body += "\\cf" + std::to_string(IndexOf(Colors, Rgb) + 1);
      }
      Body += ' ';
      AppendText(Body, Frag.text());
      Body += '}';
    }
    Body += "\\par\n";
  }
  std::string Out = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl";
  for (size_t I = 0; I < Fonts.size(); ++I) Out += "{\\f" + std::to_string(I) + "\\fnil " + Fonts[I] + ";}";
  Out += "}\n{\\colortbl ;";
  for (uint32_t C : Colors)
    Out += "\\red" + std::to_string(C >> 16 & 0xFF) + "\\green" + std::to_string(C >> 8 & 0xFF) + "\\blue" +
           std::to_string(C & 0xFF) + ";";
  Out += "}\n\\viewkind4\\uc1\n" + Body + "}\n";
  return Out;
}

void ZuDNoteDocumentFromRtf(QTextDocument* Document, std::string_view Rtf) {
  MdvRtfFillDocument(Document, TMdvRtfReader::Read(Rtf));
}
