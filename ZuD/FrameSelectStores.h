#pragma once
#include <functional>

#include <QWidget>

#include "ZuD/WizPickers.h"

class QTreeWidget;
class QTreeWidgetItem;

// The store picker: a check list of the profile's message stores ("Message Store", "Type"),
// the default store in bold, unavailable ones grey. The rules are TWizStorePicker's.
class TFrameSelectStores : public QWidget {
  Q_OBJECT

 public:
  explicit TFrameSelectStores(QWidget* Parent = nullptr);

  // Shows the picker's rows again (after the rules changed them).
  void Reload();
  // Called after every check or uncheck the rules accepted.
  std::function<void()> OnChecked;

  TWizStorePicker FPicker;
  QTreeWidget* Tree = nullptr;

 private:
  void ItemChanged(QTreeWidgetItem* Item);
  bool FLoading = false;
};
