#include "Mdv/MdvRemoteContent.h"

#include <gtest/gtest.h>

// What a body may load: its own content always; a remote image only while allowed; nothing
// else remote ever (a style sheet, font, frame or prefetch tells the sender as much as a
// picture does, and the option speaks of images only).
TEST(MdvRemoteContent, OnlyRemoteImagesLoadAndOnlyWhileAllowed) {
  struct Case {
    const char* Url;
    TeMdvResourceKind Kind;
    TeMdvRemoteLoad Off;  // remote images not allowed
    TeMdvRemoteLoad On;   // allowed
    const char* Why;
  };
  const TeMdvResourceKind I = mdvResourceImage, O = mdvResourceOther;
  const TeMdvRemoteLoad Local = mdvLoadLocal, Remote = mdvLoadRemote, Held = mdvLoadHeldBack,
                        Refused = mdvLoadRefused;
  const Case Cases[] = {
      {"vnd.morva.msg:", O, Local, Local, "the body itself"},
      {"cid:pic1@example.org", I, Local, Local, "a part of the message"},
      {"data:image/png;base64,AAAA", I, Local, Local, "bytes carried in the message"},
      {"about:blank", O, Local, Local, "a blank page"},
      {"http://track.example.com/open.gif?id=42", I, Held, Remote, "a tracking picture"},
      {"HTTPS://Example.COM/logo.png", I, Held, Remote, "scheme in capitals"},
      {"https://example.com/style.css", O, Refused, Refused, "a style sheet"},
      {"https://fonts.example.com/face.woff2", O, Refused, Refused, "a font"},
      {"https://example.com/clip.mp4", O, Refused, Refused, "video or audio"},
      {"https://example.com/frame.html", O, Refused, Refused, "a frame"},
      {"http://192.0.2.7/pixel.gif", I, Refused, Refused, "an address written as digits"},
      {"http://0xC0.0.2.7/pixel.gif", I, Refused, Refused, "an address written in hexadecimal"},
      {"http://[2001:db8::7]/pixel.gif", I, Refused, Refused, "an IPv6 address"},
      {"ftp://example.com/pixel.gif", I, Refused, Refused, "another network scheme"},
      {"ws://example.com/socket", O, Refused, Refused, "a web socket"},
      {"file:///etc/passwd", I, Refused, Refused, "a local file"},
      {"/etc/hosts", I, Refused, Refused, "a bare path"},
      {"blob:https://example.com/1", I, Refused, Refused, "a blob"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(MdvRemoteLoad(QUrl(C.Url), C.Kind, false), C.Off) << C.Why << ": " << C.Url;
    EXPECT_EQ(MdvRemoteLoad(QUrl(C.Url), C.Kind, true), C.On) << C.Why << ": " << C.Url;
  }
  EXPECT_TRUE(MdvIsRemoteUrl(QUrl("https://example.com/")));
  EXPECT_FALSE(MdvIsRemoteUrl(QUrl("cid:x")));
}
