#pragma once
#include <QFont>
#include <QPointer>

#include <memory>
#include <string>

#include "Mdv/FramePreview.h"
#include "Mdv/MdvPreviewSource.h"
#include "Zu/ZuCatalogId.h"
#include "ZuC/CltContent.h"
#include "ZuC/Ui/CltContentWidget.h"

class TMdoItem;
class TTxnDataSummary;

// The reading pane's content: the message list passes the summary of its focused message
// (a TTxnDataSummary*, or null for none) as the refresh context; the content decides whether
// the message must be read again, reads its item read-only through the MAPI layer and hands it
// to the frame, or shows a notice in place of a body. It never changes the read state.
// Errors while reading never leave the pane: they end in a notice. Main thread only.
class TCltItemPreview : public TCltPreview, public ICltContentWidget {
 public:
  explicit TCltItemPreview(ICltDockingControl* DockingControl);
  ~TCltItemPreview() override;

  // The factory TCltPreview::CreatePreview calls (registered by InitializeMdv).
  static std::unique_ptr<TCltPreview> Factory(ICltDockingControl* DockingControl);
  // The window's answers (not owned; nullptr: none).
  static void SetSource(IMdvPreviewSource* Source);
  static IMdvPreviewSource* Source();

  void InternalRefresh(void* Sender, void* Context, TeCltRefresh Refresh, bool bSetFocus) override;
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  void AppsKeyDown() override;
  // The reading pane always stays active.
  void Deactivate() override;
  void Enter() override;
  bool ExitQuery() override;
  TeCltControlType GetControlType(uintptr_t Handle) override;
  void Initialize() override;
  bool IsClientAreaHit() override;

  void CopySelected();
  bool IsTextSelected() const;
  bool IsHeaderFocused() const override;
  bool CanFocusNoteEditor() const override;
  bool IsNoteEditorFocused() const override;
  void FocusNoteEditor() override;
  std::string GetViewerDescription() const;
  void FocusSubject();
  void FocusCategories();
  // A new font (size) for the body: the shown message is shown again.
  void SetFont(const QFont& Font);
  void SetFontSize(TeZuFontSize Size);
  void DisplayMdoMessage(const TTxnDataSummary* Summary);

  // The pane's widget (the frame), which the docking control of the reading pane shows.
  QWidget* Widget() const { return FPreview.data(); }
  QWidget* ContentWidget() override { return FPreview.data(); }
  TFramePreview* Frame() const { return FPreview.data(); }

  std::u16string FFolderPath;
  const TTxnDataSummary* FSummary = nullptr;  // not owned
  TrZuCid FShortcutCid;
  QPointer<TFramePreview> FPreview;
  // Shared with the frame and the prompts of its attachment menu, which may outlive the
  // reading of the message (a refresh meanwhile).
  std::shared_ptr<TMdoItem> FItem;

 private:
  void Cancel();
  void Clear();
  void UpdateTabControl();
  std::unique_ptr<ICltContentControl> FFrameAdapter;
  std::unique_ptr<ICltContentControl> FTabAdapter;
};

// The notices of the reading pane.
extern const char* const rsMdvOutboxNotice;
extern const char* const rsMdvNotViewableNotice;  // %0:s article address, %1:s error code
extern const char* const rsMdvReadErrorNotice;    // followed by the escaped error text
extern const char* const rsMdvEmptyObjectNotice;
extern const char* const rsMdvExcludedFolderNotice;
