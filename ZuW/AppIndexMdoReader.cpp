#include "ZuW/AppIndexMdoReader.h"

#include <memory>

#include "Lum/LumUtf.h"
#include "Mdo/MdoBody.h"
#include "Mdo/MdoGlobal.h"
#include "Mdo/MdoItem.h"
#include "Mdo/MdoSession.h"
#include "Mdo/MdoStore.h"
#include "ZuW/AppIndexTextHandOff.h"

TeAppIndexItemResult TAppIndexMdoReader::ReadItem(const TDbDataSummary& Summary, TrAppIndexItem& Item) {
  if (!TMdoSession::Exists()) return appIndexItemStoreNotOpen;
  TMdoSession& Session = TMdoSession::Instance();
  if (!Session.MapiSession()) return appIndexItemStoreNotOpen;
  TMdoStore* Store = Session.FindStore(Summary.StoreId, mdoNoException);
  if (!Store || !Store->FIsActive || !Store->FIsAvailable || !Store->FMapiMsgStore)
    return appIndexItemStoreNotOpen;

  // The synchronisation that filed the message a moment ago made its index text already; the
  // traces that choose another body or compare conversions read the item themselves.
  TrAppIndexText Handed;
  if (Item.DebugBodyType == mdoBodyUnknown && !Item.DebugHyperlinks &&
      Item.DebugCompare == seDebugNoCompare && TAppIndexTextHandOff::Take(Summary, Handed)) {
    Item.IndexStream = std::move(Handed.Text);
    Item.IndexCrc = static_cast<int32_t>(TMdoBody::IndexCrcOf(Item.IndexStream));
    Item.ConvertError = Handed.ConvertError;
    Item.CodePage = Handed.CodePage;
    Item.StoreName = Utf16ToUtf8(Store->FName);
    Item.IndexBodyType = Handed.BodyType;
    Item.HasDebugCompareStream = false;
    return appIndexItemRead;
  }

  std::unique_ptr<TMdoItem> MdoItem;
  try {
    // Only the columns the index needs (the code page among them), whatever the item's type.
    MdoItem = TMdoItem::Read(Store, Summary.EntryId,
                             MdoReadFlag(mdoReadOnly) | MdoReadFlag(mdoOnlyWordIndexProps));
  } catch (const EMdoNotFound&) {
    return appIndexItemNotFound;
  } catch (const EMdoNotAvailable&) {
    // The store went away between the look-up and the open (taken offline, removed).
    return appIndexItemStoreNotOpen;
  }

  TMdoBody& Body = MdoItem->GetBody();
  Body.FDebugIndexBodyType = Item.DebugBodyType;
  Body.FDebugIndexHyperlinks = Item.DebugHyperlinks;
  Item.IndexStream = Body.GetIndexStream();
  // The indexer's text carries no terminating zero; the CRC is the same either way.
  while (!Item.IndexStream.empty() && Item.IndexStream.back() == u'\0') Item.IndexStream.pop_back();
  Item.IndexCrc = static_cast<int32_t>(Body.GetIndexCrc());
  Item.ConvertError = Body.FIndexConvertError;
  Item.CodePage = MdoItem->FCodePage;
  Item.StoreName = Utf16ToUtf8(Store->FName);
  Item.IndexBodyType = Body.FIndexStreamType;
  Item.HasDebugCompareStream =
      Item.DebugCompare != seDebugNoCompare &&
      TAppIndexEngine::ConvertForCompare(Item.DebugCompare, *MdoItem, Item.DebugHyperlinks,
                                         Item.DebugCompareStream);
  return appIndexItemRead;
}

void AppIndexRegisterMdoReader() { TAppIndexEngine::SetItemReader(std::make_shared<TAppIndexMdoReader>()); }
