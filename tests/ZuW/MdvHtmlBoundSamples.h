#pragma once
// HTML bodies for the tests of the viewers' bounds: deep nesting as trials sent it, and an
// ordinary newsletter that must show as it is.
#include <string>

inline std::string MdvBoundRepeat(const std::string& Piece, int Times) {
  std::string Out;
  Out.reserve(Piece.size() * static_cast<size_t>(Times));
  for (int I = 0; I < Times; ++I) Out += Piece;
  return Out;
}

// Open Levels times, the inner text, then Close as many times.
inline std::string MdvBoundNested(const std::string& Open, const std::string& Close, int Levels,
                                  const std::string& Inner = "deep") {
  return MdvBoundRepeat(Open, Levels) + Inner + MdvBoundRepeat(Close, Levels);
}

// A newsletter as senders lay them out: a centring table, a 600-pixel column, a table per
// article with a picture cell and a text cell that holds a table with a button table in it
// (six deep), a conditional comment for one mail program, unclosed paragraphs and cells.
inline std::string MdvBoundNewsletter() {
  std::string H =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\n"
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
      "<title>The monthly letter</title><style type=\"text/css\">body { margin: 0 } td.text > a { color: #c00 }"
      "</style><!--[if mso]><style>table { border-collapse: collapse }</style><![endif]--></head>\n"
      "<body style=\"margin:0\"><center>"
      "<table width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\"><tr><td align=\"center\">"
      "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\"><tr><td>"
      "<p>Dear reader,<p>here is what happened this month.<br>";
  for (int I = 0; I < 20; ++I) {
    const std::string N = std::to_string(I);
    H += "<table width=\"100%\"><tr><td class=\"text\"><table><tr>"
         "<td width=\"200\"><img src=\"cid:pic" + N + "@example.org\" width=\"200\" alt=\"\"/></td>"
         "<td><table><tr><td><h2>Article " + N + "</h2><p>Lorem ipsum dolor sit amet, <b>consectetur</b> "
         "adipiscing elit, <a href=\"https://example.org/a" + N + "\">sed do eiusmod</a> tempor.<br>"
         "<table cellpadding=\"8\"><tr><td style=\"background:#c00\"><a href=\"https://example.org/r" + N +
         "\">Read more</a></td></tr></table>"
         "<!--[if mso]></td></tr></table><![endif]-->"
         "</td></tr></table></td></tr></table></td></tr></table>\n";
  }
  H += "<table width=\"100%\"><tr><td>Unsubscribe<td>Settings<td>Imprint<tr><td colspan=3>Example Ltd.</table>"
       "<p>You receive this letter because you asked for it.<p>&copy; Example Ltd."
       "</td></tr></table></td></tr></table></center></body></html>\n";
  return H;
}
