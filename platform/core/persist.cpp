// Object save and load by class identifier: the 20-byte header (class identifier, image length)
// and the object's own stream image. Creation goes only through the class map.
#include "platform/com/class_map.h"
#include "platform/core/stream.h"

namespace {

thread_local int g_nesting = 0;

// Counts one level of objects inside objects for as long as it lives.
class NestingGuard {
 public:
  NestingGuard() : ok_(g_nesting < KB_MAX_OBJECT_NESTING) {
    if (ok_) ++g_nesting;
  }
  ~NestingGuard() {
    if (ok_) --g_nesting;
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

HRESULT Position(IStream* stream, uint64_t* out) {
  ULARGE_INTEGER p{};
  const HRESULT hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &p);
  if (SUCCEEDED(hr)) *out = p.QuadPart;
  return hr;
}

HRESULT SeekTo(IStream* stream, uint64_t position) {
  return stream->Seek(LARGE_INTEGER{static_cast<int64_t>(position)}, STREAM_SEEK_SET, nullptr);
}

HRESULT WriteHeader(IStream* stream, const CLSID& clsid, ULONG length) {
  HRESULT hr = KbStreamWrite(stream, &clsid, sizeof clsid);
  if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &length, sizeof length);
  return hr;
}

// Saves into a buffer first, for a stream that cannot seek back to fill in the length.
HRESULT SaveBuffered(IPersistStream* persist, const CLSID& clsid, IStream* stream, BOOL clearDirty) {
  ComPtr<IStream> buffer;
  HRESULT hr = CreateMemoryStream(nullptr, &buffer, 1);
  if (FAILED(hr)) return hr;
  KbStreamSetDocumentVersion(buffer.Get(), KbStreamGetDocumentVersion(stream));
  hr = persist->Save(buffer.Get(), clearDirty);
  if (FAILED(hr)) return hr;
  std::string bytes;
  hr = MemoryStreamBytes(buffer.Get(), &bytes);
  if (FAILED(hr)) return hr;
  hr = WriteHeader(stream, clsid, static_cast<ULONG>(bytes.size()));
  if (SUCCEEDED(hr)) hr = KbStreamWriteBytes(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
  return hr;
}

}  // namespace

HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  if (!object) return WriteHeader(stream, GUID_NULL, 0);
  NestingGuard guard;
  if (!guard.ok()) return E_UNEXPECTED;  // objects that contain themselves
  auto persist = QueryAs<IPersistStream>(object);
  if (!persist) return E_NOINTERFACE;
  CLSID clsid{};
  HRESULT hr = persist->GetClassID(&clsid);
  if (FAILED(hr)) return hr;

  uint64_t start = 0;
  if (FAILED(Position(stream, &start))) return SaveBuffered(persist.Get(), clsid, stream, clearDirty);
  hr = WriteHeader(stream, clsid, 0);
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream, clearDirty);
  if (FAILED(hr)) return hr;
  uint64_t end = 0;
  hr = Position(stream, &end);
  if (FAILED(hr)) return hr;
  const uint64_t length = end - start - 20;
  if (end < start + 20 || length > 0x7FFFFFFFull) return STG_E_MEDIUMFULL;
  const auto length32 = static_cast<ULONG>(length);
  hr = SeekTo(stream, start + 16);
  if (SUCCEEDED(hr)) hr = KbStreamWrite(stream, &length32, sizeof length32);
  if (SUCCEEDED(hr)) hr = SeekTo(stream, end);
  return hr;
}

HRESULT LoadObject(void** out, REFIID riid, IStream* stream, IUnknown* outer) {
  if (!out || !stream) return E_POINTER;
  if (outer) return CLASS_E_NOAGGREGATION;
  CLSID clsid{};
  ULONG length = 0;
  HRESULT hr = KbStreamRead(stream, &clsid, sizeof clsid);
  if (SUCCEEDED(hr)) hr = KbStreamRead(stream, &length, sizeof length);
  if (FAILED(hr)) return hr;

  if (clsid == GUID_NULL) {
    if (length != 0) return STG_E_DOCFILECORRUPT;
    if (auto* old = static_cast<IUnknown*>(*out)) old->Release();
    *out = nullptr;
    return S_OK;
  }

  // An image longer than what is left cannot be right; say so before creating anything.
  uint64_t start = 0;
  const bool seekable = SUCCEEDED(Position(stream, &start));
  if (seekable) {
    STATSTG stat{};
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && start + length > stat.cbSize.QuadPart)
      return STG_E_READFAULT;
  }

  NestingGuard guard;
  if (!guard.ok()) return STG_E_DOCFILECORRUPT;

  ComPtr<IUnknown> object;
  hr = KbCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.VoidAddress());
  if (FAILED(hr)) return hr;
  if (!object) return E_UNEXPECTED;
  hr = OleRun(object.Get());
  if (FAILED(hr)) return hr;
  auto persist = object.As<IPersistStream>();
  if (!persist) return E_NOINTERFACE;
  hr = persist->Load(stream);
  if (FAILED(hr)) return hr;

  if (seekable) {
    // A load that read past its image is corrupt; one that read less skips the rest, so that what
    // follows is read from where it was written.
    uint64_t end = 0;
    hr = Position(stream, &end);
    if (FAILED(hr)) return hr;
    if (end > start + length) return STG_E_DOCFILECORRUPT;
    if (end < start + length) {
      hr = SeekTo(stream, start + length);
      if (FAILED(hr)) return hr;
    }
  }

  void* answer = nullptr;
  hr = object->QueryInterface(riid, &answer);
  if (FAILED(hr)) return hr;
  if (auto* old = static_cast<IUnknown*>(*out)) old->Release();
  *out = answer;
  return S_OK;
}
