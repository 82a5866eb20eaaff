// The copy name map: one entry per source dataset of a copy, in the order they were added, found
// by name and type (names compared without regard to case) or by the source class's id.
#include <vector>

#include "platform/com/class_map.h"
#include "platform/com/ref_counted.h"
#include "platform/core/text.h"
#include "platform/gis/copy/transfer_host.h"
#include "platform/gis/driver.h"

namespace kxgis {
namespace {

// Keeps an append-only list of entries, one per source dataset, each holding that dataset's
// identity beside the settings of its copy. Adding a name reads its name and type, turns away a
// pair already listed and opens the source to learn its class id. Lookups and stepping hand out
// the stored entry itself, so a target name or flag set through one reference is seen by everyone
// who fetches that entry later. Identity is fixed at construction; only the copy settings can
// change.
class Entry final : public RefCounted<ITransferNameEntry, ITransferNameEntryState, ITransferNameEntryOptions> {
 public:
  // The target name starts equal to the source name. Moving from the parameter is sound only
  // because members initialise in declaration order: name_ takes its copy before target_ empties
  // the parameter, so keep name_ declared ahead of target_.
  Entry(IUnknown* source, std::wstring name, LONG type, LONG classId, IUnknown* extra)
      : source_(source), name_(name), type_(type), classId_(classId), target_(std::move(name)), extra_(extra) {}

  const std::wstring& Name() const { return name_; }
  LONG Type() const { return type_; }
  LONG ClassId() const { return classId_; }

  // ITransferNameEntry
  HRESULT get_Source(IUnknown** out) override { return out ? (*out = source_.CopyOut(), S_OK) : E_POINTER; }
  HRESULT get_TargetName(BSTR* out) override { return out ? (*out = SysAllocStringView(target_), S_OK) : E_POINTER; }
  HRESULT put_TargetName(BSTR name) override {
    target_ = std::wstring(BstrView(name));
    return S_OK;
  }
  // ITransferNameEntryState
  HRESULT get_TransferEnabled(VARIANT_BOOL* out) override { return Give(out, enabled_); }
  HRESULT put_TransferEnabled(VARIANT_BOOL enabled) override { return Take(&enabled_, enabled); }
  HRESULT get_TargetClassID(LONG* out) override { return Give(out, targetId_); }
  HRESULT put_TargetClassID(LONG id) override { return Take(&targetId_, id); }
  HRESULT get_TargetCreated(VARIANT_BOOL* out) override { return Give(out, created_); }
  HRESULT put_TargetCreated(VARIANT_BOOL created) override { return Take(&created_, created); }
  HRESULT get_RenameState(LONG* out) override { return Give(out, renameState_); }
  HRESULT put_RenameState(LONG state) override { return Take(&renameState_, state); }
  // ITransferNameEntryOptions
  HRESULT get_ConfigurationKeyword(BSTR* out) override {
    return out ? (*out = SysAllocStringView(keyword_), S_OK) : E_POINTER;
  }
  HRESULT put_ConfigurationKeyword(BSTR keyword) override {
    keyword_ = std::wstring(BstrView(keyword));
    return S_OK;
  }

 private:
  // Shared body of the plain getters: a null out gives E_POINTER, otherwise the value is written.
  template <class T>
  static HRESULT Give(T* out, T value) {
    return out ? (*out = value, S_OK) : E_POINTER;
  }
  template <class T>
  static HRESULT Take(T* field, T value) {
    *field = value;
    return S_OK;
  }

  ComPtr<IUnknown> source_;
  std::wstring name_;
  LONG type_;
  LONG classId_;
  std::wstring target_;
  ComPtr<IUnknown> extra_;
  std::wstring keyword_;
  VARIANT_BOOL enabled_ = VARIANT_TRUE;
  // Stays -1 until put_TargetClassID is called; classId_ is the source's id and is never changed
  // by it.
  LONG targetId_ = -1;
  VARIANT_BOOL created_ = VARIANT_FALSE;
  LONG renameState_ = 0;
};

// The id of a table or class the name opens, or -1 for other datasets.
LONG SourceClassId(IDatasetName* name, LONG type) {
  // Other dataset types return before Open, so they cost no opening of the source.
  if (type != kGisDatasetFeatureClass && type != kGisDatasetTable) return -1;
  auto open = QueryAs<INameOpen>(name);
  ComPtr<IUnknown> opened;
  // A source that cannot be opened is not an error here: it gets -1 and can still be added to the
  // map.
  if (!open || FAILED(open->Open(&opened))) return -1;
  LONG id = -1;
  if (auto table = QueryAs<ITable>(opened.Get())) table->get_ObjectClassID(&id);
  return id;
}

class NameMap final : public RefCounted<ITransferNameMap, ITransferNameMapEdit> {
 public:
  // Both the type and the name must match, so a table and a feature class of the same name are
  // separate entries.
  HRESULT FindEntry(BSTR name, LONG datasetType, ITransferNameEntry** out) override {
    return Find(out, [&](const Entry& e) { return e.Type() == datasetType && SameName(e.Name(), BstrView(name)); });
  }
  HRESULT FindEntryByClassID(LONG classId, LONG datasetType, ITransferNameEntry** out) override {
    return Find(out, [&](const Entry& e) { return e.Type() == datasetType && e.ClassId() == classId; });
  }
  // Returns S_FALSE and adds nothing when the name and type are already listed. An object that is
  // not a dataset name gives E_INVALIDARG.
  HRESULT AddName(IUnknown* fullName, IUnknown* extra) override {
    auto name = QueryAs<IDatasetName>(fullName);
    if (!name) return E_INVALIDARG;
    BString text;
    LONG type = 0;
    HRESULT hr = name->get_Name(&text);
    if (SUCCEEDED(hr)) hr = name->get_Type(&type);
    if (FAILED(hr)) return hr;
    ComPtr<ITransferNameEntry> held;
    // Checked before the entry is made, so a duplicate never opens its source a second time.
    if (FindEntry(text, type, &held) == S_OK) return S_FALSE;
    entries_.push_back(MakeEntry(name.Get(), std::wstring(text.View()), type, extra));
    return entries_.back() ? S_OK : E_OUTOFMEMORY;
  }
  // The cookie is the index of the next entry; start it at 0. With two entries it goes 0, 1, 2,
  // and the third call returns S_FALSE with a null out and leaves the cookie at 2. Entries added
  // meanwhile are reached by the same cookie.
  HRESULT NextEntry(LONG* cookie, ITransferNameEntry** out) override {
    if (!cookie || !out) return E_POINTER;
    *out = nullptr;
    if (*cookie < 0 || static_cast<size_t>(*cookie) >= entries_.size()) return S_FALSE;
    *out = entries_[static_cast<size_t>((*cookie)++)].CopyOut();
    return S_OK;
  }

 private:
  static ComPtr<Entry> MakeEntry(IDatasetName* name, std::wstring text, LONG type, IUnknown* extra) {
    auto* entry = new (std::nothrow) Entry(name, std::move(text), type, SourceClassId(name, type), extra);
    return ComPtr<Entry>::Attach(entry);
  }
  // Linear scan in the order of adding; the first match wins. No match is S_FALSE with a null out,
  // which is a success code, so callers must compare with S_OK rather than use SUCCEEDED.
  template <class Match>
  HRESULT Find(ITransferNameEntry** out, Match match) {
    if (!out) return E_POINTER;
    *out = nullptr;
    for (const ComPtr<Entry>& entry : entries_) {
      if (!match(*entry.Get())) continue;
      *out = static_cast<ITransferNameEntry*>(entry.CopyOut());
      return S_OK;
    }
    return S_FALSE;
  }

  std::vector<ComPtr<Entry>> entries_;
};

// The initialiser runs during static initialisation, which puts the class in the class map before
// anyone asks for it.
const bool registered = [] {
  classmap::AddClass(CLSID_TransferNameMap, [](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<ITransferNameMap> made;
    const HRESULT hr = MakeRefCounted<NameMap>(&made);
    // The caller's reference comes from QueryInterface; the one in made is dropped on return, so
    // an unsupported riid also destroys the new map.
    return SUCCEEDED(hr) ? made->QueryInterface(riid, ppv) : hr;
  });
  return true;
}();

}  // namespace

HRESULT NewTransferNameMap(ITransferNameMap** out) { return MakeRefCounted<NameMap>(out); }

}  // namespace kxgis
