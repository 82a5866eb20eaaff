// Blob values of rows: the core library's memory stream behind the blob face that readers of a
// blob column ask for, and reading any stream a caller stores.
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/gis/driver.h"

namespace kxgis {
namespace {

class BlobStream final : public RefCounted<IBlobStreamValue, IStreamDocumentVersion> {
 public:
  explicit BlobStream(ComPtr<IStream> bytes) : bytes_(std::move(bytes)) {}

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override { return bytes_->Read(buffer, count, read); }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    return bytes_->Write(buffer, count, written);
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return bytes_->Seek(move, origin, position);
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return bytes_->SetSize(size); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return bytes_->CopyTo(target, count, read, written);
  }
  HRESULT Commit(DWORD flags) override { return bytes_->Commit(flags); }
  HRESULT Revert() override { return bytes_->Revert(); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return bytes_->LockRegion(offset, count, type);
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return bytes_->UnlockRegion(offset, count, type);
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return bytes_->Stat(stat, flags); }
  // The copy shares the bytes and has a seek position of its own, as the memory stream's clone.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    ComPtr<IStream> copy;
    const HRESULT hr = bytes_->Clone(&copy);
    if (FAILED(hr)) return hr;
    return MakeRefCounted<BlobStream>(out, std::move(copy));
  }
  HRESULT get_DocumentVersion(LONG* version) override {
    if (!version) return E_POINTER;
    *version = KbStreamGetDocumentVersion(bytes_.Get());
    return S_OK;
  }
  HRESULT put_DocumentVersion(LONG version) override { return KbStreamSetDocumentVersion(bytes_.Get(), version); }

 private:
  ComPtr<IStream> bytes_;
};

HRESULT CreateMemoryBlobStream(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IStream> made;
  HRESULT hr = NewBlobStream({}, &made);
  return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
}

const bool registered = [] {
  classmap::AddClass(CLSID_MemoryBlobStream, &CreateMemoryBlobStream);
  return true;
}();

}  // namespace

HRESULT NewBlobStream(const std::vector<uint8_t>& bytes, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IStream> memory;
  const HRESULT hr = CreateMemoryStreamOnBytes(bytes.data(), bytes.size(), &memory);
  if (FAILED(hr)) return hr;
  return MakeRefCounted<BlobStream>(out, std::move(memory));
}

// The stream is read from where it stands to its end, as the caller rewound it.
HRESULT BytesFromStream(IStream* stream, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buffer[65536];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr)) return hr;
    out->insert(out->end(), buffer, buffer + read);
    if (read < sizeof buffer) return S_OK;
  }
}

}  // namespace kxgis
