#pragma once
#include <QImage>
#include <QTextDocument>
#include <QVariant>

class QUrl;

// What a rich-text document is answered for a resource (an image, a style sheet, a background)
// that the program does not serve itself. An invalid answer would never do: QTextDocument then
// loads the address itself, reading file: URLs and paths (absolute, or relative to the working
// folder) from the disk, so text from a message ("<img src=/etc/shadow>", "file:///dev/zero",
// a FIFO that never ends) would make the program open local files. Qt's image drawing, too,
// loads an image by its address from the disk when the document gives it no picture, and the
// document keeps each answer by address alone, whatever type it was asked for. So an image is
// answered with the missing-image picture, and an answer that is no picture (a style sheet, a
// background refused while the markup is parsed) first gives its address a blank picture as
// the document's resource, which the document looks up ahead of the answers it keeps.
// Main thread only (the pictures come from the style).
class TLumRefusedResources {
 public:
  // The answer for a resource of Type at Name that is not served.
  QVariant Refuse(QTextDocument* Document, int Type, const QUrl& Name);
  // Value, an answer that is no picture, for Name: Name first gets a blank picture.
  QVariant NoPicture(QTextDocument* Document, const QUrl& Name, const QVariant& Value);
  // What an image that is not served draws: the style's file icon (never null).
  QImage MissingImage();
  // A transparent picture, for addresses whose answer was no picture.
  QImage BlankImage();

 private:
  QImage FMissingImage, FBlankImage;
};

// A document that serves no resource of its own (its text comes from a message, or may):
// everything its markup names is refused as above. For documents drawn or printed without a
// text widget; a widget's document asks the widget (see TLumRefusedResources).
class TLumLocalFreeDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  QVariant loadResource(int Type, const QUrl& Name) override;

 private:
  TLumRefusedResources FRefused;
};
