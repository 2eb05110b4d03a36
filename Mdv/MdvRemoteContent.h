#pragma once
#include <QUrl>

#include <cstdint>

// What the reading pane's HTML viewers may load from outside the message. Whatever a body
// loads from a server tells that server that (and when, and from where) the message was read:
// tracking pictures exist for nothing else. So nothing remote loads unless the user allows
// remote images, by the option "GetInternetImages" (off by default) or by "Show images" for
// the one message shown, and even then only images, as the option says: style sheets, fonts,
// media, frames, prefetches and every other kind of request stay refused. An image whose host
// is a literal IP address (IsSafeURL) never loads. The decision is this one function, which
// both viewers ask (the internal viewer for its images, the web viewer's request interceptor
// for every request).

// The kind of a request, as far as the decision goes.
enum TeMdvResourceKind : uint8_t { mdvResourceImage, mdvResourceOther };

enum TeMdvRemoteLoad : uint8_t {
  mdvLoadLocal,     // the message's own content ("vnd.morva.msg:", "cid:", data:, about:): loads
  mdvLoadRemote,    // a remote image while remote images are allowed: loads
  mdvLoadHeldBack,  // a remote image that would load if the user allowed remote images
  mdvLoadRefused,   // never loads: any other kind or scheme, or a literal IP address
};

// Whether the URL's scheme reaches a server: http and https, the only remote schemes a
// viewer would ever fetch from.
bool MdvIsRemoteUrl(const QUrl& Url);

// What becomes of a request for Url of the given kind.
TeMdvRemoteLoad MdvRemoteLoad(const QUrl& Url, TeMdvResourceKind Kind, bool RemoteImagesAllowed);
