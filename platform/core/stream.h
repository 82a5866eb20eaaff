// Streams and persistence: the stream interfaces, memory and file streams, typed little-endian
// reads and writes, the document version a stream carries, and object save and load by class id.
#pragma once

#include <string>
#include <type_traits>

#include "platform/com/com_ptr.h"
#include "platform/com/variant.h"

struct LARGE_INTEGER {
  int64_t QuadPart;
};
struct ULARGE_INTEGER {
  uint64_t QuadPart;
};

// Seek origins and Stat flags of IStream.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

// A read that finds less than the stored form promises, or a form that cannot be right.
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109);
constexpr HRESULT STG_E_SEEKERROR = static_cast<HRESULT>(0x80030019);

struct STATSTG {
  LPOLESTR pwcsName;  // task memory (CoTaskMemFree); null with STATFLAG_NONAME
  DWORD type;
  ULARGE_INTEGER cbSize;
  int64_t mtime;
  int64_t ctime;
  int64_t atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

KX_INTERFACE(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D") : IUnknown {
  // Reads up to count bytes; fewer at the end of the stream (S_OK with *read < count).
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
};

KX_INTERFACE(IStream, "0000000C-0000-0000-C000-000000000046") : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER count, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;
};

KX_INTERFACE(IPersist, "0000010C-0000-0000-C000-000000000046") : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
};

KX_INTERFACE(IPersistStream, "00000109-0000-0000-C000-000000000046") : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

// An object that answers IPersistStream also answers IPersist, through the same interface.
template <>
struct InterfaceMatch<IPersistStream> {
  static bool Matches(REFIID riid) { return riid == iid_of<IPersistStream>() || riid == iid_of<IPersist>(); }
};

template <>
struct InterfaceMatch<IStream> {
  static bool Matches(REFIID riid) { return riid == iid_of<IStream>() || riid == iid_of<ISequentialStream>(); }
};

inline constexpr const IID& IID_ISequentialStream = iid_of<ISequentialStream>();
inline constexpr const IID& IID_IStream = iid_of<IStream>();
inline constexpr const IID& IID_IPersist = iid_of<IPersist>();
inline constexpr const IID& IID_IPersistStream = iid_of<IPersistStream>();

// Document versions: 1 is the older form (some classes write an older layout for it); streams made
// here carry the current version unless their creator sets another.
constexpr LONG KB_DOCUMENT_VERSION_1 = 1;
constexpr LONG KB_DOCUMENT_VERSION_CURRENT = 2;

// Streams of this library answer it; a foreign stream counts as the current version.
KX_INTERFACE(IStreamDocumentVersion, "802E6134-A035-42CB-BD00-06C42423D4F2") : IUnknown {
  virtual HRESULT get_DocumentVersion(LONG* version) = 0;
  virtual HRESULT put_DocumentVersion(LONG version) = 0;
};

LONG KbStreamGetDocumentVersion(IStream* stream);
HRESULT KbStreamSetDocumentVersion(IStream* stream, LONG version);

// Writes or reads one value of byteCount bytes (1, 2, 4 or 8: an integer; 16: a GUID) in
// little-endian order. A short read gives STG_E_READFAULT, a short write STG_E_WRITEFAULT.
HRESULT KbStreamWrite(IStream* stream, const void* value, ULONG byteCount, ULONG* written = nullptr);
HRESULT KbStreamRead(IStream* stream, void* value, ULONG byteCount, ULONG* read = nullptr);

// Typed forms of the two above.
template <class T>
HRESULT KbStreamWriteValue(IStream* stream, const T& value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 16);
  return KbStreamWrite(stream, &value, sizeof(T), nullptr);
}
template <class T>
HRESULT KbStreamReadValue(IStream* stream, T* value) {
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8 || sizeof(T) == 16);
  return KbStreamRead(stream, value, sizeof(T), nullptr);
}

// Raw bytes, in and out as they are; a short read is an error (STG_E_READFAULT).
HRESULT KbStreamWriteBytes(IStream* stream, const void* bytes, ULONG count);
HRESULT KbStreamReadBytes(IStream* stream, void* bytes, ULONG count);

// An empty, growable in-memory stream (seek, size, stat, clone). The arguments follow the core
// library's call: the first is ignored (pass null) and so is the last (pass 1).
HRESULT CreateMemoryStream(void* reserved, IStream** out, LONG flags = 1);
// A memory stream holding a copy of the bytes, positioned at its start.
HRESULT CreateMemoryStreamOnBytes(const void* bytes, size_t count, IStream** out);
// The whole content of a memory stream made here (any position); E_NOINTERFACE for other streams.
HRESULT MemoryStreamBytes(IStream* stream, std::string* bytes);

// A stream over a file: Read opens an existing file, Create makes or empties one, ReadWrite opens an
// existing file for both.
enum class FileStreamMode { Read, Create, ReadWrite };
HRESULT CreateFileStream(const std::wstring& path, FileStreamMode mode, IStream** out);

// Saves an object: its class identifier (16 bytes), the length of its image (4 bytes), then its
// IPersistStream image. A null object is the null class identifier and a length of 0.
HRESULT SaveObject(IUnknown* object, IStream* stream, BOOL clearDirty = TRUE);

// Reads what SaveObject wrote: creates the object through the class map only (KbCreateInstance),
// loads it and asks it for riid. On success *out's old pointer is released and replaced (null for
// a saved null object); on failure *out is left as it was. An unknown class, a missing
// IPersistStream, a truncated image, a load reading past its image or too deep a nesting of objects
// is an error; the unread rest of an image is skipped.
HRESULT LoadObject(void** out, REFIID riid, IStream* stream, IUnknown* outer = nullptr);

// Any interface pointer as the target (riid names what it will hold).
template <class I>
  requires(!std::is_void_v<I>)
HRESULT LoadObject(I** out, REFIID riid, IStream* stream, IUnknown* outer = nullptr) {
  return LoadObject(reinterpret_cast<void**>(out), riid, stream, outer);
}
template <class I>
HRESULT LoadObject(I** out, IStream* stream) {
  return LoadObject(reinterpret_cast<void**>(out), iid_of<I>(), stream, nullptr);
}

// The deepest nesting of objects inside objects that LoadObject accepts.
constexpr int KB_MAX_OBJECT_NESTING = 64;
