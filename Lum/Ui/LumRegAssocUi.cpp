/*
 * Finds the themed icon for a file name, paints it into fixed-size pixmaps and picks an icon theme
 * where the platform gives none. The two bitmap functions share DrawIcon, which asks
 * GetAssociatedIcon for the picture. LumUiChooseIconTheme sets Qt's global search paths and theme
 * name, which later QIcon::fromTheme lookups read, so it belongs before the first icon request.
 */
#include "Lum/Ui/LumRegAssocUi.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>
#include <QStyle>

#include "Lum/LumRegAssoc.h"

namespace {

QPixmap DrawIcon(const std::string& FileName, const QColor& Background, int Size) {
  QPixmap Bitmap(Size, Size);
  // A new QPixmap holds undefined pixels, so it is filled even when no valid colour is given.
  Bitmap.fill(Background.isValid() ? Background : QColor(Qt::transparent));
  QPainter P(&Bitmap);
  GetAssociatedIcon(FileName).paint(&P, QRect(0, 0, Size, Size));
  return Bitmap;
}

}  // namespace

QIcon GetAssociatedIcon(const std::string& FileName) {
  for (const std::string& Name : GetAssociatedIconNames(FileName)) {
    const QIcon Icon = QIcon::fromTheme(QString::fromStdString(Name));
    if (!Icon.isNull()) return Icon;
  }
  // Types the desktop's database does not list but Qt's own copy knows.
  const QMimeType Type =
      QMimeDatabase().mimeTypeForFile(QString::fromStdString(FileName), QMimeDatabase::MatchExtension);
  // The default type means that the extension is unknown; it is passed over so that the style's
  // file icon is used.
  if (Type.isValid() && !Type.isDefault()) {
    for (const QString& Name : {Type.iconName(), Type.genericIconName()}) {
      const QIcon Icon = QIcon::fromTheme(Name);
      if (!Icon.isNull()) return Icon;
    }
  }
  return QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

QPixmap GetAssociatedBitmap32(const std::string& FileName, const QColor& Background) {
  return DrawIcon(FileName, Background, 32);
}

QPixmap GetAssociatedBitmap16(const std::string& FileName, const QColor& Background) {
  return DrawIcon(FileName, Background, 16);
}

void LumUiChooseIconTheme() {
  // Without a desktop's platform theme Qt looks for icons in its resources only: add the
  // desktop's icon folders (in the icon theme standard's search order).
  QStringList Paths = QIcon::themeSearchPaths();
  QStringList Wanted;
  const QByteArray Home = qgetenv("HOME");
  const QByteArray DataHome = qgetenv("XDG_DATA_HOME");
  Wanted << (DataHome.isEmpty() ? QString::fromLocal8Bit(Home) + "/.local/share"
                                : QString::fromLocal8Bit(DataHome)) +
                "/icons";
  if (!Home.isEmpty()) Wanted << QString::fromLocal8Bit(Home) + "/.icons";
  QByteArray DataDirs = qgetenv("XDG_DATA_DIRS");
  if (DataDirs.isEmpty()) DataDirs = "/usr/local/share:/usr/share";
  for (const QString& Dir : QString::fromLocal8Bit(DataDirs).split(':', Qt::SkipEmptyParts))
    Wanted << Dir + "/icons";
  // Found folders go after Qt's own, which keep their precedence.
  for (const QString& Dir : Wanted)
    if (!Paths.contains(Dir) && QFileInfo(Dir).isDir()) Paths << Dir;
  QIcon::setThemeSearchPaths(Paths);
  if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));

  if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor")) return;
  // The theme order outranks the folder order: Adwaita in the last folder wins over breeze in the
  // first. With none installed the theme name stays as it was.
  for (const char* Theme : {"Adwaita", "breeze", "gnome", "oxygen", "hicolor"}) {
    for (const QString& Path : Paths) {
      if (QFileInfo::exists(QDir(Path).filePath(QString::fromUtf8(Theme) + "/index.theme"))) {
        QIcon::setThemeName(QString::fromUtf8(Theme));
        return;
      }
    }
  }
}
