// Blob values of rows: an in-memory stream over the stored bytes (the core library's memory
// stream takes this place once it is built), and reading any stream a caller stores.
#include <algorithm>
#include <cstring>

#include "platform/core/stream.h"
#include "platform/gis/driver.h"
#include "platform/gis/gis_object.h"

namespace kxgis {
namespace {

// Keeps a blob in memory as a byte vector with one position, at_, which Read, Write and CopyTo
// start from and move forward. The stream owns its copy of the bytes, so writing to it does not
// reach the vector it was made from. Seek may put the position past the end: a Read there gives no
// bytes, and a Write first fills the gap with zeros. NewBlobStream turns stored bytes into a
// stream, and BytesFromStream drains a caller's stream back into bytes.
class BlobStream final : public GisObject<IStream, IBlobStreamValue> {
 public:
  explicit BlobStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // ISequentialStream is a base of IStream and not in the GisObject list, so it is answered
    // here.
    if (ppv && riid == iid_of<ISequentialStream>()) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    return GisObject::QueryInterface(riid, ppv);
  }
  HRESULT get_Size(ULONG* size) override {
    if (!size) return E_POINTER;
    *size = static_cast<ULONG>(bytes_.size());
    return S_OK;
  }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    // The sizes are unsigned: without the test, a position past the end would wrap to a huge
    // remainder. At the end n is 0 and the result is still S_OK, so callers see the end by the
    // count.
    const size_t n = std::min<size_t>(count, at_ < bytes_.size() ? bytes_.size() - at_ : 0);
    if (n) std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (!buffer && count) return STG_E_INVALIDPOINTER;
    // With 10 bytes and the position at 12, writing 3 grows the vector to 15 and leaves bytes 10
    // and 11 zero.
    if (at_ + count > bytes_.size()) bytes_.resize(at_ + count);
    if (count) std::memcpy(bytes_.data() + at_, buffer, count);
    at_ += count;
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // An unknown origin gives -1, which the next line refuses.
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(at_)
                   : origin == STREAM_SEEK_END ? static_cast<int64_t>(bytes_.size()) : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    // With 10 bytes, -4 from the end lands on 6, while -11 gives -1 and fails with the position
    // unchanged.
    const int64_t target = base + move.QuadPart;
    if (target < 0) return STG_E_SEEKERROR;
    at_ = static_cast<size_t>(target);
    if (position) position->QuadPart = at_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    // The position stays where it was, so after a shrink it may lie past the end.
    bytes_.resize(static_cast<size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    const size_t n = std::min<uint64_t>(count.QuadPart, at_ < bytes_.size() ? bytes_.size() - at_ : 0);
    ULONG done = 0;
    const HRESULT hr = target->Write(bytes_.data() + at_, static_cast<ULONG>(n), &done);
    // Moves by the bytes offered, even if the target took fewer; read and written report the two
    // counts apart.
    at_ += n;
    if (read) read->QuadPart = n;
    if (written) written->QuadPart = done;
    return hr;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // The name stays null whatever the flag asks, so the caller has none to free.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    ComPtr<IStream> copy;
    HRESULT hr = MakeObject<BlobStream>(&copy, bytes_);
    if (FAILED(hr)) return hr;
    LARGE_INTEGER at{static_cast<int64_t>(at_)};
    // A new stream starts at 0, so the position is carried over separately.
    copy->Seek(at, STREAM_SEEK_SET, nullptr);
    *out = copy.Detach();
    return S_OK;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace

HRESULT NewBlobStream(const std::vector<uint8_t>& bytes, IStream** out) { return MakeObject<BlobStream>(out, bytes); }

// The stream is read from where it stands to its end, as the caller rewound it.
HRESULT BytesFromStream(IStream* stream, std::vector<uint8_t>* out) {
  out->clear();
  uint8_t buffer[65536];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr)) return hr;
    out->insert(out->end(), buffer, buffer + read);
    // A read that does not fill the buffer is taken as the last. 70000 bytes take two reads, 65536
    // and 4464; exactly 65536 also take two, the second giving 0.
    if (read < sizeof buffer) return S_OK;
  }
}

}  // namespace kxgis
