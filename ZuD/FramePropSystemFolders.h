#pragma once
#include <QWidget>

#include "ZuD/FormPropFolder.h"

class QCheckBox;
class QLineEdit;
class QTreeWidget;

// The property pages of the system folders that sort correspondent, bulk, category and hot
// folders by activity (new, current, dormant), of Outlook folders, and the group and search
// pages that the dialog can build but no folder kind selects. Each adds one part below the top
// part; the top part saves first.

// The day count of an automatic move: a whole number from 1 to 65535 (the stored field is 16
// bits); otherwise "The number of days must be greater than zero." is shown and the save is
// aborted silently.
uint16_t PropFolderDays(const QString& Text);

// "New folders to Current after N days".
class TFramePropNewSystem : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePropNewSystem(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  void SaveChanges();
  QCheckBox* CheckAutoMove = nullptr;
  QLineEdit* EditDays = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
};

// "Current folders to Dormant if inactive for N days" and the Outlook contact of a new
// correspondent (cut off where the folder does not permit it).
class TFramePropCurrentSystem : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePropCurrentSystem(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  void SaveChanges();
  QCheckBox* CheckAutoMove = nullptr;
  QLineEdit* EditDays = nullptr;
  QWidget* PanelAutoCreate = nullptr;
  QCheckBox* CheckAutoCreate = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
};

// "Dormant folders to Current on a new message".
class TFramePropDormantSystem : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePropDormantSystem(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  void SaveChanges();
  QCheckBox* CheckAutoMove = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
};

// Creating correspondents inside a group for listed domains (no folder kind shows it).
class TFramePropCorrespGroup : public QWidget {
  Q_OBJECT
 public:
  explicit TFramePropCorrespGroup(QWidget* Parent = nullptr);
  void SetFolder(TCltFolder* Folder);
  void SaveChanges();
  QCheckBox* CheckAutoCreate = nullptr;
  QTreeWidget* ListDomains = nullptr;

 private:
  TCltFolder* FFolder = nullptr;
};

class TFrameNewSystemFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameNewSystemFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
  TFramePropNewSystem* FrameNewSystem = nullptr;
};

class TFrameCurrentSystemFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameCurrentSystemFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
  TFramePropCurrentSystem* FrameCurrentSystem = nullptr;
};

class TFrameDormantSystemFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameDormantSystemFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
  TFramePropDormantSystem* FrameDormantSystem = nullptr;
};

// The counts and the "Exclude from KEP" mark of an Outlook folder.
class TFrameOutlookFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameOutlookFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
  TFramePropFolderCounts* FrameFolderCounts = nullptr;
  QCheckBox* CheckSpamFolder = nullptr;
  QCheckBox* CheckNotInActiveFolder = nullptr;  // hidden: the program never permits it
};

class TFrameCorrespGroupFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameCorrespGroupFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
  TFramePropCorrespGroup* FrameCorrespGroup = nullptr;
};

class TFrameSearchFolder : public TFramePropPage {
  Q_OBJECT
 public:
  explicit TFrameSearchFolder(TFormPropFolder* Form);
  void FolderChanged() override;
  void SaveChanges() override;
};
