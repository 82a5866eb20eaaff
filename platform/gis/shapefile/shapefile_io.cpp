// The file hooks shapelib reads and writes through, and the message of its last failure.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/gis/shapefile/shapefile_driver.h"

namespace kxgis::shp {
namespace {

// shapelib seeks before every record it reads or writes, and a seek on a stdio stream drops its
// buffer, so a pass over a file cost system calls per record. These hooks keep the position
// themselves and seek the stream only when it is elsewhere; writes gather in a buffer of their
// own while they touch or extend it (shapelib steps back over the end-of-file mark it wrote), and
// go to the file before any read, seek to the end, flush or close.
class TrackedFile {
 public:
  explicit TrackedFile(FILE* file) : file_(file) {
    const off_t at = ftello(file);
    position_ = stream_ = at < 0 ? 0 : at;
  }

  size_t Read(void* p, size_t size, size_t count) {
    if (!WritePending() || !Reach(position_, Mode::kRead)) return 0;
    const size_t read = std::fread(p, size, count, file_);
    Moved(read == count, static_cast<off_t>(size * count));
    return read;
  }

  size_t Write(const void* p, size_t size, size_t count) {
    const size_t bytes = size * count;
    if (!(pending_.size() > 0 && position_ >= start_ && position_ <= End() &&
          position_ - start_ + static_cast<off_t>(bytes) <= static_cast<off_t>(kBuffer))) {
      if (!WritePending()) return 0;
      if (bytes >= kBuffer) {
        if (!Reach(position_, Mode::kWrite)) return 0;
        const size_t written = std::fwrite(p, size, count, file_);
        Moved(written == count, static_cast<off_t>(bytes));
        return written;
      }
      start_ = position_;
    }
    const size_t at = static_cast<size_t>(position_ - start_);
    if (pending_.size() < at + bytes) pending_.resize(at + bytes);
    std::memcpy(pending_.data() + at, p, bytes);
    position_ += static_cast<off_t>(bytes);
    return count;
  }

  int Seek(off_t offset, int whence) {
    if (whence == SEEK_SET) return offset < 0 ? -1 : (position_ = offset, 0);
    if (whence == SEEK_CUR) return position_ + offset < 0 ? -1 : (position_ += offset, 0);
    if (!WritePending() || fseeko(file_, offset, whence) != 0) return -1;
    mode_ = Mode::kNone;
    position_ = stream_ = std::max<off_t>(0, ftello(file_));
    return 0;
  }

  off_t Tell() const { return position_; }
  int Flush() { return WritePending() ? std::fflush(file_) : EOF; }
  int Close() {
    const bool written = WritePending();
    const int closed = std::fclose(file_);
    return written ? closed : EOF;
  }

 private:
  enum class Mode { kNone, kRead, kWrite };
  static constexpr size_t kBuffer = 1 << 16;

  off_t End() const { return start_ + static_cast<off_t>(pending_.size()); }

  // After a read or write through the stream: on to its end, or where the stream stopped.
  void Moved(bool whole, off_t bytes) {
    const off_t at = whole ? position_ + bytes : ftello(file_);
    position_ = stream_ = std::max<off_t>(0, at);
  }

  // Puts the stream at an offset for the given kind of access; stdio needs a seek between a
  // write and a read.
  bool Reach(off_t at, Mode mode) {
    if (stream_ != at || (mode_ != mode && mode_ != Mode::kNone)) {
      if (fseeko(file_, at, SEEK_SET) != 0) return false;
      stream_ = at;
    }
    mode_ = mode;
    return true;
  }

  bool WritePending() {
    if (pending_.empty()) return true;
    const bool ok =
        Reach(start_, Mode::kWrite) && std::fwrite(pending_.data(), 1, pending_.size(), file_) == pending_.size();
    stream_ = ok ? End() : std::max<off_t>(0, ftello(file_));
    pending_.clear();
    return ok;
  }

  FILE* file_;
  off_t position_ = 0;  // where the next access goes
  off_t stream_ = 0;    // where the stream is
  Mode mode_ = Mode::kNone;
  off_t start_ = 0;     // the file offset of pending_
  std::vector<char> pending_;
};

TrackedFile* Tracked(SAFile file) { return reinterpret_cast<TrackedFile*>(file); }

SAFile TrackedOpen(const char* name, const char* access) {
  FILE* file = std::fopen(name, access);
  if (!file) return nullptr;
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  auto* tracked = new (std::nothrow) TrackedFile(file);
  if (!tracked) std::fclose(file);
  return reinterpret_cast<SAFile>(tracked);
}

SAOffset TrackedRead(void* p, SAOffset size, SAOffset count, SAFile file) {
  return Tracked(file)->Read(p, size, count);
}
SAOffset TrackedWrite(void* p, SAOffset size, SAOffset count, SAFile file) {
  return Tracked(file)->Write(p, size, count);
}
SAOffset TrackedSeek(SAFile file, SAOffset offset, int whence) {
  return static_cast<SAOffset>(Tracked(file)->Seek(static_cast<off_t>(offset), whence));
}
SAOffset TrackedTell(SAFile file) { return static_cast<SAOffset>(Tracked(file)->Tell()); }
int TrackedFlush(SAFile file) { return Tracked(file)->Flush(); }
int TrackedClose(SAFile file) {
  TrackedFile* t = Tracked(file);
  const int result = t->Close();
  delete t;
  return result;
}

// shapelib's own messages would go to stderr, one line per failed record: the last one is kept here
// instead, for the error record of the read that failed.
thread_local std::string shapelibMessage;

void KeepShapelibMessage(const char* message) {
  shapelibMessage.assign(message ? message : "", 0, 300);
  while (!shapelibMessage.empty() && (shapelibMessage.back() == '\n' || shapelibMessage.back() == '.'))
    shapelibMessage.pop_back();
  std::replace(shapelibMessage.begin(), shapelibMessage.end(), '\n', ' ');
}

}  // namespace

std::wstring TakeShapelibMessage() {
  std::wstring clause = shapelibMessage.empty() ? L"" : L" (shapelib: " + Utf8ToWide(shapelibMessage) + L")";
  shapelibMessage.clear();
  return clause;
}

SAHooks* TrackedHooks() {
  static SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.Error = KeepShapelibMessage;
    h.FOpen = TrackedOpen;
    h.FRead = TrackedRead;
    h.FWrite = TrackedWrite;
    h.FSeek = TrackedSeek;
    h.FTell = TrackedTell;
    h.FFlush = TrackedFlush;
    h.FClose = TrackedClose;
    return h;
  }();
  return &hooks;
}

}  // namespace kxgis::shp
