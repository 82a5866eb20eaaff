// The workspace's logical-network face over a spatial database or a shapefile folder.
#include "platform/network/workspace_networks.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/core/host_objects.h"
#include "platform/network/network_object.h"

namespace kxnet {

namespace {

// Finds, creates, opens and deletes stored networks by name, either in one shared database or in a
// folder where each network has a SQLite file of its own. A null database pointer selects the
// folder way throughout. Opening first looks in a process-wide registry keyed by place and
// upper-cased name, and loads from storage only when no usable object is there. Creating writes
// the tables and then goes through the same opening path, and deleting opens the network for
// writing first. The registry is guarded by one mutex and holds plain pointers, so an object must
// be taken out before it dies.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The journal goes first: a journal left beside a later file of the same name could be rolled back
// into it.
void RemoveFileSet(const std::string& file) {
  std::remove((file + "-journal").c_str());
  std::remove(file.c_str());
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

// Every open network of the process, by place and name, so that any face of a workspace finds the
// object a first open made: two objects over one stored network would overwrite each other.
std::mutex& RegistryLock() {
  // Allocated once and never freed, so that objects released during process exit still find the
  // lock and the map.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::map<std::wstring, LogicalNetworkObject*>& OpenRegistry() {
  static auto* open = new std::map<std::wstring, LogicalNetworkObject*>;
  return *open;
}

}  // namespace

HRESULT CreateDatabaseNetworks(sqlite3* db, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!db) return E_INVALIDARG;
  // The wrapper does not own the handle. Each call makes a new wrapper, but its identity is the
  // handle itself, so two faces over one connection arrive at the same registry keys.
  return MakeObject<WorkspaceNetworks>(out, std::shared_ptr<StoreDatabase>(SqliteStoreDatabase(db, false)),
                                       std::string(), keepAlive);
}

HRESULT CreateStoreNetworks(std::shared_ptr<StoreDatabase> db, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!db) return E_INVALIDARG;
  return MakeObject<WorkspaceNetworks>(out, std::move(db), std::string(), keepAlive);
}

HRESULT CreateFolderNetworks(const std::string& folder, IUnknown* keepAlive, IWorkspaceLogicalNetworks** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (folder.empty()) return E_INVALIDARG;
  return MakeObject<WorkspaceNetworks>(out, nullptr, folder, keepAlive);
}

HRESULT GetLogicalNetworkId(sqlite3* db, const std::wstring& name, int32_t* id) {
  if (!db) return E_INVALIDARG;
  // The temporary wrapper lives until the call returns and leaves the caller's handle open.
  return NetworkStore::FindId(SqliteStoreDatabase(db, false).get(), name, id);
}

HRESULT FolderNetworkPaths(const std::string& folder, const std::wstring& name, std::string* kxFolder,
                           std::string* file) {
  // The name becomes part of a path, so separators, colons and ".." are refused. The explicit
  // length 4 makes the terminating-looking NUL part of the searched set; without it the set would
  // end at the colon.
  if (name.empty() || name == L"." || name.find(L"..") != std::wstring::npos ||
      name.find_first_of(std::wstring(L"/\\:\0", 4)) != std::wstring::npos)
    return E_INVALIDARG;
  const std::string narrow = WideToUtf8(name);
  std::string base = folder;
  // For folder "/data" and name "roads" the results are "/data/roads.kx" and
  // "/data/roads.kx/roads_kx_network.kxn".
  if (!base.empty() && base.back() != '/') base += '/';
  *kxFolder = base + narrow + ".kx";
  *file = *kxFolder + "/" + narrow + "_kx_network.kxn";
  return S_OK;
}

WorkspaceNetworks::WorkspaceNetworks(std::shared_ptr<StoreDatabase> db, std::string folder, IUnknown* keepAlive)
      : db_(std::move(db)), folder_(std::move(folder)), keepAlive_(keepAlive) {
  if (db_) {
    place_ = L"db:" + std::to_wstring(reinterpret_cast<uintptr_t>(db_->Identity()));
  } else {
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(folder_, ec);
    // Resolving links and relative parts lets two spellings of one folder share registry entries.
    // If that fails, the folder is used as given.
    place_ = L"dir:" + Utf8ToWide(ec ? folder_ : canonical.string());
  }
}

// Names compare without case; places (paths) as the file system compares them.
std::wstring WorkspaceNetworks::Key(const std::wstring& name) const {
  std::wstring key = name;
  for (auto& c : key) c = static_cast<wchar_t>(std::towupper(c));
  // The place comes first, so equal names in different databases stay apart: "Roads" in a folder
  // /data gives "dir:/data|ROADS".
  return place_ + L"|" + key;
}

HRESULT WorkspaceNetworks::QueryInterface(REFIID riid, void** ppv) {
  // COM identity requires the same IUnknown from each face of an object, so the workspace answers
  // for it when there is one.
  if (keepAlive_ && riid == IID_IUnknown) return keepAlive_->QueryInterface(riid, ppv);
  HRESULT hr = RefCounted::QueryInterface(riid, ppv);
  // Only a missing interface is passed on; other failures from this object are returned as they
  // are.
  if (hr == E_NOINTERFACE && keepAlive_) hr = keepAlive_->QueryInterface(riid, ppv);
  return hr;
}

HRESULT WorkspaceNetworks::SetFaceProvider(NetworkFaceProvider provider, void* context) {
  provider_ = provider;
  providerContext_ = context;
  return S_OK;
}

HRESULT WorkspaceNetworks::ProvideFace(ILogicalNetworkHandle* network, REFIID riid, void** ppv) const {
  if (!provider_) return E_NOINTERFACE;
  return provider_(providerContext_, network, riid, ppv);
}

void WorkspaceNetworks::Forget(LogicalNetworkObject* network) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto& open = OpenRegistry();
  // Searched by object, not by key: the network may have been renamed, or its key may already
  // belong to a newer object, whose entry must stay.
  for (auto it = open.begin(); it != open.end(); ++it)
    if (it->second == network) {
      open.erase(it);
      return;
    }
}

LogicalNetworkObject* WorkspaceNetworks::FindOpen(const std::wstring& key) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto& open = OpenRegistry();
  auto it = open.find(key);
  if (it == open.end()) return nullptr;
  // The reference is taken while the lock is still held, and the caller has to release it.
  static_cast<ILogicalNetwork*>(it->second)->AddRef();
  return it->second;
}

void WorkspaceNetworks::Rekey(LogicalNetworkObject* network, const std::wstring& key) {
  std::lock_guard<std::mutex> hold(RegistryLock());
  auto& open = OpenRegistry();
  // The old entry goes first, so the former name no longer leads to this object. An entry already
  // under the new key is replaced.
  std::erase_if(open, [network](const auto& entry) { return entry.second == network; });
  open[key] = network;
}

// Names compare without case as in a database; on disk the network keeps the case it was made with.
std::wstring WorkspaceNetworks::StoredName(const std::wstring& name) const {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string file = entry.path().filename().string();
    // A bare ".kx" has no name before the suffix and is passed over; "Roads.kx" yields "Roads".
    if (file.size() <= 3 || file.compare(file.size() - 3, 3, ".kx") != 0) continue;
    const std::wstring stem = Utf8ToWide(file.substr(0, file.size() - 3));
    std::string kx, network;
    // A matching folder counts only if the network file is inside it, so an empty or half-made
    // folder does not pass for a network.
    if (EqualNoCase(stem, name) && SUCCEEDED(FolderNetworkPaths(folder_, stem, &kx, &network)) && FileExists(network))
      return stem;
  }
  return name;
}

HRESULT WorkspaceNetworks::Exists(const std::wstring& name, bool* exists) {
  *exists = false;
  if (db_) {
    int32_t id = -1;
    const HRESULT hr = NetworkStore::FindId(db_.get(), name, &id);
    if (FAILED(hr)) return hr;
    *exists = hr == S_OK;
    return S_OK;
  }
  std::string kx, file;
  // The exact spelling is tested first, because StoredName gives the name back unchanged both for
  // an exact match and for no match. A different result means the network is there in another
  // case.
  if (HRESULT hr = FolderNetworkPaths(folder_, name, &kx, &file); FAILED(hr)) return hr;
  *exists = FileExists(file) || StoredName(name) != name;
  return S_OK;
}

HRESULT WorkspaceNetworks::get_LogicalNetworkExists(BSTR name, VARIANT_BOOL* exists) {
  if (!exists) return E_POINTER;
  *exists = VARIANT_FALSE;
  bool found = false;
  if (HRESULT hr = Exists(std::wstring(BstrView(name)), &found); FAILED(hr)) return hr;
  *exists = found ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT WorkspaceNetworks::get_LogicalNetworkID(BSTR nameText, LONG* id) {
  if (!id) return E_POINTER;
  *id = -1;
  const std::wstring name(BstrView(nameText));
  if (name.empty()) return E_INVALIDARG;
  if (db_) {
    int32_t found = -1;
    const HRESULT hr = NetworkStore::FindId(db_.get(), name, &found);
    *id = found;
    // An absent name passes through as S_FALSE with -1, which is a success code; callers have to
    // compare with S_OK.
    return hr;
  }
  // Beside shapefiles each network is alone in its file, under the id 1.
  bool exists = false;
  if (HRESULT hr = Exists(name, &exists); FAILED(hr)) return hr;
  if (!exists) return S_FALSE;
  *id = 1;
  return S_OK;
}

namespace {
class TextList final : public RefCounted<IEnumBSTR> {
 public:
  explicit TextList(std::vector<std::wstring> texts) : texts_(std::move(texts)) {}
  HRESULT Next(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = next_ < texts_.size() ? SysAllocStringView(texts_[next_++]) : nullptr;
    return *text ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  std::vector<std::wstring> texts_;
  size_t next_ = 0;
};
}  // namespace

HRESULT WorkspaceNetworks::GetNetworkTableNames(BSTR nameText, IEnumBSTR** names) {
  if (!names) return E_POINTER;
  *names = nullptr;
  LONG id = -1;
  HRESULT hr = get_LogicalNetworkID(nameText, &id);
  if (FAILED(hr)) return hr;
  // Absence is a success code in the lookup but a failure here, since there is no list to hand
  // out.
  if (hr != S_OK) return LN_E_NOT_FOUND;
  std::vector<std::wstring> tables;
  // In a folder the list stays empty and the caller still gets an enumerator.
  if (db_ && FAILED(hr = NetworkStore::ListTables(db_.get(), id, &tables))) return hr;
  return MakeRefCounted<TextList>(names, std::move(tables));
}

HRESULT WorkspaceNetworks::OpenLogicalNetwork(BSTR nameText, LONG mode, ILogicalNetwork** network) {
  if (!network) return E_POINTER;
  *network = nullptr;
  const std::wstring name(BstrView(nameText));
  if (name.empty() || (mode != kOpenReadOnly && mode != kOpenReadWrite)) return E_INVALIDARG;
  const bool writable = mode == kOpenReadWrite;

  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    auto& open = OpenRegistry();
    if (auto it = open.find(Key(name)); it != open.end() && !it->second->StillStored()) {
      open.erase(it);  // its holders keep it; a new object opens what is stored now
    } else if (it != open.end()) {
      // An object already open is shared whatever mode it was opened in. A write request upgrades
      // it for all its holders, and a read-only request leaves a writable one writable.
      if (writable)
        if (HRESULT hr = it->second->MakeWritable(); FAILED(hr)) return hr;
      *network = static_cast<ILogicalNetwork*>(it->second);
      (*network)->AddRef();
      return S_OK;
    }
  }

  NetworkPlace place;
  if (db_) {
    place.db = db_;
    const HRESULT hr = NetworkStore::FindId(db_.get(), name, &place.id);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) return LN_E_NOT_FOUND;
    if (writable && db_->ReadOnly()) return LN_E_READ_ONLY;
  } else {
    if (HRESULT hr = FolderNetworkPaths(folder_, StoredName(name), &place.folder, &place.file); FAILED(hr)) return hr;
    if (!FileExists(place.file)) return LN_E_NOT_FOUND;
    // The folder must be writable as well as the file, because SQLite creates its rollback journal
    // beside the database.
    if (writable && (access(place.file.c_str(), W_OK) != 0 || access(place.folder.c_str(), W_OK) != 0))
      return LN_E_READ_ONLY;
    std::unique_ptr<StoreDatabase> file;
    if (HRESULT hr = OpenSqliteStoreDatabase(place.file, writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY, &file);
        FAILED(hr))
      return hr;
    place.db = std::move(file);
    place.ownsDb = true;
    // The registry row holds the name as stored, so the on-disk spelling is looked up. A file that
    // opens but has no such row is reported as corrupt, not as absent.
    const HRESULT found = NetworkStore::FindId(place.db.get(), StoredName(name), &place.id);
    if (found != S_OK) return FAILED(found) ? found : LN_E_CORRUPT;
  }

  std::unique_ptr<Network> model;
  NetworkStore store(place.db.get(), place.id);
  // Set beforehand so that both catch blocks can stay empty: if loading runs out of memory or a
  // size is too large for a container, this value is what remains.
  HRESULT loaded = E_OUTOFMEMORY;
  try {
    loaded = store.Load(&model);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (HRESULT hr = loaded; FAILED(hr)) return hr;
  auto* object = new (std::nothrow) LogicalNetworkObject(this, place, std::move(model), writable);
  if (!object) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> hold(RegistryLock());
    // The registry takes no reference of its own, so being listed here does not keep a network
    // alive.
    OpenRegistry()[Key(name)] = object;
  }
  *network = static_cast<ILogicalNetwork*>(object);  // the construction reference
  return S_OK;
}

HRESULT WorkspaceNetworks::CreateLogicalNetwork(BSTR nameText, LONG mode, BSTR keyword, VARIANT_BOOL supportsTurns,
                                                LONG, LONG, LONG, ILogicalNetwork** network) {
  if (!network) return E_POINTER;
  *network = nullptr;
  const std::wstring name(BstrView(nameText));
  if (name.empty() || (mode != kOpenReadOnly && mode != kOpenReadWrite)) return E_INVALIDARG;
  Network model(name, supportsTurns != 0, std::wstring(BstrView(keyword)));
  try {
    // The model only serves to write the first tables; the object handed out is loaded afresh from
    // them.
    return CreateStored(nameText, mode, model, network);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WorkspaceNetworks::CreateStored(BSTR nameText, LONG mode, Network& model, ILogicalNetwork** network) {
  const std::wstring name(BstrView(nameText));

  if (db_) {
    int32_t id = -1;
    if (HRESULT hr = NetworkStore::CreateNew(db_.get(), model, &id); FAILED(hr)) return hr;
  } else {
    std::string kx, file;
    if (HRESULT hr = FolderNetworkPaths(folder_, name, &kx, &file); FAILED(hr)) return hr;
    bool exists = false;
    // This check must come before the move below, since rename silently replaces an existing file.
    if (HRESULT hr = Exists(name, &exists); FAILED(hr)) return hr;
    if (exists) return LN_E_EXISTS;
    const bool madeFolder = !DirExists(kx);
    // Whether the folder was made here is remembered, so that a failure removes only what this
    // call added.
    if (madeFolder && mkdir(kx.c_str(), 0777) != 0) return access(folder_.c_str(), W_OK) != 0 ? LN_E_READ_ONLY : E_FAIL;
    // Written beside its final name and moved there whole, so no half-made network is ever found.
    const std::string temp = file + ".tmp";
    // Clears what an interrupted earlier attempt may have left, which would otherwise be opened as
    // an existing database.
    RemoveFileSet(temp);
    std::unique_ptr<StoreDatabase> db;
    HRESULT hr = OpenSqliteStoreDatabase(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
    int32_t id = -1;
    if (SUCCEEDED(hr)) hr = NetworkStore::CreateNew(db.get(), model, &id);
    // The connection is closed before the move, so SQLite has finished with the file and its
    // journal under the temporary name.
    db.reset();
    if (SUCCEEDED(hr) && std::rename(temp.c_str(), file.c_str()) != 0) hr = E_FAIL;
    if (FAILED(hr)) {
      RemoveFileSet(temp);
      // rmdir removes only an empty folder, so files put there meanwhile are kept.
      if (madeFolder) rmdir(kx.c_str());
      return hr;
    }
  }
  return OpenLogicalNetwork(nameText, mode, network);
}

HRESULT WorkspaceNetworks::DeleteLogicalNetwork(BSTR nameText) {
  const std::wstring name(BstrView(nameText));
  if (name.empty()) return E_INVALIDARG;
  ILogicalNetwork* network = nullptr;
  // Going through the opening path finds an object already in use, so the deletion acts on that
  // one and not on a second copy. It also refuses read-only storage before anything is dropped.
  if (HRESULT hr = OpenLogicalNetwork(nameText, kOpenReadWrite, &network); FAILED(hr)) return hr;
  // The downcast holds because the opening path hands out only LogicalNetworkObject instances.
  const HRESULT hr = static_cast<LogicalNetworkObject*>(network)->DeleteStored();
  network->Release();
  return hr;
}

}  // namespace kxnet
