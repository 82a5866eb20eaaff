// DEKalvex's XML form: the base part, the own elements, the sources by kind in four typed lists,
// the attributes, and the assignments, which are read back as evaluators wired by name.
#include <algorithm>
#include <iterator>
#include <string>

#include "definition/de_kalvex.h"
#include "definition/de_kalvex_support.h"
#include "framework/constants.h"
#include "framework/text_helpers.h"
#include "platform/com/error_info.h"
#include "platform/core/constants.h"

namespace kalvex {
namespace {

// Writes a definition to XML and builds one from it again. When the own part is wanted, Serialize
// first makes sure that the sources can be held, then writes the base part and the own elements in
// order. Deserialize runs the base part and then fills a separate LoadedFields, where lists,
// attributes and evaluators are put together. One table of source kinds drives the check, the
// writing and the reading, so the three agree. Assignments refer to attributes and sources by name
// in the document, and WireAssignments turns these names into references to the objects just read.
const std::wstring kArrayOfNetworkAttribute = std::wstring(kXmlArrayTypePrefix) + xmlnames::NetworkAttribute;

struct SourceKind {
  const IID* iid;
  const OLECHAR* itemType;
  const OLECHAR* element;
  const OLECHAR* listType;
};

// The order of the rows is the order in which the lists are written and read, and so the order of
// the sources after a round trip. A new kind needs a row here to pass the check in
// CheckSourcesFitLists.
const SourceKind kSourceKinds[] = {
    {&IID_IEdgeFeatureSource, xmlnames::EdgeFeatureSource, xmlnames::EdgeFeatureSources,
     xmlnames::ArrayOfEdgeFeatureSource},
    {&IID_IJunctionFeatureSource, xmlnames::JunctionFeatureSource, xmlnames::JunctionFeatureSources,
     xmlnames::ArrayOfJunctionFeatureSource},
    {&IID_ISystemJunctionSource, xmlnames::SystemJunctionSource, xmlnames::SystemJunctionSources,
     xmlnames::ArrayOfSystemJunctionSource},
    {&IID_ITurnFeatureSource, xmlnames::TurnFeatureSource, xmlnames::TurnFeatureSources,
     xmlnames::ArrayOfTurnFeatureSource},
};

HRESULT RequiredListMissing() {
  return PemmetUtil::ChainError(KX_E_XML_REQUIRED_ELEMENT_MISSING, IID_IXMLSerialize, nullptr);
}

// Writes the list as an object element whose items carry the item type.
HRESULT WriteList(IXMLSerializeData* data, const OLECHAR* element, IArray* list, const OLECHAR* itemType) {
  const ComPtr<IXMLArrayItemType> typed = QueryAs<IXMLArrayItemType>(list);
  if (!typed) return E_NOINTERFACE;
  HRESULT hr = typed->put_ItemTypeName(itemType);
  if (SUCCEEDED(hr)) hr = typed->put_ItemNamespaceURI(c_bstr_xml_ns_ulvo);
  if (SUCCEEDED(hr)) hr = data->AddObject(element, list);
  return hr;
}

// A required list: absent gives 0x80042102.
HRESULT ReadList(IXMLSerializeData* data, const OLECHAR* element, const OLECHAR* listType, ComPtr<IArray>& list) {
  // A success code other than S_OK means that the element is absent. An element that is present
  // but yields no list is treated in the same way, so a caller that gets S_OK can use the list
  // without a test.
  const HRESULT hr = ReadOptionalXMLObject(data, element, c_bstr_xml_ns_ulvo, listType, list);
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return RequiredListMissing();
  return list ? S_OK : RequiredListMissing();
}

}  // namespace

// Every source must fit one of the typed lists: a source the document cannot hold would be lost
// without a word on the way back. Checked before anything is written.
HRESULT DEKalvex::CheckSourcesFitLists() {
  if (!sources_) return E_OUTOFMEMORY;
  std::vector<ComPtr<IUnknown>> sources;
  HRESULT hr = ArrayItems(sources_.Get(), &sources);
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& source : sources) {
    if (!source) continue;
    const bool fits = std::any_of(std::begin(kSourceKinds), std::end(kSourceKinds), [&](const SourceKind& kind) {
      ComPtr<IUnknown> face;
      return SUCCEEDED(source->QueryInterface(*kind.iid, face.VoidAddress()));
    });
    if (fits) continue;
    BString name;
    if (const ComPtr<INetworkSource> named = QueryAs<INetworkSource>(source.Get())) named->get_Name(&name);
    const std::wstring text = L"the source \"" + std::wstring(name.View()) +
                              L"\" is no edge, junction, system junction or turn feature source, and "
                              L"the XML form holds no other kind";
    return PemmetUtil::ChainError(E_FAIL, IID_IXMLSerialize, text.c_str());
  }
  return S_OK;
}

// Sorts the sources by the interface they answer and writes one list per kind. A list is written
// even with no items, because ReadSourceLists fails when one of them is absent. The sources come
// back grouped by kind: held as turn, edge, they are read as edge, turn.
HRESULT DEKalvex::WriteSourceLists(IXMLSerializeData* data) {
  if (!sources_) return E_OUTOFMEMORY;
  std::vector<ComPtr<IUnknown>> sources;
  HRESULT hr = ArrayItems(sources_.Get(), &sources);
  if (FAILED(hr)) return hr;
  for (const SourceKind& kind : kSourceKinds) {
    ComPtr<IArray> list;
    hr = CreateHostArray(&list);
    for (const ComPtr<IUnknown>& source : sources) {
      ComPtr<IUnknown> face;
      if (SUCCEEDED(hr) && source && SUCCEEDED(source->QueryInterface(*kind.iid, face.VoidAddress())))
        hr = list->Add(source.Get());
    }
    if (SUCCEEDED(hr)) hr = WriteList(data, kind.element, list.Get(), kind.itemType);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Every write is checked: a document missing an element would read back as another definition.
HRESULT DEKalvex::WriteOwnElements(IXMLSerializeData* data) {
  HRESULT hr = data->AddString(xmlnames::LogicalNetworkName, logicalNetworkName_);
  if (SUCCEEDED(hr)) hr = data->AddInteger(xmlnames::NetworkType, networkType_);
  if (SUCCEEDED(hr)) hr = data->AddBoolean(xmlnames::Buildable, buildable_);
  if (SUCCEEDED(hr)) hr = data->AddBoolean(xmlnames::SupportsTurns, supportsTurns_);
  // Directions are optional and left out when there are none; ReadOwnElements then records their
  // absence in hasDirections. Properties and user data are different: the reader fails without
  // either.
  if (SUCCEEDED(hr) && directions_) hr = data->AddObject(xmlnames::NetworkDirections, directions_.Get());
  if (SUCCEEDED(hr)) hr = data->AddObject(xmlnames::Properties, properties_.Get());
  if (SUCCEEDED(hr)) hr = data->AddObject(xmlnames::UserData, userData_.Get());
  if (SUCCEEDED(hr)) hr = WriteSourceLists(data);
  if (FAILED(hr)) return hr;
  if (!attributes_) return E_OUTOFMEMORY;
  // The element name tells the two attribute forms apart: the reader picks the form by the element
  // it finds, not by the Buildable value.
  hr = buildable_ ? WriteList(data, xmlnames::EvaluatedNetworkAttributes, attributes_.Get(),
                              xmlnames::EvaluatedNetworkAttribute)
                  : WriteList(data, xmlnames::NetworkAttributes, attributes_.Get(), xmlnames::NetworkAttribute);
  ComPtr<IArray> assignments;
  if (SUCCEEDED(hr)) hr = get_NetworkAssignments(&assignments);
  if (SUCCEEDED(hr)) hr = WriteList(data, xmlnames::NetworkAssignments, assignments.Get(), xmlnames::NetworkAssignment);
  if (SUCCEEDED(hr)) hr = data->AddString(xmlnames::ConfigurationKeyword, configurationKeyword_);
  return hr;
}

HRESULT DEKalvex::Serialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  // The check comes before the type name is put, so a refused definition leaves data untouched.
  // When only the base part is wanted, the sources are not written and need no check.
  HRESULT hr = OwnXmlPartWanted() ? CheckSourcesFitLists() : S_OK;
  if (FAILED(hr)) return hr;
  hr = data->put_TypeName(xmlnames::DEKalvex);
  if (SUCCEEDED(hr)) hr = data->put_TypeNamespaceURI(c_bstr_xml_ns_ulvo);
  if (SUCCEEDED(hr)) hr = DEGeoDataset::Serialize(data);
  if (FAILED(hr) || !OwnXmlPartWanted()) return hr;
  return WriteOwnElements(data);
}

// Puts the typed lists into one array in table order. The array is a new one held by the loaded
// fields, so a failure half way leaves the definition's own sources as they are.
HRESULT DEKalvex::ReadSourceLists(IXMLSerializeData* data, ComPtr<IArray>& sources) {
  HRESULT hr = CreateHostArray(sources.AddressOf());
  if (FAILED(hr)) return hr;
  for (const SourceKind& kind : kSourceKinds) {
    ComPtr<IArray> list;
    hr = ReadList(data, kind.element, kind.listType, list);
    std::vector<ComPtr<IUnknown>> items;
    if (SUCCEEDED(hr)) hr = ArrayItems(list.Get(), &items);
    for (const ComPtr<IUnknown>& item : items)
      if (SUCCEEDED(hr) && item) hr = sources->Add(item.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Turns each assignment into an evaluator set on its attribute. The name lookups run over the
// arrays passed in, so attributes and sources must have been read before. Assignments are handled
// one by one, and a failure leaves the earlier ones wired in those arrays.
HRESULT DEKalvex::WireAssignments(IArray* assignments, IArray* attributes, IArray* sources) {
  std::vector<ComPtr<IUnknown>> items;
  HRESULT hr = ArrayItems(assignments, &items);
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& item : items) {
    const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(item.Get());
    if (!assignment) return E_NOINTERFACE;
    BString attributeName;
    ComPtr<INetworkAttribute> attribute;
    hr = assignment->get_NetworkAttributeName(&attributeName);
    if (SUCCEEDED(hr)) hr = FindByName(attributes, attributeName, attribute.AddressOf());
    if (FAILED(hr)) return hr;
    // FindByName can succeed without a match, so a null result is tested apart from the error
    // code.
    if (!attribute) return PemmetUtil::ChainError(KX_E_ATTRIBUTE_NOT_FOUND_BY_NAME, IID_IXMLSerialize, nullptr);
    assignment->putref_NetworkAttribute(attribute.Get());

    ComPtr<IUID> evaluatorClass;
    ComPtr<IPropertySet> evaluatorData;
    CLSID clsid = GUID_NULL;
    ComPtr<INetworkEvaluatorInfo> evaluator;
    hr = assignment->get_EvaluatorCLSID(&evaluatorClass);
    if (SUCCEEDED(hr) && evaluatorClass) hr = ClassOfUid(evaluatorClass.Get(), &clsid);
    if (SUCCEEDED(hr)) hr = assignment->get_EvaluatorData(&evaluatorData);
    if (SUCCEEDED(hr)) hr = MakeEvaluator(clsid, evaluatorData.Get(), IID_IXMLSerialize, &evaluator);
    if (FAILED(hr)) return hr;
    // Only evaluated attributes can hold evaluators, so an assignment that names a plain attribute
    // fails the whole read.
    const ComPtr<IEvaluatedNetworkAttribute> evaluated = attribute.As<IEvaluatedNetworkAttribute>();
    if (!evaluated) return E_NOINTERFACE;

    VARIANT_BOOL isDefault = VARIANT_FALSE;
    hr = assignment->get_IsDefault(&isDefault);
    if (FAILED(hr)) return hr;
    // A default belongs to an element type and needs no source; any other assignment is stored by
    // source and edge direction.
    if (isDefault) {
      LONG elementType = 0;
      hr = assignment->get_NetworkElementType(&elementType);
      if (SUCCEEDED(hr)) hr = evaluated->put_DefaultEvaluator(elementType, evaluator.Get());
    } else {
      BString sourceName;
      ComPtr<INetworkSource> source;
      LONG direction = ulvoNEDNone;
      hr = assignment->get_NetworkSourceName(&sourceName);
      if (SUCCEEDED(hr)) hr = FindByName(sources, sourceName, source.AddressOf());
      if (SUCCEEDED(hr) && !source)
        return PemmetUtil::ChainError(KX_E_SOURCE_NOT_FOUND_BY_NAME, IID_IXMLSerialize, nullptr);
      if (SUCCEEDED(hr)) hr = assignment->putref_NetworkSource(source.Get());
      if (SUCCEEDED(hr)) hr = assignment->get_NetworkEdgeDirection(&direction);
      if (SUCCEEDED(hr)) hr = evaluated->put_Evaluator(source.Get(), direction, evaluator.Get());
    }
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Reads into fields that start as the definition's own values, so that an absent optional
// element keeps the field. A definition written as not buildable keeps its plain attributes.
HRESULT DEKalvex::ReadOwnElements(IXMLSerializeData* data, LoadedFields* fields) {
  BString text;
  HRESULT hr = ReadOptionalXMLString(data, xmlnames::LogicalNetworkName, text);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) fields->logicalNetworkName = String(text.Get());
  hr = ReadOptionalXMLInteger(data, xmlnames::NetworkType, &fields->networkType);
  if (hr == S_OK) hr = ReadOptionalXMLBoolean(data, xmlnames::Buildable, &fields->buildable);
  if (hr == S_OK) hr = ReadOptionalXMLBoolean(data, xmlnames::SupportsTurns, &fields->supportsTurns);
  // These three elements must be present although their readers are the optional ones: the chain
  // stops at the first code other than S_OK, and an absent element becomes E_FAIL.
  if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  hr = ReadOptionalXMLObject(data, xmlnames::NetworkDirections, c_bstr_xml_ns_ulvo, xmlnames::NetworkDirections,
                             fields->directions);
  if (FAILED(hr)) return hr;
  fields->hasDirections = hr == S_OK;
  // std::addressof gives the address of the smart pointer itself, since its & operator is used
  // elsewhere to hand out the inner pointer.
  for (auto [element, target] : {std::pair{xmlnames::Properties, std::addressof(fields->properties)},
                                 std::pair{xmlnames::UserData, std::addressof(fields->userData)}}) {
    hr = ReadOptionalXMLObject(data, element, c_bstr_xml_ns_ulvo, xmlnames::PropertySet, *target);
    if (FAILED(hr)) return hr;
    if (hr != S_OK) return RequiredListMissing();
  }
  hr = ReadSourceLists(data, fields->sources);
  if (FAILED(hr)) return hr;

  LONG index = -1;
  // An evaluated list wins when both forms are present. With neither, the evaluated branch is
  // taken as well, so that ReadList reports the required list as absent; the plain list is read
  // only when it alone is there.
  const bool evaluated = data->Find(xmlnames::EvaluatedNetworkAttributes, &index) == S_OK;
  hr = evaluated || data->Find(xmlnames::NetworkAttributes, &index) != S_OK
           ? ReadList(data, xmlnames::EvaluatedNetworkAttributes, xmlnames::ArrayOfEvaluatedNetworkAttribute,
                      fields->attributes)
           : ReadList(data, xmlnames::NetworkAttributes, kArrayOfNetworkAttribute.c_str(), fields->attributes);
  if (FAILED(hr)) return hr;

  ComPtr<IArray> assignments;
  hr = ReadOptionalXMLObject(data, xmlnames::NetworkAssignments, c_bstr_xml_ns_ulvo, xmlnames::ArrayOfNetworkAssignment,
                             assignments);
  if (FAILED(hr)) return hr;
  // Wiring comes after both lists are filled. A document without assignments is accepted, and
  // nothing is wired.
  if (hr == S_OK && assignments) {
    hr = WireAssignments(assignments.Get(), fields->attributes.Get(), fields->sources.Get());
    if (FAILED(hr)) return hr;
  }
  hr = ReadOptionalXMLString(data, xmlnames::ConfigurationKeyword, text);
  if (FAILED(hr)) return hr;
  if (hr == S_OK) fields->configurationKeyword = String(text.Get());
  return S_OK;
}

HRESULT DEKalvex::Deserialize(IXMLSerializeData* data) {
  if (!data) return E_POINTER;
  // What the document does not hold stays as it is, except the hierarchy attribute: the document
  // holds none, and the old one is not among the attributes read.
  LoadedFields fields;
  // ReadOwnElements replaces the two names when the document holds them. The stored id, build time
  // and entries have no element among those read, so without these copies the loaded fields would
  // not carry them.
  fields.logicalNetworkName = logicalNetworkName_;
  fields.configurationKeyword = configurationKeyword_;
  fields.storedId = storedId_;
  fields.buildTime = buildTime_;
  fields.entryCount = entryCount_;
  for (LONG i = 0; i < entryCount_; ++i) fields.entries.push_back(entries_[i]);
  return ReadWhole(
      [&]() -> HRESULT {
        const HRESULT hr = DEGeoDataset::Deserialize(data);
        // S_FALSE reports that the base part was read but the own part is not wanted, which sets
        // this case apart from S_OK and from a failure.
        return FAILED(hr) || OwnXmlPartWanted() ? hr : S_FALSE;
      },
      [&](LoadedFields* read) { return ReadOwnElements(data, read); }, std::move(fields));
}

}  // namespace kalvex
