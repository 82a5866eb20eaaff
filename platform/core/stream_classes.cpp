// The stream classes made by class identifier: the memory blob stream (a memory stream) and the
// file stream object, whose file is named by its open operation.
#include "platform/com/bstr.h"
#include "platform/core/host_classes.h"
#include "platform/core/host_object.h"
#include "platform/core/stream.h"

namespace {

// Until a file is open every stream call fails with this code.
constexpr HRESULT kNotOpen = E_UNEXPECTED;

// Provides the streams that are created by class identifier. FileStreamObject wraps the file
// stream that Open creates: while file_ holds one, the IStream calls other than Clone are
// forwarded to it, and without one they return kNotOpen. The document version is kept in the
// object as well, so it can be set before Open and outlives Close. CreateMemoryBlobStream needs no
// such wrapper and hands out a plain memory stream, usable at once.
class FileStreamObject final : public RefCounted<IStream, IFileStreamAccess, IStreamDocumentVersion> {
 public:
  HRESULT Open(BSTR path, LONG mode) override {
    if (SysStringLen(path) == 0) return E_INVALIDARG;
    if (mode != KB_FILE_STREAM_READ && mode != KB_FILE_STREAM_WRITE) return E_INVALIDARG;
    // The previous file is let go before the new one is opened, so a failed open leaves the object
    // without a file. The argument checks above return earlier and leave an open file in place.
    file_.Reset();
    ComPtr<IStream> opened;
    // Write mode maps to Create, so an existing file is emptied on opening.
    const HRESULT hr = CreateFileStream(std::wstring(BstrView(path)),
                                        mode == KB_FILE_STREAM_READ ? FileStreamMode::Read : FileStreamMode::Create,
                                        &opened);
    if (FAILED(hr)) return hr;
    // A new stream starts at the current version; this passes on one that was put before Open.
    KbStreamSetDocumentVersion(opened.Get(), version_);
    file_ = std::move(opened);
    return S_OK;
  }
  HRESULT Close() override {
    if (!file_) return S_OK;
    // file_ is dropped even when the flush fails, and the caller still gets the flush's result.
    const HRESULT hr = file_->Commit(0);
    file_.Reset();
    return hr;
  }

  HRESULT get_DocumentVersion(LONG* version) override {
    if (!version) return E_POINTER;
    *version = version_;
    return S_OK;
  }
  HRESULT put_DocumentVersion(LONG version) override {
    version_ = version;
    if (file_) KbStreamSetDocumentVersion(file_.Get(), version);
    return S_OK;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    return file_ ? file_->Read(buffer, count, read) : kNotOpen;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    return file_ ? file_->Write(buffer, count, written) : kNotOpen;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return file_ ? file_->Seek(move, origin, position) : kNotOpen;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override { return file_ ? file_->SetSize(size) : kNotOpen; }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return file_ ? file_->CopyTo(target, count, read, written) : kNotOpen;
  }
  HRESULT Commit(DWORD flags) override { return file_ ? file_->Commit(flags) : kNotOpen; }
  HRESULT Revert() override { return file_ ? file_->Revert() : kNotOpen; }
  HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return file_ ? file_->LockRegion(offset, count, type) : kNotOpen;
  }
  HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type) override {
    return file_ ? file_->UnlockRegion(offset, count, type) : kNotOpen;
  }
  HRESULT Stat(STATSTG* stat, DWORD flags) override { return file_ ? file_->Stat(stat, flags) : kNotOpen; }
  HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

 private:
  ComPtr<IStream> file_;
  LONG version_ = KB_DOCUMENT_VERSION_CURRENT;
};

}  // namespace

namespace kbcore {

HRESULT CreateMemoryBlobStream(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IStream> stream;
  const HRESULT hr = CreateMemoryStream(nullptr, &stream, 1);
  // QueryInterface takes the caller's reference and the local pointer releases its own on return,
  // so an unsupported riid frees the stream.
  return FAILED(hr) ? hr : stream->QueryInterface(riid, ppv);
}

HRESULT CreateFileStreamObject(IUnknown* outer, REFIID riid, void** ppv) {
  return CreateHostObject<FileStreamObject>(outer, riid, ppv);
}

}  // namespace kbcore
