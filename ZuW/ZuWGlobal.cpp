#include "ZuW/ZuWGlobal.h"

#include <memory>

#include "Mdo/MdoBody.h"
#include "ZuS/Startup/DbStartup.h"
#include "ZuW/AppIndexMdoReader.h"
#include "ZuW/BtrTableIndexDoc.h"
#include "ZuW/BtrTableIndexQueue.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/MdoHtmlToUnicode.h"
#include "ZuW/MdoRtfToUnicode.h"
#include "ZuW/MdoTextToUnicode.h"

namespace {

template <typename TTable>
void Register(TeDbTableId eTableId) {
  TDbStartup::RegisterTableClass(
      eTableId, [] { return std::unique_ptr<TBtrTable>(std::make_unique<TTable>()); },
      &TTable::CreateTable);
}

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

}  // namespace

void InitializeZuW() {
  Register<TBtrTableIndexDoc>(dbTableIdIndexDoc);
  Register<TBtrTableIndexQueue>(dbTableIdIndexQueue);
  Register<TBtrTableIndexWordA>(dbTableIdIndexWordA);
  Register<TBtrTableIndexWordB>(dbTableIdIndexWordB);
  Register<TBtrTableIndexSlot1>(dbTableIdIndexSlot1);
  Register<TBtrTableIndexSlot2>(dbTableIdIndexSlot2);
  Register<TBtrTableIndexSlot3>(dbTableIdIndexSlot3);
  Register<TBtrTableIndexXref>(dbTableIdIndexXref);
  TMdoBody::SetIndexConverter(ConvertBodyForIndex);
  AppIndexRegisterMdoReader();  // answers "store not open" until a session is logged on
}
