// DEKalvex's validation: each source and attribute checks itself, and the definition adds what
// only the whole can see. The first finding ends the check.
#include <algorithm>

#include "definition/de_kalvex.h"
#include "definition/de_kalvex_support.h"

namespace kalvex {
namespace {

// Checks a definition in a fixed order: its sources, its attributes with their assignments, the
// entry table and last the directions. Two results travel side by side through these methods: the
// HRESULT says whether the check could run, while a negative value in code is a finding about the
// definition, returned with S_OK. Validate clears code and goes on to the next step only while
// neither reports trouble. The helpers here build the finding texts and pass each part on to its
// own validation.
HRESULT TextOut(const String& value, BSTR* text) {
  // A null text means the caller wants only the code, so the finding still counts as delivered.
  if (!text) return S_OK;
  *text = value.MakeBSTR();
  return *text ? S_OK : E_OUTOFMEMORY;
}

String AttributeText(const BString& name) { return String().Format(L"attribute: %s", name); }

// For a buildable definition the kinds form an inclusive range of enum values, so the test depends
// on the numeric order of the enum; a definition that is not buildable accepts one kind only.
bool FitsBuildable(LONG sourceType, bool buildable) {
  return buildable ? sourceType >= ulvoNSTSystemJunction && sourceType <= ulvoNSTTurnFeature
                   : sourceType == ulvoNSTNetworkSource;
}

// A part's own check, with this definition as the definition it belongs to.
HRESULT ValidatePart(IUnknown* part, IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  const ComPtr<ISchemaItemValidation> validation = QueryAs<ISchemaItemValidation>(part);
  if (!validation) return E_FAIL;
  return validation->Validate(container, definition, text, code);
}

}  // namespace

HRESULT DEKalvex::ValidateSources(IUnknown* container, BSTR* text, LONG* code) {
  if (!sources_) return E_OUTOFMEMORY;
  ComPtr<IUnknown> services;
  // The container counts as a workspace when it answers this interface. With a null container, or
  // one that does not answer it, the limits at the end of the loop are skipped.
  const bool inWorkspace =
      container && SUCCEEDED(container->QueryInterface(IID_IKalvexWorkspaceServices, services.VoidAddress()));
  std::vector<ComPtr<IUnknown>> sources;
  HRESULT hr = ArrayItems(sources_.Get(), &sources);
  if (FAILED(hr)) return hr;
  LONG edgeSources = 0, systemJunctionSources = 0;
  for (const ComPtr<IUnknown>& item : sources) {
    const ComPtr<INetworkSource> source = QueryAs<INetworkSource>(item.Get());
    if (!source) return E_FAIL;
    LONG sourceType = 0;
    hr = source->get_SourceType(&sourceType);
    if (FAILED(hr)) return hr;
    BString name;
    if (text && FAILED(hr = source->get_Name(&name))) return hr;
    if (!FitsBuildable(sourceType, buildable_ != VARIANT_FALSE)) {
      *code = KX_E_SOURCE_KIND_NOT_BUILDABLE;
      return TextOut(String().Format(L" [%s]", name), text);
    }
    // The part writes into a local text so that the source's name can be added behind it; an empty
    // text leaves only the code to report.
    BString ownText;
    hr = ValidatePart(item.Get(), container, this, &ownText, code);
    if (FAILED(hr)) return hr;
    if (*code < 0) {
      if (ownText.IsEmpty()) return S_OK;
      return TextOut(String().Format(L"%s [%s]", ownText, name), text);
    }
    if (!inWorkspace) continue;
    if (sourceType == ulvoNSTEdgeFeature) ++edgeSources;
    if (sourceType == ulvoNSTSystemJunction) ++systemJunctionSources;
    const bool allowed =
        sourceType == ulvoNSTEdgeFeature || sourceType == ulvoNSTSystemJunction || sourceType == ulvoNSTTurnFeature;
    // The counters already include the current source, so with two edge sources the count reaches
    // 2 at the second one, and that is the source named.
    if (!allowed || edgeSources > 1 || systemJunctionSources > 1) {
      *code = KX_E_WORKSPACE_KALVEX_SOURCES;
      return TextOut(String(name.Get()), text);
    }
  }
  return S_OK;
}

HRESULT DEKalvex::ValidateAttributes(IUnknown* container, BSTR* text, LONG* code) {
  if (!sources_ || !attributes_) return E_OUTOFMEMORY;
  std::vector<ComPtr<IUnknown>> attributes, sources;
  HRESULT hr = ArrayItems(attributes_.Get(), &attributes);
  if (SUCCEEDED(hr)) hr = ArrayItems(sources_.Get(), &sources);
  if (FAILED(hr)) return hr;
  if (!attributes.empty() && sources.empty()) {
    *code = KX_E_ATTRIBUTES_WITHOUT_SOURCES;
    return S_OK;
  }
  // The class ids the assignments may name.
  std::vector<LONG> classIds;
  // Collects the class ids at the first attribute that has assignments; a filled list is reused
  // for later attributes.
  auto sourceClassIds = [&]() -> HRESULT {
    if (!classIds.empty() || sources.empty()) return S_OK;
    for (const ComPtr<IUnknown>& source : sources) {
      const ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(source.Get());
      if (!edit) return E_NOINTERFACE;
      LONG classId = -1;
      const HRESULT result = edit->get_ClassID(&classId);
      if (FAILED(result)) return result;
      classIds.push_back(classId);
    }
    return S_OK;
  };

  std::vector<String> names;
  for (const ComPtr<IUnknown>& item : attributes) {
    const ComPtr<INetworkAttribute> attribute = QueryAs<INetworkAttribute>(item.Get());
    if (!attribute) {
      *code = KX_E_ATTRIBUTE_KIND;
      return S_OK;
    }
    BString name;
    hr = attribute->get_Name(&name);
    if (FAILED(hr)) return hr;
    // Names are compared without regard to case, so "Length" after "LENGTH" is a repeat, and the
    // later attribute is the one named.
    for (const String& earlier : names) {
      if (earlier.CompareNoCase(name.Get() ? name.Get() : L"") == 0) {
        *code = KX_E_ATTRIBUTE_NAME_REPEATED;
        return TextOut(AttributeText(name), text);
      }
    }
    names.emplace_back(name.Get());
    const ComPtr<IEvaluatedNetworkAttribute2> evaluated = QueryAs<IEvaluatedNetworkAttribute2>(item.Get());
    // An attribute must have the evaluated interface exactly when the definition is buildable;
    // either one without the other is a finding.
    if (!evaluated != !buildable_) {
      *code = KX_E_ATTRIBUTE_KIND;
      return S_OK;
    }
    BString ownText;
    hr = ValidatePart(item.Get(), container, this, &ownText, code);
    if (FAILED(hr)) return hr;
    if (*code < 0) return ownText.IsEmpty() ? S_OK : TextOut(String(ownText.Get()), text);
    if (!evaluated) continue;

    ComPtr<IArray> perSource;
    std::vector<ComPtr<IUnknown>> assignments;
    hr = evaluated->get_Evaluators(&perSource);
    if (SUCCEEDED(hr) && perSource) hr = ArrayItems(perSource.Get(), &assignments);
    if (SUCCEEDED(hr) && !assignments.empty()) hr = sourceClassIds();
    if (FAILED(hr)) return hr;
    for (const ComPtr<IUnknown>& entry : assignments) {
      const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(entry.Get());
      if (!assignment) return E_NOINTERFACE;
      ComPtr<INetworkSource> source;
      hr = assignment->get_NetworkSource(&source);
      if (FAILED(hr)) return hr;
      LONG classId = -1;
      bool known = false;
      // A source without the edit interface has no class id to look up, stays unknown and is
      // reported like an id outside the list.
      if (const ComPtr<INetworkSourceEdit> edit = source.As<INetworkSourceEdit>()) {
        hr = edit->get_ClassID(&classId);
        if (FAILED(hr)) return hr;
        known = std::find(classIds.begin(), classIds.end(), classId) != classIds.end();
      }
      if (!known) {
        *code = KX_E_ASSIGNMENT_SOURCE_UNKNOWN;
        return TextOut(AttributeText(name), text);
      }
    }
  }
  return S_OK;
}

HRESULT DEKalvex::Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) {
  if (!code) return E_POINTER;
  *code = 0;
  HRESULT hr = ValidateSources(container, text, code);
  if (FAILED(hr) || *code < 0) return FAILED(hr) ? hr : S_OK;
  hr = ValidateAttributes(container, text, code);
  if (FAILED(hr) || *code < 0) return FAILED(hr) ? hr : S_OK;
  // The first entry must not be larger than any later one; the later ones need no order among
  // themselves. Entries 5, 9, 7 pass, while 5, 9, 4 stop at i = 2. With fewer than two entries
  // nothing is compared.
  for (LONG i = 1; i < entryCount_; ++i) {
    if (entries_[0] > entries_[i]) {
      *code = KX_E_ENTRY_TABLE_ORDER;
      return S_OK;
    }
  }
  if (!directions_) return S_OK;
  const ComPtr<ISchemaItemValidation> validation = directions_.As<ISchemaItemValidation>();
  if (!validation) return E_FAIL;
  return validation->Validate(container, definition, text, code);
}

}  // namespace kalvex
