// Opening a stored Kalvex and initialising a new one, with the routines both roads share: loading
// the stored definition, checking the sources, finding a class through the owner, creating the
// logical network, validating and qualifying a new definition and the schema-change test.
#include "dataset/kalvex.h"
#include "dataset/source_walk.h"

#include "framework/constants.h"
#include "framework/workspace_kind.h"
#include "platform/com/class_map.h"
#include "storage/catalog/stored_definition.h"

namespace kalvex::dataset {
namespace {

constexpr wchar_t kKxFolderSuffix[] = L".kx";
constexpr wchar_t kNetworkDefaultsKeyword[] = L"NETWORK_DEFAULTS";
constexpr LONG kValueTypeDouble = 4;
constexpr LONG kMaskJunctions = 2;
constexpr LONG kMaskEdges = 4;

}  // namespace

// The outer unknown (the feature dataset or the workspace, uncounted) and, beside shapefiles, the
// lock path of the ".kx" folder.
HRESULT Kalvex::AttachToOwner(IUnknown* container) {
  // Stored first because later steps go by it: OpenClassByName picks its search place from the
  // kind of owner, and ValidateDefinition passes it on.
  owner_ = container;
  if (ComPtr<IFeatureDatasetExtension> extension = QueryAs<IFeatureDatasetExtension>(container)) {
    ComPtr<IFeatureDataset> dataset;
    HRESULT hr = extension->get_FeatureDataset(&dataset);
    if (FAILED(hr)) return hr;
    if (!dataset) return E_FAIL;
    // COM identity is defined by the pointer that a query for IUnknown returns, hence the query.
    // The temporary drops its reference at the end of the statement, so the outer object has to be
    // kept alive by its other holders.
    SetOuterUnknown(QueryAs<IUnknown>(dataset.Get()).Get());
    return S_OK;
  }
  ComPtr<IWorkspace> workspace;
  HRESULT hr = OwnerWorkspace(&workspace);
  if (FAILED(hr)) return hr;
  SetOuterUnknown(QueryAs<IUnknown>(workspace.Get()).Get());
  BString path;
  if (FAILED(hr = workspace->get_PathName(&path))) return hr;
  // A workspace path of "/data/ws" and the name "Roads" give "/data/ws/Roads.kx". In a feature
  // dataset the method has returned before this, and lockPath_ is not set.
  String folder(path.View());
  folder += L"/";
  folder += name_;
  folder += kKxFolderSuffix;
  lockPath_ = BString(folder);
  return S_OK;
}

// Opens an existing definition: attach to the owner, take the lock, load, then check the sources.
// From the attachment on, every failure clears the outer unknown before it returns, for the reason
// given at Fail.
HRESULT Kalvex::Open(IUnknown* container, BSTR name) {
  if (!container) return E_INVALIDARG;
  name_ = String(BstrView(name));
  HRESULT hr = AttachToOwner(container);
  if (FAILED(hr)) {
    SetOuterUnknown(nullptr);
    return hr;
  }
  // Only an object directly in a workspace takes the shared lock. AttachToOwner must come first,
  // since it works out the lock path in just this case.
  if (!QueryAs<IFeatureDatasetExtension>(container)) SetLockMode(kGisLockModeShared);
  if (FAILED(hr = LoadStoredDefinition(name))) {
    SetOuterUnknown(nullptr);
    return hr;
  }
  if (FAILED(hr = CheckSources(stored_.Get()))) {
    SetOuterUnknown(nullptr);
    // The general missing-class error is replaced by one that carries the name of this object;
    // other errors pass through unchanged.
    if (hr == KX_E_OBJECT_CLASS_MISSING) return PemmetUtil::ChainError(KX_E_SOURCE_CLASS_MISSING, IID_IKalvex, name_);
    return hr;
  }
  // Comes last, so an open that failed offers no event connection point.
  AddConnectionPoint(IID_IKalvexEventSink);
  return S_OK;
}

// Reads the record and replaces stored_, working_ and the values copied from them. It can run on
// an object that is already loaded, which is why it deals with an open network and resets cached
// values.
HRESULT Kalvex::LoadStoredDefinition(BSTR name) {
  HRESULT hr;
  if (network_) {
    // A network that is still open refreshes its class information before the new definition is
    // read; without the interface this step is skipped.
    if (auto info = network_.As<ILogicalNetworkClassInfo>(); info && FAILED(hr = info->Refresh())) return hr;
  }
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  ComPtr<IDEKalvex> definition;
  if (FAILED(hr = KalvexUtil::ReadKalvexsRecord(workspace.Get(), name, &definition, &datasetId_))) return hr;
  // A successful read without an object means that there is no record under this name, and it
  // becomes an error of its own.
  if (!definition) return PemmetUtil::ChainError(KX_E_NO_STORED_DEFINITION, iid_of<IDataset>(), nullptr);
  stored_ = definition;
  if (auto state = stored_.As<ISchemaItemState>()) state->put_ID(datasetId_);
  // The attribute table and the highest IDs go back to their empty state, so that nothing worked
  // out from a previous definition outlives the change of stored_.
  ClearAttributeTable();
  highestSourceId_ = -1;
  highestAttributeId_ = -1;
  // working_ gets a clone and not a second reference to stored_.
  if (FAILED(hr = CloneDefinition(stored_.Get(), &working_))) return hr;
  BString networkName;
  if (FAILED(hr = stored_->get_LogicalNetworkName(&networkName))) return hr;
  // OpenLogicalNetwork opens by this name, so it has to be set before anything asks for the
  // network.
  networkName_ = String(networkName.View());
  if (FAILED(hr = stored_->get_SupportsTurns(&supportsTurns_))) return hr;
  if (FAILED(hr = stored_->get_Buildable(&buildable_))) return hr;
  return RebuildFromStoredDefinition();
}

// Tests that each source has a class that can be opened and, on the way, fills in class IDs that
// the definition lacks. It can therefore change the definition it is given.
HRESULT Kalvex::CheckSources(IDEKalvex* definition) {
  ComPtr<IArray> sources;
  HRESULT hr = definition->get_Sources(&sources);
  if (FAILED(hr)) return hr;
  return ForEachSource(sources.Get(), E_FAIL, [&](INetworkSource* source) {
    BString name;
    LONG type = 0;
    HRESULT hr = source->get_Name(&name);
    if (FAILED(hr) || FAILED(hr = source->get_SourceType(&type))) return hr;
    ComPtr<IFeatureClass> featureClass;
    // The result is ignored on purpose of the next test: a null class is the sign, so any failure
    // to open counts as a missing class.
    OpenClassByName(name, &featureClass);
    if (!featureClass) {
      // The system junction class is made when a definition is applied; nothing after it is checked.
      if (type == ulvoNSTSystemJunction) return S_FALSE;
      return KX_E_OBJECT_CLASS_MISSING;
    }
    ComPtr<INetworkSourceEdit> edit = QueryAs<INetworkSourceEdit>(source);
    // A class ID of -1 means not yet set, and only then is the ID of the opened class written. An
    // ID already present is kept, and a failure here does not fail the check.
    LONG classId = -1;
    if (edit && SUCCEEDED(edit->get_ClassID(&classId)) && classId == -1) {
      LONG objectClassId = -1;
      if (SUCCEEDED(featureClass->get_ObjectClassID(&objectClassId))) edit->put_ClassID(objectClassId);
    }
    return S_OK;
  });
}

// Looks in the owner's feature dataset if there is one, otherwise in the whole workspace.
// CheckSources uses it for both new and stored definitions.
HRESULT Kalvex::OpenClassByName(BSTR name, IFeatureClass** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (QueryAs<IFeatureDatasetExtension>(owner_)) {
    ComPtr<IFeatureDataset> dataset;
    HRESULT hr = OwnerFeatureDataset(&dataset);
    if (FAILED(hr)) return hr;
    // The feature dataset's class container, or its own lookup when it offers none.
    if (ComPtr<IKalvexClasses> classes = dataset.As<IKalvexClasses>()) return classes->get_ClassByName(name, out);
    return dataset->OpenFeatureClass(name, out);
  }
  ComPtr<IWorkspace> workspace;
  HRESULT hr = OwnerWorkspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IFeatureWorkspace> featureWorkspace = workspace.As<IFeatureWorkspace>();
  if (!featureWorkspace) return E_NOINTERFACE;
  return featureWorkspace->OpenFeatureClass(name, out);
}

// Sets up a new object in a fixed order: checks that create nothing come first, then the logical
// network, then validation, the source check and the load. Failures up to the creation step end in
// Fail alone; later ones go through DropCreatedSchema as well.
HRESULT Kalvex::Initialize(IUnknown* container, BSTR name, VARIANT_BOOL supportsTurns, VARIANT_BOOL buildable,
                           BSTR logicalNetworkName, ISpatialReference* reference, BSTR configurationKeyword,
                           IDEKalvex* definition) {
  if (!definition || !container) return E_INVALIDARG;
  name_ = String(BstrView(name));
  networkName_ = String(BstrView(logicalNetworkName));
  // Brings any non-zero argument to VARIANT_TRUE, which is -1; a caller's 1 is stored as -1, so
  // later comparisons with VARIANT_TRUE hold.
  supportsTurns_ = supportsTurns ? VARIANT_TRUE : VARIANT_FALSE;
  buildable_ = buildable ? VARIANT_TRUE : VARIANT_FALSE;
  HRESULT hr = AttachToOwner(container);
  if (FAILED(hr)) return Fail(hr);
  // Needs the owner attached, because the answer comes from its workspace, and must come before
  // anything is created there.
  if (!CanEditSchema()) return Fail(PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, IID_IKalvex, nullptr));
  if (FAILED(hr = CheckDataElement(definition))) return Fail(hr);
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return Fail(hr);
  if (ComPtr<IWorkspaceSpatialReferences> check = workspace.As<IWorkspaceSpatialReferences>()) {
    ComPtr<ISpatialReference> accepted;
    hr = check->CheckSpatialReference(reference, &accepted);
    // E_NOTIMPL means that the workspace has no such check, and the reference is taken as given.
    // The reference stored below is the caller's, not the accepted one.
    if (FAILED(hr) && hr != E_NOTIMPL) return Fail(hr);
  }
  spatialReference_ = ComPtr<ISpatialReference>(reference);
  // A build extent that already exists is given the same spatial reference, so that the two do not
  // differ.
  if (buildExtent_) {
    ComPtr<IGeometry> geometry = buildExtent_.As<IGeometry>();
    if (geometry && FAILED(hr = geometry->putref_SpatialReference(reference))) return Fail(hr);
  }
  // keyword_ holds the completed keyword, while the logical network is created with the caller's
  // own text.
  keyword_ = ConfigurationKeywordFor(configurationKeyword, workspace.Get());
  if (FAILED(hr = CreateNewLogicalNetwork(configurationKeyword))) return Fail(hr);
  // Set only after the creation succeeded; DropCreatedSchema deletes the network by this flag.
  createdNetwork_ = true;
  definition->put_LogicalNetworkName(logicalNetworkName);
  // Validation also qualifies the source names, and CheckSources then opens the classes by those
  // names, so the two cannot change places.
  hr = ValidateDefinition(definition);
  if (SUCCEEDED(hr)) hr = CheckSources(definition);
  if (SUCCEEDED(hr)) {
    hr = LoadDefinition(definition);
    if (FAILED(hr)) definition->ClearChildIDsIfAdded();
  }
  // The argument is evaluated first, so the clean-up still runs with the outer unknown in place;
  // Fail clears it afterwards.
  if (FAILED(hr)) return Fail(DropCreatedSchema(hr));
  AddConnectionPoint(IID_IKalvexEventSink);
  return S_OK;
}

// A failed open or initialisation leaves the object counted by itself, so the caller's Release
// destroys it.
HRESULT Kalvex::Fail(HRESULT hr) {
  SetOuterUnknown(nullptr);
  return hr;
}

// Undoes what a failed initialisation made in the workspace: the logical network and the system
// junction class, so that the same name can be initialised again. The error record of the failure
// is kept.
HRESULT Kalvex::DropCreatedSchema(HRESULT failure) {
  // Declared before the clean-up starts, because the calls below could set error records of their
  // own.
  HeldErrorRecord held;
  if (createdJunctionClass_) {
    if (auto dataset = createdJunctionClass_.As<IDataset>()) dataset->Delete();
    createdJunctionClass_ = nullptr;
  }
  // The object's own references to the network go before the network is deleted from the
  // workspace.
  ReleaseLogicalNetwork();
  ComPtr<IWorkspace> workspace;
  get_Workspace(&workspace);
  // Each part is undone only if its flag says it was made, and the flag is then cleared, so a
  // second call does not delete again.
  if (recordWritten_ && workspace) {
    BString name(name_);
    KalvexUtil::DeleteKalvexsRecord(workspace.Get(), datasetId_, name);
    recordWritten_ = false;
    datasetId_ = -1;
  }
  if (createdNetwork_) {
    if (workspace) {
      if (auto networks = workspace.As<IWorkspaceLogicalNetworks>()) {
        BString networkName(networkName_);
        networks->DeleteLogicalNetwork(networkName);
      }
    }
    createdNetwork_ = false;
  }
  // The code passed in comes back unchanged; the results of the deletions are not reported.
  return failure;
}

HRESULT Kalvex::CheckDataElement(IDEKalvex* definition) {
  ComPtr<IDataElementCheck> check;
  HRESULT hr = CreateByClsid(CLSID_GisDataElementCheck, check.AddressOf());
  if (FAILED(hr)) return hr;
  ComPtr<IDataElement> element = QueryAs<IDataElement>(definition);
  if (!element) return E_NOINTERFACE;
  return check->Check(static_cast<IDataset*>(this), element.Get());
}

// An empty keyword, null included, becomes "DEFAULTS" if the workspace supports keywords and stays
// empty if not. "CITY" becomes "CITY::NETWORK". The network defaults keyword is recognised in any
// case and returned as it was typed.
String Kalvex::ConfigurationKeywordFor(BSTR given, IWorkspace* workspace) {
  if (SysStringLen(given) == 0)
    return QueryAs<IWorkspaceKeywords>(workspace) ? String(L"DEFAULTS") : String();
  String keyword(BstrView(given));
  if (keyword.CompareNoCase(kNetworkDefaultsKeyword) == 0) return keyword;
  keyword += L"::NETWORK";
  return keyword;
}

// Creates the network and adds the six built-in columns inside one schema change. It leaves the
// same interface members set as OpenLogicalNetwork does, so later calls find the network open.
HRESULT Kalvex::CreateNewLogicalNetwork(BSTR keyword) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  ComPtr<IWorkspaceLogicalNetworks> networks = workspace.As<IWorkspaceLogicalNetworks>();
  if (!networks) return E_NOINTERFACE;
  // An earlier network must be let go first, as network_ is about to receive the new one.
  ReleaseLogicalNetwork();
  BString networkName(networkName_);
  if (FAILED(hr = networks->CreateLogicalNetwork(networkName, kOpenReadWrite, keyword, supportsTurns_, -1, 0, -1,
                                                 &network_)))
    return hr;
  elements_ = network_.As<ILogicalNetworkElements>();
  values_ = network_.As<ILogicalNetworkValues64>();
  valuesEdit_ = network_.As<ILogicalNetworkValuesEdit64>();
  ComPtr<ILogicalNetworkEditSession> session = network_.As<ILogicalNetworkEditSession>();
  if (!session) return E_NOINTERFACE;
  if (FAILED(hr = session->StartSchemaChange())) return hr;
  ComPtr<ILogicalNetworkAttributeEdit> description;
  if (FAILED(hr = CreateByClsid(kxnet::CLSID_LogicalNetworkAttributeDescription, description.AddressOf()))) return hr;
  // The value type is set once and holds for all six columns, since a single description object is
  // passed to each AddBuiltInAttributePair call.
  if (FAILED(hr = description->put_ValueType(kValueTypeDouble))) return hr;
  // The conditions run from left to right and stop at the first failure. The order matters: the
  // junction mask must be in force for the X and Y pair, and the edge mask, set once after it,
  // serves both remaining pairs. The new IDs go straight into builtIn_, so no lookup by name is
  // needed.
  if (FAILED(hr = description->put_ElementTypes(kMaskJunctions)) ||
      FAILED(hr = AddBuiltInAttributePair(description.Get(), kJcnX, kJcnY, &builtIn_[kColJcnX], &builtIn_[kColJcnY])) ||
      FAILED(hr = description->put_ElementTypes(kMaskEdges)) ||
      FAILED(hr = AddBuiltInAttributePair(description.Get(), kEdgeFromPosition, kEdgeToPosition,
                                          &builtIn_[kColEdgeFromPosition], &builtIn_[kColEdgeToPosition])) ||
      FAILED(hr = AddBuiltInAttributePair(description.Get(), kEdgeFromAzimuth, kEdgeToAzimuth,
                                          &builtIn_[kColEdgeFromAzimuth], &builtIn_[kColEdgeToAzimuth])))
    return hr;
  return session->EndSchemaChange();
}

// Qualifies the source names before validating, so that the validation sees the names that will be
// stored.
HRESULT Kalvex::ValidateDefinition(IDEKalvex* definition) {
  if (!definition) return E_POINTER;
  HRESULT hr = QualifySourceNames(definition);
  if (FAILED(hr)) return hr;
  ComPtr<ISchemaItemValidation> validation = QueryAs<ISchemaItemValidation>(definition);
  if (!validation) return E_NOINTERFACE;
  BString description;
  // There are two outcomes: hr tells whether the validation could run, code what it found. A
  // failed code becomes the returned error, with the description attached unless it is empty.
  LONG code = S_OK;
  if (FAILED(hr = validation->Validate(owner_, nullptr, &description, &code))) return hr;
  if (FAILED(code))
    return PemmetUtil::ChainError(code, IID_IKalvexBuild, description.IsEmpty() ? nullptr : description.Get());
  return S_OK;
}

// Workspaces without name qualification keep the names as they are, and so does a failure to reach
// the workspace, the qualifier or the sources; all of these return S_OK. Only errors met while
// going through the sources are reported.
HRESULT Kalvex::QualifySourceNames(IDEKalvex* definition) {
  if (!UsesQualifiedNames()) return S_OK;
  ComPtr<IWorkspace> workspace;
  if (FAILED(get_Workspace(&workspace))) return S_OK;
  ComPtr<INameQualifier> qualifier = workspace.As<INameQualifier>();
  if (!qualifier) return S_OK;
  ComPtr<IArray> sources;
  HRESULT hr = definition->get_Sources(&sources);
  if (FAILED(hr) || !sources) return S_OK;
  hr = ForEachSource(sources.Get(), E_FAIL, [&](INetworkSource* source) {
    BString name;
    HRESULT hr = source->get_Name(&name);
    if (FAILED(hr)) return hr;
    if (name.IsEmpty()) return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, IID_IKalvex, nullptr);
    BString qualified;
    if (FAILED(hr = qualifier->QualifyDatasetName(name, &qualified))) return hr;
    source->put_Name(qualified);
    return S_OK;
  });
  if (FAILED(hr)) return hr;
  // Setting the array back means that the new names do not depend on get_Sources having handed out
  // the definition's own array.
  return definition->putref_Sources(sources.Get());
}

// Support for the interface is the whole test; a workspace that cannot be reached counts as not
// using qualified names.
bool Kalvex::UsesQualifiedNames() {
  ComPtr<IWorkspace> workspace;
  if (FAILED(get_Workspace(&workspace))) return false;
  return static_cast<bool>(workspace.As<IWorkspaceQualifiedNames>());
}

// Outside a database the answer is always yes. In a database the workspace decides, and any
// failure to ask it means no.
VARIANT_BOOL Kalvex::CanEditSchema() {
  if (!IsDatabaseWorkspace()) return VARIANT_TRUE;
  ComPtr<IDataset> container;
  ComPtr<IUnknown> containerName;
  // The container's name is optional: if it cannot be had, the question is put with a null name.
  if (SUCCEEDED(get_Container(&container)) && container) container->get_FullName(&containerName);
  ComPtr<IWorkspace> workspace;
  if (FAILED(get_Workspace(&workspace))) return VARIANT_FALSE;
  ComPtr<IWorkspaceStatus> status = workspace.As<IWorkspaceStatus>();
  if (!status) return VARIANT_FALSE;
  VARIANT_BOOL can = VARIANT_FALSE;
  if (FAILED(status->get_CanChangeSchema(containerName.Get(), &can))) return VARIANT_FALSE;
  return can ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace kalvex::dataset
