// Memory and file streams, the document version they carry, and the typed little-endian reads and
// writes every persistent class uses.
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/host_object.h"
#include "platform/core/stream.h"

namespace {

// Streams address at most 2^31 bytes: images are counted in 32-bit lengths.
constexpr uint64_t kMaxStreamSize = 0x7FFFFFFFull;

// Implements the memory and file streams and the fixed-width reads and writes that work on any
// IStream. StreamBase holds what both stream classes share: the document version, the calls with
// nothing to do, and a CopyTo built on the derived class's Read. A typed write goes through
// KbStreamWrite, which has ToLittleEndian lay the value out as bytes and then calls the stream's
// Write; KbStreamRead takes the opposite path through FromLittleEndian. The version and the
// content of a memory stream are reached by asking the stream for an interface, so a stream from
// elsewhere simply does not answer.
HRESULT NewPosition(int64_t base, int64_t move, uint64_t* out) {
  const int64_t target = base + move;
  if ((move > 0 && target < base) || target < 0) return STG_E_SEEKERROR;
  *out = static_cast<uint64_t>(target);
  return S_OK;
}

// Tells a memory stream of this library apart from any other IStream.
KX_INTERFACE(IMemoryStreamBytes, "4FFB73A5-B8DF-4C9C-B4EE-6FA0FEA583CB") : IUnknown {
  virtual const std::string* Content() = 0;
};

// Extra lists further interfaces a derived stream answers, such as IMemoryStreamBytes for the
// memory stream; the file stream adds none.
template <class... Extra>
class StreamBase : public RefCounted<IStream, IStreamDocumentVersion, Extra...> {
 public:
  HRESULT get_DocumentVersion(LONG* version) override {
    if (!version) return E_POINTER;
    *version = version_;
    return S_OK;
  }
  HRESULT put_DocumentVersion(LONG version) override {
    version_ = version;
    return S_OK;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // Copies from the current position in pieces of at most 8192 bytes: a count of 20000 is moved as
  // 8192, 8192 and 3616. Both streams are left advanced by what was moved, also after an error.
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    uint64_t done = 0, put = 0;
    char buffer[8192];
    HRESULT hr = S_OK;
    while (done < count.QuadPart) {
      const ULONG want = static_cast<ULONG>(std::min<uint64_t>(sizeof buffer, count.QuadPart - done));
      ULONG got = 0;
      hr = this->Read(buffer, want, &got);
      // Reading nothing means the source has ended. That is a success, and the caller sees from
      // *read that fewer than count bytes were there.
      if (FAILED(hr) || got == 0) break;
      done += got;
      ULONG wrote = 0;
      hr = target->Write(buffer, got, &wrote);
      // Counted before the result is checked, so *written includes the part of a piece that went
      // through before a failure.
      put += wrote;
      if (FAILED(hr)) break;
      if (wrote != got) {
        hr = STG_E_WRITEFAULT;
        break;
      }
    }
    if (read) read->QuadPart = done;
    if (written) written->QuadPart = put;
    return FAILED(hr) ? hr : S_OK;
  }

 protected:
  LONG version_ = KB_DOCUMENT_VERSION_CURRENT;
};

// The content sits behind a shared pointer because clones work on the same bytes: a write or
// SetSize through one is seen by the others, while each keeps its own position_ and version_.
// There is no locking around the shared string.
class MemoryStream final : public StreamBase<IMemoryStreamBytes> {
 public:
  MemoryStream() : data_(std::make_shared<std::string>()) {}
  MemoryStream(std::shared_ptr<std::string> data, uint64_t position, LONG version)
      : data_(std::move(data)), position_(position) {
    version_ = version;
  }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const uint64_t size = data_->size();
    // position_ can lie beyond the data after a seek past the end or after a clone has shrunk the
    // content; the first test then gives 0 and keeps size - position_ from wrapping. With 10
    // bytes, position 8 and a count of 5, n is 2.
    const ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(count, size - position_));
    if (n) std::memcpy(buffer, data_->data() + position_, n);
    position_ += n;
    if (read) *read = n;
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    // Seek and Write keep position_ within kMaxStreamSize, so this 64-bit sum cannot wrap.
    if (position_ + count > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      // Growing the string fills new bytes with zeros, so a gap left by seeking past the end reads
      // back as zeros. Inside the existing data a write overwrites and the size stays.
      if (position_ + count > data_->size()) data_->resize(position_ + count);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    if (count) std::memcpy(data_->data() + position_, buffer, count);
    position_ += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int64_t base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(data_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    uint64_t target;
    const HRESULT hr = NewPosition(base, move.QuadPart, &target);
    if (FAILED(hr)) return hr;
    // Positions past the end of the data are allowed up to the size limit. A refused seek leaves
    // position_ where it was.
    if (target > kMaxStreamSize) return STG_E_SEEKERROR;
    position_ = target;
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      // position_ is not moved when the content shrinks; Read then finds nothing there.
      data_->resize(size.QuadPart);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // The zeroing leaves pwcsName null whatever the flags say, so the caller has no name to free.
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_->size();
    return S_OK;
  }
  // The clone shares the content and has a seek position of its own.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = new (std::nothrow) MemoryStream(data_, position_, version_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }

  // The pointer is borrowed: it is valid only while a stream sharing the content lives, which is
  // why MemoryStreamBytes copies the string while it still holds its interface pointer.
  const std::string* Content() override { return data_.get(); }

 private:
  std::shared_ptr<std::string> data_;
  uint64_t position_ = 0;
};

// Owns the FILE from construction on and closes it in the destructor. Position and buffering are
// those of the FILE, so written bytes may stay in its buffer until a flush or the close.
class FileStream final : public StreamBase<> {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  ~FileStream() override { std::fclose(file_); }

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (read) *read = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const size_t n = count ? std::fread(buffer, 1, count, file_) : 0;
    // A short count at the end of the file is a success with fewer bytes; only ferror marks a real
    // failure. The flag stays set until cleared and would make a later short read look like a
    // fault.
    if (n < count && std::ferror(file_)) {
      std::clearerr(file_);
      return STG_E_READFAULT;
    }
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    const size_t n = count ? std::fwrite(buffer, 1, count, file_) : 0;
    // Set before the failure check, so a caller learns how much of a short write was accepted.
    if (written) *written = static_cast<ULONG>(n);
    if (n < count) {
      std::clearerr(file_);
      return STG_E_WRITEFAULT;
    }
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    int whence;
    switch (origin) {
      case STREAM_SEEK_SET: whence = SEEK_SET; break;
      case STREAM_SEEK_CUR: whence = SEEK_CUR; break;
      case STREAM_SEEK_END: whence = SEEK_END; break;
      default: return STG_E_INVALIDFUNCTION;
    }
    if (fseeko(file_, static_cast<off_t>(move.QuadPart), whence) != 0) return STG_E_SEEKERROR;
    if (newPosition) newPosition->QuadPart = static_cast<uint64_t>(ftello(file_));
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    // ftruncate works on the descriptor beneath the FILE, so buffered bytes have to reach the file
    // before its length is changed.
    std::fflush(file_);
    return ftruncate(fileno(file_), static_cast<off_t>(size.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
  }
  HRESULT Commit(DWORD) override { return std::fflush(file_) == 0 ? S_OK : STG_E_WRITEFAULT; }
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    // fstat sees only what has left the buffer; without the flush cbSize would miss recent writes.
    std::fflush(file_);
    struct stat info {};
    if (fstat(fileno(file_), &info) != 0) return STG_E_READFAULT;
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = static_cast<uint64_t>(info.st_size);
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return STG_E_INVALIDFUNCTION; }

 private:
  std::FILE* file_;
};

// Little-endian images of the values: the byte order is fixed whatever the host's.
void ToLittleEndian(const void* value, ULONG count, BYTE* out) {
  // A GUID is not one 16-byte number: its first three fields are swapped as integers of 4, 2 and 2
  // bytes, and the 8 bytes of Data4 keep their order.
  if (count == 16) {
    GUID g;
    std::memcpy(&g, value, sizeof g);
    ToLittleEndian(&g.Data1, 4, out);
    ToLittleEndian(&g.Data2, 2, out + 4);
    ToLittleEndian(&g.Data3, 2, out + 6);
    std::memcpy(out + 8, g.Data4, 8);
    return;
  }
  uint64_t v = 0;
  switch (count) {
    case 1: v = *static_cast<const uint8_t*>(value); break;
    // memcpy rather than a cast, since value need not be aligned for the wider type.
    case 2: { uint16_t x; std::memcpy(&x, value, 2); v = x; break; }
    case 4: { uint32_t x; std::memcpy(&x, value, 4); v = x; break; }
    default: std::memcpy(&v, value, 8); break;
  }
  // Shifting takes the low byte first on any host: 0x12345678 with count 4 becomes 78 56 34 12.
  for (ULONG i = 0; i < count; ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
}

void FromLittleEndian(const BYTE* in, ULONG count, void* value) {
  if (count == 16) {
    GUID g;
    FromLittleEndian(in, 4, &g.Data1);
    FromLittleEndian(in + 4, 2, &g.Data2);
    FromLittleEndian(in + 6, 2, &g.Data3);
    std::memcpy(g.Data4, in + 8, 8);
    std::memcpy(value, &g, sizeof g);
    return;
  }
  uint64_t v = 0;
  // The byte is widened to 64 bits before the shift; as an int it could not be shifted by up to 56
  // bits.
  for (ULONG i = 0; i < count; ++i) v |= uint64_t{in[i]} << (8 * i);
  switch (count) {
    case 1: *static_cast<uint8_t*>(value) = static_cast<uint8_t>(v); break;
    case 2: { const auto x = static_cast<uint16_t>(v); std::memcpy(value, &x, 2); break; }
    case 4: { const auto x = static_cast<uint32_t>(v); std::memcpy(value, &x, 4); break; }
    default: std::memcpy(value, &v, 8); break;
  }
}

// The conversions rely on this check: their default case copies 8 bytes, and callers hold a
// 16-byte buffer.
bool ValidWidth(ULONG count) { return count == 1 || count == 2 || count == 4 || count == 8 || count == 16; }

}  // namespace

LONG KbStreamGetDocumentVersion(IStream* stream) {
  LONG version = KB_DOCUMENT_VERSION_CURRENT;
  if (auto v = QueryAs<IStreamDocumentVersion>(stream)) v->get_DocumentVersion(&version);
  return version;
}

HRESULT KbStreamSetDocumentVersion(IStream* stream, LONG version) {
  if (!stream) return E_POINTER;
  auto v = QueryAs<IStreamDocumentVersion>(stream);
  if (!v) return E_NOINTERFACE;
  return v->put_DocumentVersion(version);
}

HRESULT KbStreamWrite(IStream* stream, const void* value, ULONG byteCount, ULONG* written) {
  if (written) *written = 0;
  if (!stream || !value) return E_POINTER;
  // Refused before anything is written, so a wrong width leaves the stream untouched.
  if (!ValidWidth(byteCount)) return E_INVALIDARG;
  BYTE bytes[16];
  ToLittleEndian(value, byteCount, bytes);
  ULONG done = 0;
  const HRESULT hr = stream->Write(bytes, byteCount, &done);
  if (written) *written = done;
  if (FAILED(hr)) return hr;
  return done == byteCount ? S_OK : STG_E_WRITEFAULT;
}

HRESULT KbStreamRead(IStream* stream, void* value, ULONG byteCount, ULONG* read) {
  if (read) *read = 0;
  if (!stream || !value) return E_POINTER;
  if (!ValidWidth(byteCount)) return E_INVALIDARG;
  BYTE bytes[16];
  ULONG done = 0;
  const HRESULT hr = stream->Read(bytes, byteCount, &done);
  if (read) *read = done;
  if (FAILED(hr)) return hr;
  if (done != byteCount) return STG_E_READFAULT;  // the target keeps its value
  FromLittleEndian(bytes, byteCount, value);
  return S_OK;
}

HRESULT KbStreamWriteBytes(IStream* stream, const void* bytes, ULONG count) {
  if (!stream || (!bytes && count)) return E_POINTER;
  ULONG done = 0;
  const HRESULT hr = stream->Write(bytes, count, &done);
  if (FAILED(hr)) return hr;
  return done == count ? S_OK : STG_E_WRITEFAULT;
}

// Unlike KbStreamRead, this reads straight into the caller's buffer, so after a short read the
// buffer may already hold part of the data.
HRESULT KbStreamReadBytes(IStream* stream, void* bytes, ULONG count) {
  if (!stream || (!bytes && count)) return E_POINTER;
  ULONG done = 0;
  const HRESULT hr = stream->Read(bytes, count, &done);
  if (FAILED(hr)) return hr;
  return done == count ? S_OK : STG_E_READFAULT;
}

HRESULT CreateMemoryStream(void*, IStream** out, LONG) {
  if (!out) return E_POINTER;
  *out = nullptr;
  *out = new (std::nothrow) MemoryStream();
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CreateMemoryStreamOnBytes(const void* bytes, size_t count, IStream** out) {
  if (!out || (!bytes && count)) return E_POINTER;
  *out = nullptr;
  // Must come before the cast to ULONG below, which would cut a larger size_t down to its low 32
  // bits.
  if (count > kMaxStreamSize) return STG_E_MEDIUMFULL;
  ComPtr<IStream> stream;
  HRESULT hr = CreateMemoryStream(nullptr, &stream, 1);
  if (FAILED(hr)) return hr;
  hr = KbStreamWriteBytes(stream.Get(), bytes, static_cast<ULONG>(count));
  if (FAILED(hr)) return hr;
  // The write left the position at the end, where a reader would find nothing.
  hr = stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  *out = stream.Detach();
  return S_OK;
}

HRESULT MemoryStreamBytes(IStream* stream, std::string* bytes) {
  if (!stream || !bytes) return E_POINTER;
  // The interface is private to this file, so answering it marks a stream as a MemoryStream.
  auto view = QueryAs<IMemoryStreamBytes>(stream);
  if (!view) return E_NOINTERFACE;
  try {
    *bytes = *view->Content();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CreateFileStream(const std::wstring& path, FileStreamMode mode, IStream** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // "r+b" fails on a file that does not exist, while "w+b" creates it or empties it; that is why
  // the error below depends on the mode.
  const char* how = mode == FileStreamMode::Read ? "rb" : mode == FileStreamMode::Create ? "w+b" : "r+b";
  std::FILE* file = std::fopen(WideToUtf8(path).c_str(), how);
  if (!file) return mode == FileStreamMode::Create ? STG_E_WRITEFAULT : STG_E_FILENOTFOUND;
  *out = new (std::nothrow) FileStream(file);
  if (!*out) {
    // No FileStream took over the FILE, so it has to be closed here.
    std::fclose(file);
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
