#pragma once
#include <cstdint>
#include <string>

#include "Mdo/MdoGlobal.h"

class TMdoDebugStream;

// What a MAPI message class (IPM.Note.SMIME, REPORT.IPM.Note.NDR) says about an item.
struct TrMdoMessageClassInfo {
  TeMdoItemType ItemType = mdoItemUnknown;
  uint8_t ItemTypeFlags = 0;  // bits 1 << TeMdoItemTypeFlags
  TeMdoMessageType MessageType = mdoMessageNone;
  TeMdoContactType ContactType = mdoContactNone;

  bool Has(TeMdoItemTypeFlags F) const { return (ItemTypeFlags >> F) & 1; }
  void Include(TeMdoItemTypeFlags F) { ItemTypeFlags = static_cast<uint8_t>(ItemTypeFlags | (1u << F)); }
  void Exclude(TeMdoItemTypeFlags F) { ItemTypeFlags = static_cast<uint8_t>(ItemTypeFlags & ~(1u << F)); }
};

class TMdoMessageClass {
 public:
  static void Analyze(const std::string& MessageClass, TrMdoMessageClassInfo& Info);
  // The "ItemType" and "ItemTypeFlags" lines of an item's dump.
  static void WriteDebugInfo(TMdoDebugStream& Stream, const TrMdoMessageClassInfo& Info);
};
