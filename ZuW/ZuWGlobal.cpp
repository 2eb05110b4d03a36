#include "ZuW/ZuWGlobal.h"

#include "Mdo/MdoBody.h"
#include "ZuS/App/AppIndexFeed.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/AppIndexQueue.h"
#include "ZuW/AppIndexTextHandOff.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/MdoRtfToUnicode.h"
#include "ZuW/MdoTextToUnicode.h"
#include "ZuW/SeSearchResult.h"

namespace {

// The item bodies' index texts come from the word index's converters.
uint32_t ConvertBodyForIndex(TeMdoBodyType Type, IStream* Stream, uint32_t CodePage, bool IncludeHyperlinks,
                             std::u16string& Text) {
  switch (Type) {
    case mdoBodyRtf: {
      TMdoRtfToUnicode C;
      C.FIncludeHyperlinks = IncludeHyperlinks;
      C.ConvertToUnicode(Stream, Text, true);
      return C.FConvertError;
    }
    case mdoBodyText: {
      TMdoTextToUnicode C;
      C.ConvertToUnicode(Stream, CodePage, Text, true);
      return C.FConvertError;
    }
    case mdoBodyHtml: {
      TMdoHtmlToUnicode C;
      C.ConvertToUnicode(Stream, CodePage, Text, true);
      return C.FConvertError;
    }
    default: Text.clear(); return 0;
  }
}

// What the catalog rules file or delete goes into the queue table, and the index texts of the
// items a synchronisation files into the hand-off.
class TZuWIndexFeed : public IAppIndexFeed {
 public:
  void Queue(TDbTables& Tables, int32_t MessageId) override { TAppIndexQueue::Queue(Tables, MessageId); }
  bool KeepsTexts() override { return TAppIndexTextHandOff::Active(); }
  uint64_t KeepText(const std::string& EntryId, double ModifyDateTime, const TrAppIndexText& Text) override {
    return TAppIndexTextHandOff::Keep(EntryId, ModifyDateTime, Text);
  }
  void BindText(int32_t MessageId, uint64_t Token) override { TAppIndexTextHandOff::Bind(MessageId, Token); }
};

TZuWIndexFeed GIndexFeed;

}  // namespace

void InitializeZuW() {
  InitializeZuWTables();
  AppSetIndexFeed(&GIndexFeed);
  TSeSearchResult::SetWordIntegrityCheck(&TAppIndexEngine::DebugWordIntegrity);
  TMdoBody::SetIndexConverter(ConvertBodyForIndex);
  AppIndexRegisterMdoReader();  // answers "store not open" until a session is logged on
}
