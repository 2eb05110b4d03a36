// Maildir++ folder names: the input is one component of a directory name, as another program
// may have written it. The name shown for it must be valid UTF-8, and a name the provider
// writes (Encode) must read back as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/Mapi/PlatMaildirStore.h"
#include "Platform/Mapi/PlatMapiValue.h"

namespace {

std::string Utf8Form(const std::string& Text) { return TPlatMapiValue::ToUtf8(TPlatMapiValue::ToUtf16(Text)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Component(reinterpret_cast<const char*>(Data), Size);
  const std::string Shown = TPlatMaildirNames::Decode(Component);
  if (Utf8Form(Shown) != Shown) abort();
  // The input as a name the program gives a folder.
  std::string Written, Back;
  if (TPlatMaildirNames::Encode(Component, Written)) {
    for (unsigned char C : Written)
      if (C < 0x20 || C > 0x7E || C == '.' || C == '/') abort();
    if (!TPlatMaildirNames::TryDecode(Written, Back) || Back != Utf8Form(Component)) abort();
  }
  return 0;
}
