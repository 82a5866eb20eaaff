// The host's stream objects over the core library's streams: blob values of rows (behind the
// blob face that readers of a blob column ask for) and the file stream object; and reading any
// stream a caller stores into a blob.
#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/gis/driver.h"

namespace kxgis {
namespace {

// An IStream (with the document version) that hands every call to a core library stream.
template <class Face, class... Extra>
class ForwardingStream : public RefCounted<Face, IStreamDocumentVersion, Extra...> {
 public:
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override { return Call([&](IStream* s) { return s->Read(buffer, count, read); }); }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    return Call([&](IStream* s) { return s->Write(buffer, count, written); });
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return Call([&](IStream* s) { return s->Seek(move, origin, position); });
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return Call([&](IStream* s) { return s->SetSize(size); }); }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return Call([&](IStream* s) { return s->CopyTo(target, count, read, written); });
  }
  HRESULT Commit(DWORD flags) override { return Call([&](IStream* s) { return s->Commit(flags); }); }
  HRESULT Revert() override { return Call([&](IStream* s) { return s->Revert(); }); }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return Call([&](IStream* s) { return s->LockRegion(offset, count, type); });
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return Call([&](IStream* s) { return s->UnlockRegion(offset, count, type); });
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return Call([&](IStream* s) { return s->Stat(stat, flags); }); }
  HRESULT get_DocumentVersion(LONG* version) override {
    if (!version) return E_POINTER;
    return Call([&](IStream* s) { return *version = KbStreamGetDocumentVersion(s), S_OK; });
  }
  HRESULT put_DocumentVersion(LONG version) override {
    return Call([&](IStream* s) { return KbStreamSetDocumentVersion(s, version); });
  }

 protected:
  virtual IStream* Held() = 0;  // null while there is none (a file stream not yet opened)

 private:
  template <class F>
  HRESULT Call(F&& call) {
    IStream* stream = Held();
    return stream ? call(stream) : E_UNEXPECTED;
  }
};

class BlobStream final : public ForwardingStream<IBlobStreamValue> {
 public:
  explicit BlobStream(ComPtr<IStream> bytes) : bytes_(std::move(bytes)) {}
  // The copy shares the bytes and has a seek position of its own, as the memory stream's clone.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    ComPtr<IStream> copy;
    const HRESULT hr = bytes_->Clone(&copy);
    if (FAILED(hr)) return hr;
    return MakeRefCounted<BlobStream>(out, std::move(copy));
  }

 private:
  IStream* Held() override { return bytes_.Get(); }
  ComPtr<IStream> bytes_;
};

// The host's file stream object: opened on a path for reading (1) or writing (2: the file is made,
// or emptied when it is there); before Open every stream call answers E_UNEXPECTED.
class FileStreamObject final : public ForwardingStream<IStream, IFileStreamAccess> {
 public:
  HRESULT Open(BSTR path, LONG mode) override {
    if (SysStringLen(path) == 0) return E_INVALIDARG;
    if (mode != kGisFileStreamRead && mode != kGisFileStreamWrite) return E_INVALIDARG;
    ComPtr<IStream> opened;
    const HRESULT hr = CreateFileStream(std::wstring(BstrView(path)),
                                        mode == kGisFileStreamRead ? FileStreamMode::Read : FileStreamMode::Create,
                                        &opened);
    if (FAILED(hr)) return hr;
    file_ = std::move(opened);
    return S_OK;
  }
  HRESULT Clone(IStream** out) override { return out ? (*out = nullptr, E_NOTIMPL) : STG_E_INVALIDPOINTER; }

 private:
  IStream* Held() override { return file_.Get(); }
  ComPtr<IStream> file_;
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
  classmap::AddClass(CLSID_FileStream, &kbcore::CreateHostObject<FileStreamObject>);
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
