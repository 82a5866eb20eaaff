// DEKalvex: the definition of one Kalvex — its logical network and build settings, sources,
// attributes with their evaluator assignments, directions settings, property sets, hierarchy
// attribute and entry table — as a data element of the host's data-element library.
#pragma once

#include <functional>
#include <vector>

#include "definition/value_object_support.h"
#include "framework/containers.h"
#include "framework/evaluator_interfaces.h"
#include "framework/object_base.h"
#include "framework/source_interfaces.h"
#include "platform/dataelement/de_geo_dataset.h"
#include "platform/xml/xml_serialize.h"

namespace kalvex {

class DEKalvex final : public ComObject<IDEKalvex, ISchemaItemState, ISchemaItemValidation, IXMLSerialize,
                                        IPersistStream, IClone, IGPDescribe>,
                       public DEGeoDataset {
 public:
  static constexpr LONG kMaxEntries = 1000;

  explicit DEKalvex(IUnknown* outer);
  ~DEKalvex() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return ControllingUnknown()->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return ControllingUnknown()->AddRef(); }
  ULONG Release() override { return ControllingUnknown()->Release(); }
  const wchar_t* GetClassName() const override { return L"DEKalvex"; }
  HRESULT GetClassID(CLSID* out) override { return WriteClassId(CLSID_DEKalvex, out); }

  // IDEKalvex
  HRESULT get_NetworkType(LONG* type) override;
  HRESULT put_NetworkType(LONG type) override;
  HRESULT get_Attributes(IArray** attributes) override;
  HRESULT putref_Attributes(IArray* attributes) override;
  HRESULT get_ConfigurationKeyword(BSTR* keyword) override { return CopyTextOut(configurationKeyword_, keyword); }
  HRESULT put_ConfigurationKeyword(BSTR keyword) override;
  HRESULT get_Sources(IArray** sources) override;
  HRESULT putref_Sources(IArray* sources) override;
  HRESULT get_NetworkDirections(INetworkDirections** directions) override;
  HRESULT putref_NetworkDirections(INetworkDirections* directions) override;
  HRESULT get_SupportsTurns(VARIANT_BOOL* supportsTurns) override;
  HRESULT put_SupportsTurns(VARIANT_BOOL supportsTurns) override;
  HRESULT get_Buildable(VARIANT_BOOL* buildable) override;
  HRESULT put_Buildable(VARIANT_BOOL buildable) override;
  HRESULT get_UserData(IPropertySet** userData) override { return CopyOut(userData_, userData); }
  HRESULT put_UserData(IPropertySet* userData) override { return CopyIn(userData, userData_); }
  HRESULT get_Properties(IPropertySet** properties) override { return CopyOut(properties_, properties); }
  HRESULT put_Properties(IPropertySet* properties) override { return CopyIn(properties, properties_); }
  HRESULT get_HierarchyAttribute(INetworkAttribute** attribute) override;
  HRESULT putref_HierarchyAttribute(INetworkAttribute* attribute) override;
  HRESULT put_EntryCount(LONG count) override;
  HRESULT get_EntryCount(LONG* count) override;
  HRESULT put_Entry(LONG index, LONG value) override;
  HRESULT get_Entry(LONG index, LONG* value) override;
  HRESULT get_NetworkAssignments(IArray** assignments) override;
  HRESULT get_BuildTime(LONG* buildTime) override;
  HRESULT put_BuildTime(LONG buildTime) override;
  HRESULT get_LogicalNetworkName(BSTR* name) override { return CopyTextOut(logicalNetworkName_, name); }
  HRESULT put_LogicalNetworkName(BSTR name) override;
  HRESULT SetChildrenState(LONG state) override;
  HRESULT ClearChildIDsIfAdded() override;
  HRESULT AcceptAndIgnore(IUnknown*) override { return S_OK; }
  HRESULT FindSourceByName(BSTR name, INetworkSource** source) override;

  // ISchemaItemState
  HRESULT get_State(LONG* state) override;
  HRESULT put_State(LONG) override { return E_NOTIMPL; }
  HRESULT get_ID(LONG* id) override;
  HRESULT put_ID(LONG id) override;
  HRESULT ClearIDIfAdded() override { return E_NOTIMPL; }

  // ISchemaItemValidation
  HRESULT Validate(IUnknown* container, IDEKalvex* definition, BSTR* text, LONG* code) override;
  HRESULT GetErrorDescription(LONG code, BSTR* text) override { return DescribeErrorCode(code, text); }

  // IPersistStream. Save refuses, writing nothing, a definition Load could not read back; a failed
  // Load leaves the definition as it was.
  HRESULT IsDirty() override { return DEGeoDataset::IsDirty(); }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override { return DEGeoDataset::GetSizeMax(size); }

  // IXMLSerialize
  HRESULT Serialize(IXMLSerializeData* data) override;
  HRESULT Deserialize(IXMLSerializeData* data) override;

  // IClone
  HRESULT Clone(IClone** out) override;
  HRESULT Assign(IClone* source) override;
  HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) override;
  HRESULT IsIdentical(IClone* other, VARIANT_BOOL* identical) override;

  // IGPDescribe
  HRESULT Describe(BSTR name, VARIANT* value) override;

  // The attribute of that name (ignoring case); 0x80042254 when none has it.
  HRESULT FindAttributeByName(BSTR name, INetworkAttribute** attribute);

 private:
  // What Load and Assign gather before anything is replaced.
  struct LoadedFields {
    String logicalNetworkName;
    String configurationKeyword;
    LONG storedId = -1;
    LONG networkType = 0;
    LONG buildTime = 0;
    VARIANT_BOOL buildable = VARIANT_TRUE;
    VARIANT_BOOL supportsTurns = VARIANT_TRUE;
    bool hasDirections = false;
    ComPtr<INetworkDirections> directions;
    ComPtr<IPropertySet> properties;
    ComPtr<IPropertySet> userData;
    ComPtr<IArray> sources;
    ComPtr<IArray> attributes;
    ComPtr<INetworkAttribute> hierarchyAttribute;
    LONG entryCount = 0;
    std::vector<LONG> entries;
  };
  struct AssignmentRecord;
  // The base element's fields as they were, to put back when reading the own part fails.
  struct BaseSnapshot {
    ComPtr<IStream> image;
    bool dirty = false;
  };
  HRESULT TakeBaseSnapshot(BaseSnapshot* snapshot);
  void RestoreBase(const BaseSnapshot& snapshot);
  // Reads the base (S_FALSE from readBase: nothing more to read), then the own part into fields;
  // a failure of the own part puts the base back, and only a whole read replaces the fields.
  HRESULT ReadWhole(const std::function<HRESULT()>& readBase, const std::function<HRESULT(LoadedFields*)>& readOwn,
                    LoadedFields fields);

  void MarkChanged() {
    if (state_ == kSchemaItemUnchanged) state_ = kSchemaItemChanged;
  }
  IClone* CloneFace() { return static_cast<IClone*>(this); }
  static HRESULT CopyOut(const ComPtr<IPropertySet>& held, IPropertySet** out);
  HRESULT CopyIn(IPropertySet* given, ComPtr<IPropertySet>& held);
  // The lists of sources and attributes: read out as a new list of the same items; replaced
  // whole by a non-null list.
  static HRESULT CopyOut(const ComPtr<IArray>& held, IArray** out);
  HRESULT Replace(IArray* given, ComPtr<IArray>& held);
  HRESULT ForEachChildState(HRESULT (*call)(ISchemaItemState*, LONG), LONG state);

  // Stream steps.
  HRESULT CollectAssignmentRecords(std::vector<AssignmentRecord>* records);
  HRESULT WriteImage(IStream* stream, BOOL clearDirty, const std::vector<AssignmentRecord>& records);
  HRESULT ReadImage(IStream* stream, LoadedFields* fields);
  void Adopt(LoadedFields&& fields);

  // XML steps.
  HRESULT CheckSourcesFitLists();
  HRESULT WriteSourceLists(IXMLSerializeData* data);
  HRESULT WriteOwnElements(IXMLSerializeData* data);
  HRESULT ReadOwnElements(IXMLSerializeData* data, LoadedFields* fields);
  static HRESULT ReadSourceLists(IXMLSerializeData* data, ComPtr<IArray>& sources);
  static HRESULT WireAssignments(IArray* assignments, IArray* attributes, IArray* sources);

  // Copy and comparison steps.
  static HRESULT GatherCopy(IDEKalvex* source, LoadedFields* fields);
  static HRESULT CopyAttributes(IArray* theirSources, IArray* theirAttributes, LoadedFields* fields);
  HRESULT CompareOwnFields(IDEKalvex* other, bool* same);

  // Validation steps.
  HRESULT ValidateSources(IUnknown* container, BSTR* text, LONG* code);
  HRESULT ValidateAttributes(IUnknown* container, BSTR* text, LONG* code);

  // Description of one attribute for "Attributes".
  static HRESULT DescribeAttribute(INetworkAttribute* attribute, IPropertySet** description);

  LONG storedId_ = -1;
  LONG buildTime_ = 0;
  String logicalNetworkName_;
  String configurationKeyword_;
  LONG networkType_ = ulvoKXTUnknown;
  LONG state_ = kSchemaItemUnchanged;
  VARIANT_BOOL supportsTurns_ = VARIANT_TRUE;
  VARIANT_BOOL buildable_ = VARIANT_TRUE;
  // Released in reverse order: hierarchy attribute, attributes, sources, directions, properties,
  // user data.
  ComPtr<IPropertySet> userData_;
  ComPtr<IPropertySet> properties_;
  ComPtr<INetworkDirections> directions_;
  ComPtr<IArray> sources_;
  ComPtr<IArray> attributes_;
  ComPtr<INetworkAttribute> hierarchyAttribute_;
  LONG entryCount_ = 0;
  HeapArray<LONG> entries_{16};
};

}  // namespace kalvex
