// Arbitrary bytes as the stored definition of a system-table row: the load must end in a code or
// a definition that saves again, never a crash, a leak or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "platform/core/stream.h"
#include "platform/core/variant_holder.h"
#include "storage/kalvex_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ComPtr<IStream> blob;
  if (FAILED(CreateMemoryStreamOnBytes(data, size, &blob))) return 0;
  Variant value;
  value.Ptr()->vt = VT_UNKNOWN;
  value.Ptr()->punkVal = blob.Detach();
  ComPtr<kalvex::IDEKalvex> definition;
  if (kalvex::storage::LoadDefinitionBlob(value, &definition) == S_OK && definition) {
    ComPtr<IStream> again;
    kalvex::storage::SaveDefinitionBlob(definition.Get(), 0, &again);
  }
  return 0;
}
