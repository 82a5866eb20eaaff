// Copy and compare through the saved image. The images are made only to be read back here, so
// they leave the objects' dirty flags alone: a copy or a comparison is not a save.
#include "framework/kb_clone.h"

namespace kalvex::kbclone {
namespace {

HRESULT Rewind(IStream* stream) {
  return stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
}

// A memory stream holding the object's saved image, at its start.
HRESULT SaveToMemory(IUnknown* object, ComPtr<IStream>& stream) {
  HRESULT hr = CreateMemoryStream(nullptr, &stream, 1);
  if (SUCCEEDED(hr)) hr = SaveObject(object, stream.Get(), FALSE);
  if (SUCCEEDED(hr)) hr = Rewind(stream.Get());
  return hr;
}

HRESULT StreamSize(IStream* stream, uint64_t* size) {
  STATSTG stat{};
  const HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
  *size = stat.cbSize.QuadPart;
  return hr;
}

// Compares in 4-byte reads, then the remaining bytes one by one.
bool SameContent(IStream* a, IStream* b, uint64_t size) {
  for (uint64_t i = 0; i < size / 4; ++i) {
    uint32_t x = 0, y = 0;
    if (FAILED(KbStreamReadValue(a, &x)) || FAILED(KbStreamReadValue(b, &y)) || x != y) return false;
  }
  for (uint64_t i = 0; i < size % 4; ++i) {
    uint8_t x = 0, y = 0;
    if (FAILED(KbStreamReadValue(a, &x)) || FAILED(KbStreamReadValue(b, &y)) || x != y) return false;
  }
  return true;
}

}  // namespace

HRESULT Clone(IPersistStream* persist, IClone** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!persist) return E_FAIL;
  ComPtr<IStream> stream;
  HRESULT hr = SaveToMemory(persist, stream);
  if (FAILED(hr)) return hr;
  return LoadObject(out, iid_of<IClone>(), stream.Get());
}

HRESULT Assign(IPersistStream* persist, IClone* source) {
  if (!source) return E_INVALIDARG;
  if (!persist) return E_FAIL;
  ComPtr<IStream> stream;
  HRESULT hr = SaveToMemory(source, stream);
  if (FAILED(hr)) return hr;

  CLSID sourceClass = GUID_NULL, ownClass = GUID_NULL;
  hr = KbStreamReadValue(stream.Get(), &sourceClass);
  if (FAILED(hr)) return hr;
  hr = persist->GetClassID(&ownClass);
  if (FAILED(hr) || sourceClass != ownClass) return E_FAIL;
  uint32_t imageLength = 0;  // the object header's second field; Load reads the image itself
  hr = KbStreamReadValue(stream.Get(), &imageLength);
  if (FAILED(hr)) return hr;
  return persist->Load(stream.Get());
}

HRESULT IsEqual(IClone* self, IClone* other, VARIANT_BOOL* equal) {
  if (!equal) return E_POINTER;
  *equal = VARIANT_FALSE;
  if (!other) return S_OK;
  ComPtr<IStream> mine, theirs;
  if (FAILED(SaveToMemory(self, mine)) || FAILED(SaveToMemory(other, theirs))) return S_OK;
  uint64_t mySize = 0, theirSize = 0;
  if (FAILED(StreamSize(mine.Get(), &mySize)) || FAILED(StreamSize(theirs.Get(), &theirSize)) || mySize != theirSize)
    return S_OK;
  if (SameContent(mine.Get(), theirs.Get(), mySize)) *equal = VARIANT_TRUE;
  return S_OK;
}

HRESULT IsIdentical(IClone* self, IClone* other, VARIANT_BOOL* identical) {
  if (!identical) return E_POINTER;
  if (!other) return E_POINTER;
  const bool same = QueryAs<IUnknown>(self).Get() == QueryAs<IUnknown>(other).Get();
  *identical = same ? VARIANT_TRUE : VARIANT_FALSE;
  return same ? S_OK : S_FALSE;
}

}  // namespace kalvex::kbclone
