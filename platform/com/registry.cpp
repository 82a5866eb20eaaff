/*
 * Keeps a registry with two roots in memory and serves the registry calls from it. A handle shares
 * ownership of a tree node; a call checks the handle, splits the subkey path at backslashes, walks
 * the child maps by lower-cased name and then reads or changes the node it reaches. The tree, the
 * failure predicate and the open-handle count live in one process-wide object behind a recursive
 * mutex. The class id lookups, the text loader and the DWORD reader are built on these calls, so
 * injected failures reach them too. A handle from a create or open must go back through
 * RegCloseKey, which frees it.
 */
#include "platform/com/registry.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/bstr.h"

namespace {

// Map keys for both children and values pass through here, on storing and on lookup, which is what
// makes names ignore case. towlower follows the C locale, so a locale change in between could
// alter the key of a non-ASCII name.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

struct Value {
  std::wstring name;  // as written
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Shared by the parent's map and by the open handles, so a node taken out of the tree lives on
// until its last handle is closed.
struct Node {
  Node(std::wstring n, std::wstring p) : name(std::move(n)), path(std::move(p)) {}
  std::wstring name;  // as written
  std::wstring path;  // full path from the root, for failure predicates and dumps
  std::map<std::wstring, std::shared_ptr<Node>> children;  // by lower-case name
  std::map<std::wstring, Value> values;                    // by lower-case name
  // Tells handles that still hold the node that it has left the tree; Valid then rejects them.
  bool deleted = false;
};

}  // namespace

struct RegistryKey {
  std::shared_ptr<Node> node;
  // True for the two root handles, which are members of Registry rather than heap objects, so
  // RegCloseKey must not delete or count them.
  bool predefined = false;
};

namespace {

struct Registry {
  // Recursive because Dump calls RegOpenKeyExW and RegCloseKey with the lock already held, and the
  // failure predicate, which runs under the lock, may call the registry itself.
  std::recursive_mutex mutex;
  RegistryKey classes{std::make_shared<Node>(L"HKEY_CLASSES_ROOT", L"HKCR"), true};
  RegistryKey user{std::make_shared<Node>(L"HKEY_CURRENT_USER", L"HKCU"), true};
  std::function<bool(registry::Operation, const std::wstring&)> fails;
  // Goes up in NewHandle and down in RegCloseKey; the root handles never enter into it.
  int openHandles = 0;
};

Registry& Reg() {
  static Registry* r = new Registry();  // lives for the process: at-exit steps still close keys
  return *r;
}

// Call with the mutex held. With no predicate set, nothing fails.
bool Fails(registry::Operation op, const std::wstring& path) {
  auto& f = Reg().fails;
  return f && f(op, path);
}

// Empty parts are dropped, so leading, trailing and doubled backslashes do no harm: "\A\\B\" gives
// A and B. A null or empty path gives no parts, which makes create and open return a new handle to
// the starting key itself.
std::vector<std::wstring> SplitPath(const wchar_t* subKey) {
  std::vector<std::wstring> parts;
  if (!subKey) return parts;
  std::wstring current;
  for (const wchar_t* p = subKey; *p; ++p) {
    if (*p == L'\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += *p;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

bool Valid(HKEY key) { return key && key->node && !key->node->deleted; }

// Call with the mutex held, since the count is a plain int. The caller owns the result and gives
// it back through RegCloseKey.
HKEY NewHandle(std::shared_ptr<Node> node) {
  ++Reg().openHandles;
  return new RegistryKey{std::move(node), false};
}

std::wstring ChildPath(const Node& parent, const std::wstring& name) { return parent.path + L"\\" + name; }

// A null name and an empty one both map to the empty key, where the default value is kept.
std::wstring ValueKey(const wchar_t* name) { return Lower(name ? name : L""); }

}  // namespace

HKEY RegistryRootClasses() { return &Reg().classes; }
HKEY RegistryRootCurrentUser() { return &Reg().user; }

LONG RegCreateKeyExW(HKEY key, const wchar_t* subKey, DWORD, wchar_t*, DWORD, REGSAM, void*, HKEY* result,
                     DWORD* disposition) {
  std::lock_guard lock(Reg().mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  auto node = key->node;
  std::wstring fullPath = node->path;
  // The predicate sees the full path as the caller spelled it, and it is asked before the tree is
  // touched, so a refused create leaves no half-built chain of keys behind.
  for (const auto& part : SplitPath(subKey)) fullPath += L"\\" + part;
  if (Fails(registry::Operation::Create, fullPath)) return ERROR_ACCESS_DENIED;
  bool created = false;
  for (const auto& part : SplitPath(subKey)) {
    // operator[] inserts an empty pointer for a missing name, which the next test fills at once.
    // An existing node keeps the spelling and path of its first creation.
    auto& slot = node->children[Lower(part)];
    if (!slot) {
      slot = std::make_shared<Node>(part, ChildPath(*node, part));
      created = true;
    }
    node = slot;
  }
  // Creating just one missing part is enough to report a new key: with A present, "A\B" reports
  // REG_CREATED_NEW_KEY, and a second call reports REG_OPENED_EXISTING_KEY.
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(node);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExW(HKEY key, const wchar_t* subKey, DWORD, REGSAM, HKEY* result) {
  std::lock_guard lock(Reg().mutex);
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  auto node = key->node;
  for (const auto& part : SplitPath(subKey)) {
    auto it = node->children.find(Lower(part));
    if (it == node->children.end()) return ERROR_FILE_NOT_FOUND;
    node = it->second;
  }
  // Asked after the walk, so a missing key reports ERROR_FILE_NOT_FOUND even when the predicate
  // would refuse it, and the path tested is the stored spelling, not the caller's.
  if (Fails(registry::Operation::Open, node->path)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(node);
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const wchar_t* name, DWORD, DWORD type, const BYTE* data, DWORD bytes) {
  std::lock_guard lock(Reg().mutex);
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  if (!data && bytes) return ERROR_INVALID_PARAMETER;
  // The predicate gets the value name after "\@": setting Size under HKCU\App is tested as
  // "HKCU\App\@Size", and the default value as "HKCU\App\@".
  if (Fails(registry::Operation::SetValue, key->node->path + L"\\@" + (name ? name : L"")))
    return ERROR_ACCESS_DENIED;
  Value v{name ? name : L"", type, std::vector<BYTE>(data, data + bytes)};
  // Replaces an earlier value whole, including its type and the written form of its name.
  key->node->values[ValueKey(name)] = std::move(v);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, const wchar_t* name, DWORD*, DWORD* type, BYTE* data, DWORD* bytes) {
  std::lock_guard lock(Reg().mutex);
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  if (Fails(registry::Operation::QueryValue, key->node->path)) return ERROR_ACCESS_DENIED;
  auto it = key->node->values.find(ValueKey(name));
  if (it == key->node->values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& v = it->second;
  // Set before the size checks, so a caller learns the type even when the answer is
  // ERROR_MORE_DATA.
  if (type) *type = v.type;
  const auto size = static_cast<DWORD>(v.data.size());
  if (!data) {
    if (bytes) *bytes = size;
    return ERROR_SUCCESS;
  }
  if (!bytes) return ERROR_INVALID_PARAMETER;
  // Nothing is copied in part: with 12 bytes stored and room for 8, the buffer stays as it was and
  // *bytes becomes 12, ready for a second try.
  if (*bytes < size) {
    *bytes = size;
    return ERROR_MORE_DATA;
  }
  if (size) std::memcpy(data, v.data.data(), size);
  *bytes = size;
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, wchar_t* name, DWORD* nameLength, DWORD*, wchar_t*, DWORD*, void*) {
  std::lock_guard lock(Reg().mutex);
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  // The index counts in the map's order, by lower-case name. Adding or deleting a subkey shifts
  // the later ones, so a loop that deletes as it goes should keep asking for index 0 or run from
  // the end.
  if (index >= key->node->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->node->children.begin();
  std::advance(it, index);
  const std::wstring& text = it->second->name;
  // The buffer must hold the terminator as well, though the length given back leaves it out: "Abc"
  // needs room for 4 and reports 3.
  if (text.size() + 1 > *nameLength) return ERROR_MORE_DATA;
  std::wmemcpy(name, text.c_str(), text.size() + 1);
  *nameLength = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, const wchar_t* subKey) {
  std::lock_guard lock(Reg().mutex);
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  auto parts = SplitPath(subKey);
  // An empty path would mean the key itself, which has no parent at hand to be erased from.
  if (parts.empty()) return ERROR_INVALID_PARAMETER;
  auto parent = key->node;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = parent->children.find(Lower(parts[i]));
    if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
    parent = it->second;
  }
  auto it = parent->children.find(Lower(parts.back()));
  if (it == parent->children.end()) return ERROR_FILE_NOT_FOUND;
  if (!it->second->children.empty()) return ERROR_ACCESS_DENIED;
  if (Fails(registry::Operation::Delete, it->second->path)) return ERROR_ACCESS_DENIED;
  // Mark before erasing: erase drops the parent's reference and invalidates the iterator, while
  // handles still open on the node need the flag to be refused from now on. They can and must
  // still be closed.
  it->second->deleted = true;
  parent->children.erase(it);
  return ERROR_SUCCESS;
}

LONG RegDeleteValueW(HKEY key, const wchar_t* name) {
  std::lock_guard lock(Reg().mutex);
  if (!Valid(key)) return ERROR_INVALID_HANDLE;
  return key->node->values.erase(ValueKey(name)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG RegFlushKey(HKEY key) {
  std::lock_guard lock(Reg().mutex);
  if (!key || !key->node) return ERROR_INVALID_HANDLE;
  // The tree is in memory and there is nothing to write out, so for a handle with a node only the
  // predicate can make this fail.
  return Fails(registry::Operation::Flush, key->node->path) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  std::lock_guard lock(Reg().mutex);
  if (!key) return ERROR_INVALID_HANDLE;
  if (key->predefined) return ERROR_SUCCESS;
  --Reg().openHandles;
  delete key;
  return ERROR_SUCCESS;
}

namespace {

// Reads a key's default value as text in two queries, first the size and then the data. A default
// value of another type counts as not found, and *out changes only on success.
LONG QueryDefaultText(const std::wstring& path, std::wstring* out) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  DWORD type = 0, bytes = 0;
  rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    // One zeroed character beyond the stored bytes ends the string even if the value was saved
    // without a terminator.
    std::vector<BYTE> buffer(bytes + sizeof(wchar_t));
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, buffer.data(), &bytes);
    if (rc == ERROR_SUCCESS) *out = reinterpret_cast<const wchar_t*>(buffer.data());
  } else if (rc == ERROR_SUCCESS) {
    rc = ERROR_FILE_NOT_FOUND;
  }
  RegCloseKey(key);
  return rc;
}

}  // namespace

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::wstring text;
  // Whatever went wrong in the lookup, an injected failure included, comes out as class not
  // registered.
  if (QueryDefaultText(L"CLSID\\" + FormatGuid(clsid) + L"\\ProgID", &text) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::wmemcpy(out, text.c_str(), text.size() + 1);
  *progId = out;
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::wstring text;
  // The || order matters: ParseGuid sees the text only when the lookup worked. For "Lib.Thing" the
  // key read is HKCR\Lib.Thing\CLSID.
  if (QueryDefaultText(std::wstring(progId) + L"\\CLSID", &text) != ERROR_SUCCESS || !ParseGuid(text, clsid))
    return static_cast<HRESULT>(0x800401F3);  // CO_E_CLASSSTRING
  return S_OK;
}

namespace registry {

void InjectFailure(std::function<bool(Operation, const std::wstring&)> fails) {
  std::lock_guard lock(Reg().mutex);
  Reg().fails = std::move(fails);
}

void ClearFailures() { InjectFailure(nullptr); }

// The root nodes stay, since the predefined handles point at them. The open-handle count and the
// failure predicate are left alone, so handles taken earlier must still be closed.
void Reset() {
  std::lock_guard lock(Reg().mutex);
  for (auto* root : {&Reg().classes, &Reg().user}) {
    for (auto& [name, child] : root->node->children) child->deleted = true;
    root->node->children.clear();
    root->node->values.clear();
  }
}

namespace {

void DumpNode(const Node& node, std::vector<std::wstring>* lines) {
  lines->push_back(node.path);
  for (const auto& [key, v] : node.values) {
    std::wstring text = node.path + L" @" + v.name + L" = ";
    if (v.type == REG_SZ) {
      text += reinterpret_cast<const wchar_t*>(v.data.data());
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      std::memcpy(&d, v.data.data(), 4);
      text += L"dword:" + std::to_wstring(d);
    } else {
      text += L"(" + std::to_wstring(v.data.size()) + L" bytes)";
    }
    lines->push_back(text);
  }
  // Values come before subkeys, and both follow the maps' lower-case order, which keeps the output
  // stable between runs.
  for (const auto& [key, child] : node.children) DumpNode(*child, lines);
}

// Dropping \r lets files with Windows line ends load alike. For "  a b \r" the first kept index is
// 2 and the last 4, so 3 characters remain.
std::wstring Trim(const std::wstring& s) {
  const auto b = s.find_first_not_of(L" \t\r");
  if (b == std::wstring::npos) return L"";
  return s.substr(b, s.find_last_not_of(L" \t\r") - b + 1);
}

void SetText(HKEY key, const std::wstring& name, const std::wstring& text) {
  RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                 reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

std::wstring Dump(HKEY root, const std::wstring& path) {
  std::lock_guard lock(Reg().mutex);
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
  std::vector<std::wstring> lines;
  DumpNode(*key->node, &lines);
  RegCloseKey(key);
  std::wstring out;
  for (const auto& l : lines) out += l + L"\n";
  return out;
}

// A bad line turns the result false but does not stop the load, so the good lines around it still
// take effect. Lines that start with ; or # are comments.
bool LoadFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  HKEY current = nullptr;
  std::string raw;
  bool ok = true;
  while (std::getline(in, raw)) {
    const std::wstring line = Trim(Utf8ToWide(raw));
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    if (line.front() == L'[' && line.back() == L']') {
      if (current) RegCloseKey(current);
      current = nullptr;
      std::wstring keyPath = line.substr(1, line.size() - 2);
      // "[HKCU\App\Sub]" splits into HKCU and App\Sub. Without a backslash the rest is empty and
      // the section addresses the root itself. Root names, unlike key names, must match in case.
      const auto slash = keyPath.find(L'\\');
      const std::wstring rootName = keyPath.substr(0, slash);
      const std::wstring rest = slash == std::wstring::npos ? L"" : keyPath.substr(slash + 1);
      HKEY root = rootName == L"HKCU" || rootName == L"HKEY_CURRENT_USER"  ? HKEY_CURRENT_USER
                  : rootName == L"HKCR" || rootName == L"HKEY_CLASSES_ROOT" ? HKEY_CLASSES_ROOT
                                                                            : nullptr;
      // After a failure current stays null, so value lines up to the next section header are
      // rejected rather than landing in the previous key.
      if (!root || RegCreateKeyExW(root, rest.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &current, nullptr) !=
                       ERROR_SUCCESS)
        ok = false;
      continue;
    }
    // The split is at the first equals sign: a text value may contain one, a name may not.
    const auto eq = line.find(L'=');
    if (!current || eq == std::wstring::npos) {
      ok = false;
      continue;
    }
    std::wstring name = Trim(line.substr(0, eq));
    std::wstring value = Trim(line.substr(eq + 1));
    if (name == L"@") {
      name.clear();
    } else if (name.size() >= 2 && name.front() == L'"' && name.back() == L'"') {
      name = name.substr(1, name.size() - 2);
    } else {
      ok = false;
      continue;
    }
    if (value.rfind(L"dword:", 0) == 0) {
      // stoul throws when no hex digits follow the prefix, and the line is then counted as bad.
      // "dword:0000000c" gives 12.
      try {
        const DWORD d = static_cast<DWORD>(std::stoul(value.substr(6), nullptr, 16));
        RegSetValueExW(current, name.empty() ? nullptr : name.c_str(), 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&d), 4);
      } catch (...) {
        ok = false;
      }
    } else if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') {
      SetText(current, name, value.substr(1, value.size() - 2));
    } else {
      ok = false;
    }
  }
  if (current) RegCloseKey(current);
  return ok;
}

int OpenHandleCount() {
  std::lock_guard lock(Reg().mutex);
  return Reg().openHandles;
}

DWORD ReadDword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD fallback) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, value = 0, bytes = sizeof value;
  const LONG rc = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
  RegCloseKey(key);
  // A stored value longer than 4 bytes has already failed with ERROR_MORE_DATA; a shorter one is
  // caught by the byte count.
  return rc == ERROR_SUCCESS && type == REG_DWORD && bytes == 4 ? value : fallback;
}

}  // namespace registry
