#include "ZuW/ZuWGlobal.h"

#include <memory>

#include "ZuS/Startup/DbStartup.h"
#include "ZuW/BtrTableIndexDoc.h"
#include "ZuW/BtrTableIndexQueue.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/BtrTableIndexXref.h"

namespace {

template <typename TTable>
void Register(TeDbTableId eTableId) {
  TDbStartup::RegisterTableClass(
      eTableId, [] { return std::unique_ptr<TBtrTable>(std::make_unique<TTable>()); },
      &TTable::CreateTable);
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
}
