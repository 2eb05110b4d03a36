#include <memory>

#include "ZuS/Startup/DbStartup.h"
#include "ZuW/BtrTableIndexDoc.h"
#include "ZuW/BtrTableIndexQueue.h"
#include "ZuW/BtrTableIndexSlot.h"
#include "ZuW/BtrTableIndexWord.h"
#include "ZuW/BtrTableIndexXref.h"
#include "ZuW/ZuWGlobal.h"

// A unit of its own: a program that only searches calls InitializeZuWTables alone and so links
// none of what InitializeZuW brings (the message reader and the body converters, with GMime).

namespace {

template <typename TTable>
void Register(TeDbTableId eTableId) {
  TDbStartup::RegisterTableClass(
      eTableId, [] { return std::unique_ptr<TBtrTable>(std::make_unique<TTable>()); },
      &TTable::CreateTable);
}

}  // namespace

void InitializeZuWTables() {
  Register<TBtrTableIndexDoc>(dbTableIdIndexDoc);
  Register<TBtrTableIndexQueue>(dbTableIdIndexQueue);
  Register<TBtrTableIndexWordA>(dbTableIdIndexWordA);
  Register<TBtrTableIndexWordB>(dbTableIdIndexWordB);
  Register<TBtrTableIndexSlot1>(dbTableIdIndexSlot1);
  Register<TBtrTableIndexSlot2>(dbTableIdIndexSlot2);
  Register<TBtrTableIndexSlot3>(dbTableIdIndexSlot3);
  Register<TBtrTableIndexXref>(dbTableIdIndexXref);
}
