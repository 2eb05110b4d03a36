#include "ZuW/ZuWGlobal.h"

#include "Mdo/MdoBody.h"
#include "ZuW/AppIndexEngine.h"
#include "ZuW/AppIndexMdoReader.h"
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

}  // namespace

void InitializeZuW() {
  InitializeZuWTables();
  TSeSearchResult::SetWordIntegrityCheck(&TAppIndexEngine::DebugWordIntegrity);
  TMdoBody::SetIndexConverter(ConvertBodyForIndex);
  AppIndexRegisterMdoReader();  // answers "store not open" until a session is logged on
}
