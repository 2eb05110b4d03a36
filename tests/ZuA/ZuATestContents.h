#pragma once
// Recording contents for the docking layout's tests: a folder view, a message list and a
// reading pane, each a labelled widget that takes the focus, counting how often they are made
// and freed and what the docking manager asks of them.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ZuC/CltContent.h"
#include "ZuC/Ui/CltContentWidget.h"

struct TZuATestLog {
  int Made = 0;
  int Freed = 0;
  std::map<TeCltContentId, int> MadeById;
  std::vector<std::string> Calls;  // "<id>:Enter", "<id>:SetFocus", "<id>:Refresh:<kind>", ...
  bool RefuseExit = false;
  static TZuATestLog& Instance() {
    static TZuATestLog Log;
    return Log;
  }
  void Reset() { *this = TZuATestLog(); }
};

// The content's widget is a label inside a frame; the label takes the focus, so focusing the
// content moves the window's focus into its docking control.
template <typename TBase>
class TZuATestContent : public TBase, public ICltContentWidget, public ICltColumnHeaderState {
 public:
  explicit TZuATestContent(ICltDockingControl* Control) : TBase(Control) {
    FWidget = new QWidget;
    FWidget->setObjectName(QString("Content%1").arg(int(this->ContentId())));
    auto* Layout = new QVBoxLayout(FWidget);
    FLabel = new QLabel(QString::fromStdU16String(Control->Name().empty() ? u"content" : Control->Name()), FWidget);
    FLabel->setObjectName("ContentLabel");
    FLabel->setFocusPolicy(Qt::StrongFocus);
    FLabel->setAlignment(Qt::AlignCenter);
    Layout->addWidget(FLabel);
    auto& Log = TZuATestLog::Instance();
    ++Log.Made;
    ++Log.MadeById[this->ContentId()];
  }
  ~TZuATestContent() override {
    ++TZuATestLog::Instance().Freed;
    delete FWidget;
  }
  QWidget* ContentWidget() override { return FWidget; }
  void InternalRefresh(void*, void*, TeCltRefresh, bool) override {}
  void InternalRefreshTree2(void*, void*, TeCltRefresh, bool) override {}
  void Enter() override { Record("Enter"); }
  bool ExitQuery() override { return !TZuATestLog::Instance().RefuseExit; }
  void SetFocus(TeCltFocusId) override {
    Record("SetFocus");
    FLabel->setFocus();
  }
  void RefreshContent(TeCltRefresh Kind) override { Record("Refresh:" + std::to_string(int(Kind))); }
  TeCltControlType GetControlType(uintptr_t Handle) override {
    return Handle == reinterpret_cast<uintptr_t>(FLabel) ? cltTabControl : cltUncoupledControl;
  }
  std::vector<uint8_t> SaveColumnHeader() override { return Header; }
  bool LoadColumnHeader(const std::vector<uint8_t>& Bytes) override {
    Header = Bytes;
    return true;
  }
  QLabel* Label() const { return FLabel; }
  std::vector<uint8_t> Header;

 private:
  void Record(const std::string& What) {
    TZuATestLog::Instance().Calls.push_back(std::to_string(int(this->ContentId())) + ":" + What);
  }
  QWidget* FWidget = nullptr;
  QLabel* FLabel = nullptr;
};

using TZuATestView = TZuATestContent<TCltView>;
using TZuATestList = TZuATestContent<TCltList>;
using TZuATestPreview = TZuATestContent<TCltPreview>;

// Registers the three factories for its scope.
class TZuATestFactories {
 public:
  TZuATestFactories() {
    TZuATestLog::Instance().Reset();
    TCltView::SetViewFactory([](ICltDockingControl* C) { return std::make_unique<TZuATestView>(C); });
    TCltList::SetListFactory([](ICltDockingControl* C) { return std::make_unique<TZuATestList>(C); });
    TCltPreview::SetPreviewFactory([](ICltDockingControl* C) { return std::make_unique<TZuATestPreview>(C); });
  }
  ~TZuATestFactories() {
    TCltView::SetViewFactory(nullptr);
    TCltList::SetListFactory(nullptr);
    TCltPreview::SetPreviewFactory(nullptr);
  }
};
