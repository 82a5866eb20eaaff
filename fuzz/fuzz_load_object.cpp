// Arbitrary bytes as a saved object, a VARIANT and a text. The first byte picks the class whose
// header is put in front, so the fuzzer reaches the host classes' own loads quickly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/host_objects.h"
#include "platform/core/stream.h"
#include "platform/core/text.h"
#include "platform/core/variant_holder.h"

namespace {

std::string WithHeader(const CLSID& clsid, const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(&clsid), 16);
  const auto length = static_cast<uint32_t>(size);
  bytes.append(reinterpret_cast<const char*>(&length), 4);
  bytes.append(reinterpret_cast<const char*>(data), size);
  return bytes;
}

void Load(const std::string& bytes) {
  ComPtr<IStream> stream;
  if (FAILED(CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &stream))) return;
  ComPtr<IUnknown> object;
  if (SUCCEEDED(LoadObject(&object, IID_IUnknown, stream.Get())) && object) {
    // What was read must save again.
    ComPtr<IStream> out;
    CreateMemoryStream(nullptr, &out, 1);
    SaveObject(object.Get(), out.Get(), TRUE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] % 6;
  ++data;
  --size;
  static const CLSID classes[] = {CLSID_PropertySet, CLSID_Array, CLSID_UID};
  switch (mode) {
    case 0: Load(std::string(reinterpret_cast<const char*>(data), size)); break;
    case 1:
    case 2:
    case 3: Load(WithHeader(classes[mode - 1], data, size)); break;
    case 4: {
      ComPtr<IStream> stream;
      CreateMemoryStreamOnBytes(data, size, &stream);
      Variant v;
      v.Read(stream.Get(), false);
      break;
    }
    default: {
      ComPtr<IStream> stream;
      CreateMemoryStreamOnBytes(data, size, &stream);
      String s;
      s.Read(stream.Get());
      break;
    }
  }
  return 0;
}
