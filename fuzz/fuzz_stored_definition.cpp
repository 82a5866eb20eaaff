// Arbitrary bytes as the stored definition of a system-table row: the load must end in a code or
// a definition that saves again, never a crash, a leak or an unbounded allocation.
#include <cstddef>
#include <cstdint>

#include "platform/com/class_map.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "storage/catalog/catalog_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The blob stream rows hand out, so that the load sees the blob face it asks for.
  ComPtr<IStream> blob;
  if (FAILED(CreateByClsid(CLSID_MemoryBlobStream, &blob))) return 0;
  ULONG written = 0;
  if (FAILED(blob->Write(data, static_cast<ULONG>(size), &written)) ||
      FAILED(blob->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr)))
    return 0;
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
