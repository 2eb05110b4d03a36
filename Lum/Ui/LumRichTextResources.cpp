#include "Lum/Ui/LumRichTextResources.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <QUrl>

QVariant TLumRefusedResources::Refuse(QTextDocument* Document, int Type, const QUrl& Name) {
  // The document is empty only while setHtml parses the markup, when backgrounds are asked
  // for: an empty answer leaves the element its own colour, which a picture would cover.
  if (Type == QTextDocument::ImageResource && !Document->isEmpty()) return MissingImage();
  return NoPicture(Document, Name, QByteArray());
}

QVariant TLumRefusedResources::NoPicture(QTextDocument* Document, const QUrl& Name, const QVariant& Value) {
  Document->addResource(QTextDocument::ImageResource, Name, BlankImage());
  return Value;
}

QImage TLumRefusedResources::MissingImage() {
  if (FMissingImage.isNull() && QApplication::style())
    FMissingImage = QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16).toImage();
  // Never a null picture: the image drawing would load the address from the disk instead.
  if (FMissingImage.isNull()) FMissingImage = BlankImage();
  return FMissingImage;
}

QImage TLumRefusedResources::BlankImage() {
  if (FBlankImage.isNull()) {
    FBlankImage = QImage(16, 16, QImage::Format_ARGB32_Premultiplied);
    FBlankImage.fill(Qt::transparent);
  }
  return FBlankImage;
}

QVariant TLumLocalFreeDocument::loadResource(int Type, const QUrl& Name) { return FRefused.Refuse(this, Type, Name); }
