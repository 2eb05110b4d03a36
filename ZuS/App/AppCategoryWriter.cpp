/*
 * Turns the catalog's list of category names into one comma-separated text and has an item updater
 * write it to a single item.
 */
#include "ZuS/App/AppCategoryWriter.h"

#include "Mdo/MdoItemUpdater.h"
#include "ZuS/App/AppMessageAddress.h"

void AppWriteCategories(uint32_t StoreId, const std::string& EntryId,
                        const std::string& FolderEntryId, const std::u16string& Categories) {
  // The updater takes Outlook's own form of the list: the names separated by commas.
  std::u16string CommaText;
  size_t Start = 0;
  // With "A\n\nB" the empty middle name is dropped and the text becomes "A, B"; Start may equal
  // the size, so an empty list passes once and adds nothing.
  while (Start <= Categories.size()) {
    size_t End = Categories.find(u'\n', Start);
    if (End == std::u16string::npos) End = Categories.size();
    if (End > Start) {
      if (!CommaText.empty()) CommaText += u", ";
      CommaText += Categories.substr(Start, End - Start);
    }
    Start = End + 1;
  }
  TMdoItemUpdater* Updater = new TMdoItemUpdater("Update Categories", mdoIgnoreUndo);
  try {
    Updater->SetCategories(CommaText);
    Updater->AddItem(StoreId, EntryId, FolderEntryId);
    Updater->Process();
  } catch (...) {
    Updater->Release();
    throw;
  }
  Updater->Release();
}

void AppRegisterCategoryWriter() { TAppMessageAddress::SetCategoryWriter(&AppWriteCategories); }
