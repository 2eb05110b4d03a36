#pragma once
#include <functional>
#include <string>
#include <vector>

#include "ZuA/ActActions.h"

// The File menu's commands: the catalog commands (through the dialog registry and the catalog
// object), the recent-catalog list of the current mail profile, Exit and the New-item family.
class TActFile : public TActGroup {
 public:
  static constexpr size_t C_MaxRecentCatalogs = 9;
  // The active message list's rebuild of its conversation index (the conversation view's);
  // none: the command asks and then does nothing.
  static void SetConversationRebuild(std::function<void()> Rebuild);
  explicit TActFile(TActActions& Registry);
  ~TActFile() override;

  void SetCatalogOpenState(TeZuCatalogOpenState eState) override;
  // Refills the recent list from the configuration: the current profile's catalogs, most recent
  // first, at most nine.
  void CatalogMruListChanged() override;
  const std::vector<std::string>& RecentCatalogs() const { return FRecent; }
  // Opens entry Index of the recent list (the catalog's open closes an open catalog first).
  void OpenRecent(size_t Index);

 private:
  TActActions& FRegistry;
  std::vector<std::string> FRecent;
};

extern TActFile* FileActions;
