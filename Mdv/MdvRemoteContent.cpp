#include "Mdv/MdvRemoteContent.h"

#include "Zu/ZuUtils.h"

bool MdvIsRemoteUrl(const QUrl& Url) {
  const QString Scheme = Url.scheme().toLower();
  return Scheme == "http" || Scheme == "https";
}

TeMdvRemoteLoad MdvRemoteLoad(const QUrl& Url, TeMdvResourceKind Kind, bool RemoteImagesAllowed) {
  const QString Scheme = Url.scheme().toLower();
  // The body itself and its parts come from the message; data: carries its bytes in it.
  if (Scheme == "vnd.morva.msg" || Scheme == "cid" || Scheme == "data" || Scheme == "about") return mdvLoadLocal;
  if (Kind != mdvResourceImage || !MdvIsRemoteUrl(Url) || !Url.isValid() ||
      !IsSafeURL(Url.toString().toStdString()))
    return mdvLoadRefused;
  return RemoteImagesAllowed ? mdvLoadRemote : mdvLoadHeldBack;
}
