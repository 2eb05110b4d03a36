#pragma once
#include <cstdint>
#include <string>

// Writes a message's categories (names separated by line feeds, as the catalog keeps them) to
// its Outlook item through an item updater that the undo stack does not see: the category a
// subject rule gives a message is the catalog's doing, not the user's. A failure of the store
// raises the updater's error.
void AppWriteCategories(uint32_t StoreId, const std::string& EntryId,
                        const std::string& FolderEntryId, const std::u16string& Categories);

// Registers AppWriteCategories as the address resolution's category writer.
void AppRegisterCategoryWriter();
