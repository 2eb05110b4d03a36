#include "ZuS/Txn/TxnMessage.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "Lum/LumException.h"
#include "Lum/LumLog.h"
#include "Mdo/MdoAddress.h"
#include "ZuS/App/AppAttach.h"
#include "ZuS/App/AppMessage.h"
#include "ZuS/App/AppMessageAddress.h"
#include "ZuS/App/AppTimer.h"
#include "ZuS/Srv/SrvSession.h"

namespace {

const TteZuCidType& MessageKinds() {
  static const TteZuCidType Kinds{zuAttachCid, zuShortcutCid, zuMessageCid, zuContentCid};
  return Kinds;
}

}  // namespace

void TTxnMessageDelete::ProcessServer(TSrvSession* Session) {
  if (ShortcutList.Count() > 0) ValidateCidList(ShortcutList, MessageKinds());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  for (size_t i = 0; i < ShortcutList.Count(); ++i) {
    Session->BeginTransaction();
    try {
      TAppMessageDelete::Delete(Tables, ShortcutList.Get(i)->MessageId);
      Session->EndTransaction();
    } catch (...) {
      TLumLog::WriteLogFileNoMax(" TTxnMessageDelete.ProcessServer AbortTransaction");
      Session->AbortTransaction();
      throw;
    }
  }
}

std::u16string TTxnMessageReadHeader::FormatLongDateTime(double UTCDateTime) {
  const double Local = TAppTimer::UtcToLocal(UTCDateTime);
  // ICU takes milliseconds since 1970 of a zone; the local clock time is formatted as if it
  // were UTC, so no second zone conversion happens.
  const UDate Millis = (Local - 25569.0) * 86400000.0;
  std::unique_ptr<icu::DateFormat> Format(icu::DateFormat::createDateTimeInstance(
      icu::DateFormat::kFull, icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!Format) return {};
  Format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
  icu::UnicodeString Text;
  Format->format(Millis, Text);
  return std::u16string(reinterpret_cast<const char16_t*>(Text.getBuffer()), size_t(Text.length()));
}

void TTxnMessageReadHeader::ProcessServer(TSrvSession* Session) {
  if (bKepFullLogging) TLumLog::WriteLogFileNoMax("TTxnMessageReadHeader.ProcessServer ENTERED");
  ValidateCid(MessageCid, MessageKinds());
  TDbTables Tables;
  Session->UseCoreTables(Tables);
  TDbDataSummary Summary;
  Summary.MessageId = MessageCid.MessageId;
  TAppMessage::ReadSummaryPK(Tables, Summary, dbNoLock, appException);
  TDbDataDetail Detail;
  Detail.MessageId = MessageCid.MessageId;
  TAppMessage::ReadDetailPK(Tables, Detail, dbNoLock, appException);
  TMdoAddresses Addresses;
  TAppMessageAddress::DecodeAddresses(Detail, Addresses);
  auto Names = [&](TeMdoAddressRole Role) { return Addresses.FormatNames(Role, 0, u"; ", false); };
  Header = u"From: " + Names(mdoFromAddress);
  if (Addresses.Count(mdoSendAddress) > 0) Header += u"  Sent by: " + Names(mdoSendAddress);
  if (Summary.Direction == mdoDirectionReceive)
    Header += u"\r\nReceived: " + FormatLongDateTime(Summary.ReceiveDateTime);
  else
    Header += u"\r\nSent: " + FormatLongDateTime(Summary.SendDateTime);
  Header += u"\r\nTo: " + Names(mdoToAddress);
  if (Addresses.Count(mdoCcAddress) > 0) Header += u"\r\nCc: " + Names(mdoCcAddress);
  if (Addresses.Count(mdoBccAddress) > 0) Header += u"\r\nBcc: " + Names(mdoBccAddress);
  Header += u"\r\nSubject: " + Summary.Subject;
}
