// shapelib over buffered stdio: a seek to where the file already is costs nothing, so sequential
// reads and writes go through one large buffer instead of a system call per record (the driver
// does the same through its own hooks).
#pragma once

#include <shapefil.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

namespace kxbench {

namespace shapelib_hooks {

struct File {
  FILE* stream;
  off_t position = 0;
  bool writing = false;  // stdio wants a seek between a write and a read
};

inline File* Of(SAFile file) { return reinterpret_cast<File*>(file); }

inline bool Reach(File* f, off_t at, bool writing) {
  if (at == f->position && writing == f->writing) return true;
  if (fseeko(f->stream, at, SEEK_SET) != 0) return false;
  f->position = at;
  f->writing = writing;
  return true;
}

inline SAFile Open(const char* name, const char* access) {
  FILE* stream = std::fopen(name, access);
  if (!stream) return nullptr;
  std::setvbuf(stream, nullptr, _IOFBF, 1 << 20);
  return reinterpret_cast<SAFile>(new File{stream});
}
inline SAOffset Read(void* p, SAOffset size, SAOffset count, SAFile file) {
  File* f = Of(file);
  if (!Reach(f, f->position, false)) return 0;
  const size_t read = std::fread(p, size, count, f->stream);
  f->position = read == count ? f->position + static_cast<off_t>(size * count) : ftello(f->stream);
  return read;
}
inline SAOffset Write(void* p, SAOffset size, SAOffset count, SAFile file) {
  File* f = Of(file);
  if (!Reach(f, f->position, true)) return 0;
  const size_t written = std::fwrite(p, size, count, f->stream);
  f->position = written == count ? f->position + static_cast<off_t>(size * count) : ftello(f->stream);
  return written;
}
inline SAOffset Seek(SAFile file, SAOffset offset, int whence) {
  File* f = Of(file);
  if (whence == SEEK_SET) return Reach(f, static_cast<off_t>(offset), f->writing) ? 0 : -1;
  if (whence == SEEK_CUR) return Reach(f, f->position + static_cast<off_t>(offset), f->writing) ? 0 : -1;
  if (fseeko(f->stream, static_cast<off_t>(offset), whence) != 0) return static_cast<SAOffset>(-1);
  f->position = ftello(f->stream);
  return 0;
}
inline SAOffset Tell(SAFile file) { return static_cast<SAOffset>(Of(file)->position); }
inline int Flush(SAFile file) { return std::fflush(Of(file)->stream); }
inline int Close(SAFile file) {
  File* f = Of(file);
  const int closed = std::fclose(f->stream);
  delete f;
  return closed;
}

}  // namespace shapelib_hooks

inline SAHooks* BufferedShapelibHooks() {
  static SAHooks hooks = [] {
    SAHooks h;
    SASetupDefaultHooks(&h);
    h.FOpen = shapelib_hooks::Open;
    h.FRead = shapelib_hooks::Read;
    h.FWrite = shapelib_hooks::Write;
    h.FSeek = shapelib_hooks::Seek;
    h.FTell = shapelib_hooks::Tell;
    h.FFlush = shapelib_hooks::Flush;
    h.FClose = shapelib_hooks::Close;
    return h;
  }();
  return &hooks;
}

}  // namespace kxbench
