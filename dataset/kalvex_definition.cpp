// Applying a definition, the schema edits and the spatial-reference change. A definition is applied
// whole: new items get their ids, a buildable definition gets its system junction source, the
// attributes' columns follow the attributes, the record is written and everything derived from the
// definition is rebuilt. An application that fails leaves the previous record and no new columns.
#include "dataset/kalvex.h"

#include "platform/gis/sorbane_util.h"
#include "storage/catalog/stored_definition.h"

namespace kalvex::dataset {
namespace {

using AttributeList = std::vector<ComPtr<INetworkAttribute>>;

// Appends to out, in list order. One element that is not a network attribute fails the whole call,
// and out then still holds those read before it.
HRESULT AttributesOf(IDEKalvex* definition, AttributeList* out) {
  ComPtr<IArray> array;
  HRESULT hr = definition->get_Attributes(&array);
  if (FAILED(hr)) return hr;
  LONG count = 0;
  if (FAILED(hr = array->get_Count(&count))) return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = array->get_Element(i, &element))) return hr;
    ComPtr<INetworkAttribute> attribute = element.As<INetworkAttribute>();
    if (!attribute) return E_NOINTERFACE;
    out->push_back(attribute);
  }
  return S_OK;
}

// Starts from -1, the same mark that NumberItems takes for an item without an id.
LONG IdOf(INetworkAttribute* attribute) {
  LONG id = -1;
  attribute->get_ID(&id);
  return id;
}

// Gives ids to the items of one list: 1, 2, 3 in order for a new dataset, else base + 1, base + 2
// to the items that have none.
void NumberItems(IArray* items, bool newDataset, LONG base) {
  LONG count = 0;
  if (!items || FAILED(items->get_Count(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(items->get_Element(i, &element))) continue;
    ComPtr<ISchemaItemState> state = element.As<ISchemaItemState>();
    if (!state) continue;
    // A new dataset numbers by position and overwrites any id an item already carries, so the
    // third item gets 3 whatever it had before.
    if (newDataset) {
      state->put_ID(i + 1);
      continue;
    }
    LONG id = -1;
    // Items with an id keep it and don't use up a number: with base 7, ids -1, 4, -1 become 8, 4,
    // 9.
    if (SUCCEEDED(state->get_ID(&id)) && id == -1) state->put_ID(++base);
  }
}

}  // namespace

HRESULT CloneDefinition(IDEKalvex* from, IDEKalvex** to) {
  ComPtr<IClone> clone = QueryAs<IClone>(from);
  if (!clone) return E_NOINTERFACE;
  ComPtr<IClone> copy;
  HRESULT hr = clone->Clone(&copy);
  if (FAILED(hr)) return hr;
  *to = nullptr;
  return copy->QueryInterface(iid_of<IDEKalvex>(), reinterpret_cast<void**>(to));
}

// Yields 0 for a null or empty list, so that the first number given after it is 1. Items that
// can't be read are passed over, and an id of -1 can't raise the result.
LONG Kalvex::HighestItemID(IArray* items) {
  LONG highest = 0;
  LONG count = 0;
  if (!items || FAILED(items->get_Count(&count))) return 0;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(items->get_Element(i, &element))) continue;
    ComPtr<ISchemaItemState> state = element.As<ISchemaItemState>();
    LONG id = -1;
    if (state && SUCCEEDED(state->get_ID(&id)) && id > highest) highest = id;
  }
  return highest;
}

// The result is cached, with -1 meaning not yet known, so code that changes the sources has to
// reset highestSourceId_. With no stored definition the answer is 0 and nothing is cached, so a
// later call looks again.
LONG Kalvex::GetHighestSourceID() {
  if (highestSourceId_ == -1) {
    ComPtr<IArray> sources;
    if (!stored_ || FAILED(stored_->get_Sources(&sources))) return 0;
    highestSourceId_ = HighestItemID(sources.Get());
  }
  return highestSourceId_;
}

LONG Kalvex::GetHighestAttributeID() {
  if (highestAttributeId_ == -1) {
    ComPtr<IArray> attributes;
    if (!stored_ || FAILED(stored_->get_Attributes(&attributes))) return 0;
    highestAttributeId_ = HighestItemID(attributes.Get());
  }
  return highestAttributeId_;
}

// Reads stored_, so the new definition must already be in place when this is called. The cached
// ids are dropped first because the evaluators are built with the highest ids of the new
// definition.
HRESULT Kalvex::RebuildFromStoredDefinition() {
  ClearAttributeTable();
  highestSourceId_ = -1;
  highestAttributeId_ = -1;
  HRESULT hr = MapAttributeColumns();
  if (FAILED(hr)) return hr;
  return evaluators_.Build(GetHighestSourceID(), GetHighestAttributeID(), static_cast<IKalvex*>(this), stored_.Get());
}

// New ids continue from the highest id in working_, the definition before this change. If it held
// sources 1, 2 and 5, the next new source gets 6: gaps aren't filled, and 5 isn't given out again
// even if this same change deletes it. A list that can't be read stays null, which both helpers
// accept.
HRESULT Kalvex::AssignItemIDs(IDEKalvex* definition, bool newDataset) {
  ComPtr<IArray> attributes, sources, assignments;
  definition->get_Attributes(&attributes);
  definition->get_Sources(&sources);
  definition->get_NetworkAssignments(&assignments);
  ComPtr<IArray> oldAttributes, oldSources, oldAssignments;
  if (!newDataset && working_) {
    working_->get_Attributes(&oldAttributes);
    working_->get_Sources(&oldSources);
    working_->get_NetworkAssignments(&oldAssignments);
  }
  NumberItems(attributes.Get(), newDataset, HighestItemID(oldAttributes.Get()));
  NumberItems(sources.Get(), newDataset, HighestItemID(oldSources.Get()));
  NumberItems(assignments.Get(), newDataset, HighestItemID(oldAssignments.Get()));
  return S_OK;
}

// Attributes are matched by id, not by name, so AssignItemIDs must run first. If working_ has ids
// 1, 2, 3 and the definition has 1 as it was, 3 altered and 4, then 4 is added, 3 is changed and 2
// is removed.
HRESULT Kalvex::DiffAttributes(IDEKalvex* definition, AttributeList* added, AttributeList* changed,
                               AttributeList* removed) {
  AttributeList now, before;
  HRESULT hr = AttributesOf(definition, &now);
  if (FAILED(hr) || FAILED(hr = AttributesOf(working_.Get(), &before))) return hr;
  for (const auto& attribute : now) {
    const LONG id = IdOf(attribute.Get());
    const ComPtr<INetworkAttribute>* match = nullptr;
    for (const auto& old : before)
      if (IdOf(old.Get()) == id) {
        match = &old;
        break;
      }
    if (!match) {
      added->push_back(attribute);
      continue;
    }
    ComPtr<IClone> clone = attribute.As<IClone>();
    VARIANT_BOOL equal = VARIANT_FALSE;
    if (!clone) return E_NOINTERFACE;
    if (FAILED(hr = clone->IsEqual(match->As<IClone>().Get(), &equal))) return hr;
    if (!equal) changed->push_back(attribute);
  }
  for (const auto& old : before) {
    const LONG id = IdOf(old.Get());
    bool kept = false;
    for (const auto& attribute : now) kept = kept || IdOf(attribute.Get()) == id;
    if (!kept) removed->push_back(old);
  }
  return S_OK;
}

// Adds the columns of added and changed attributes (a changed one whose columns exist keeps them);
// the ids whose columns this call made go to madeColumns. Removed attributes are left to the end
// of the application, once nothing can fail any more.
HRESULT Kalvex::UpdateAttributeColumns(const AttributeList& added, const AttributeList& removed,
                                       const AttributeList& changed) {
  for (const AttributeList* list : {&added, &changed}) {
    for (const auto& attribute : *list) {
      LONG dataType = 0;
      HRESULT hr = attribute->get_DataType(&dataType);
      if (FAILED(hr)) return hr;
      const LONG id = IdOf(attribute.Get());
      // The last argument tells a new attribute from a changed one. S_OK means that columns were
      // made; other success codes keep the id out of madeColumns_, so that AbandonDefinition
      // doesn't remove columns that were there before.
      hr = AddAttributeColumns(id, dataType, list == &added);
      if (FAILED(hr)) return hr;
      if (hr == S_OK) madeColumns_.push_back(id);
    }
  }
  return S_OK;
}

// Needs an open schema change, which LoadDefinition starts and ends around it. The first failure
// stops it, with the remaining columns still in place.
HRESULT Kalvex::RemoveColumnsOf(const AttributeList& removed) {
  for (const auto& attribute : removed) {
    HRESULT hr = RemoveAttributeColumns(IdOf(attribute.Get()));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// A positive datasetId_ means that the record exists and is altered in place; otherwise a record
// is written and datasetId_ receives its id. Either way working_ becomes a copy of the definition,
// so later edits to the caller's object don't reach it.
HRESULT Kalvex::StoreDefinition(IDEKalvex* definition) {
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  // Stays 0 if there is no container or its id can't be read, and the record is then written with
  // that 0.
  LONG containerId = 0;
  ComPtr<IDataset> container;
  if (SUCCEEDED(get_Container(&container)))
    if (auto records = container.As<IDatasetSchemaRecords>(); records && FAILED(records->get_DatasetID(&containerId)))
      containerId = 0;
  if (datasetId_ > 0) {
    if (FAILED(hr = KalvexUtil::AlterKalvexsRecord(workspace.Get(), definition, datasetId_))) return hr;
  } else {
    if (FAILED(hr = KalvexUtil::WriteKalvexsRecord(workspace.Get(), containerId, definition, &datasetId_))) return hr;
    recordWritten_ = true;
    // The id exists only once the record is written. It is set before the copy below, so that
    // working_ carries it too.
    if (auto state = QueryAs<ISchemaItemState>(definition)) state->put_ID(datasetId_);
  }
  return CloneDefinition(definition, &working_);
}

// Does what it can: a source that can't be read or has no edit interface is skipped, and no error
// reaches the caller.
void Kalvex::RefreshSources() {
  ComPtr<IArray> sources;
  LONG count = 0;
  if (!stored_ || FAILED(stored_->get_Sources(&sources)) || FAILED(sources->get_Count(&count))) return;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(sources->get_Element(i, &element))) continue;
    if (auto edit = element.As<INetworkSourceEdit>()) edit->Refresh();
  }
}

// Undoes what a failed application made: the columns it added (inside the schema change, which is
// then closed), and the record it rewrote, which gets the previous definition back.
HRESULT Kalvex::AbandonDefinition(HRESULT failure, bool inSchemaChange, bool storedNew, bool newDataset) {
  HeldErrorRecord held;
  if (ComPtr<ILogicalNetworkEditSession> session = network_.As<ILogicalNetworkEditSession>()) {
    // Columns are removed inside a schema change. If the failure came after the first one had
    // ended, another is opened here, but only when there are columns to remove. Whichever one is
    // open is then ended.
    if (!madeColumns_.empty() && !inSchemaChange) inSchemaChange = SUCCEEDED(session->StartSchemaChange());
    for (LONG id : madeColumns_) RemoveAttributeColumns(id);
    if (inSchemaChange) session->EndSchemaChange();
  }
  madeColumns_.clear();
  // stored_ must be the previous definition by now, which is why LoadDefinition puts it back
  // before it abandons. A new dataset has no previous definition to write back.
  if (storedNew && !newDataset && stored_) {
    ComPtr<IWorkspace> workspace;
    if (SUCCEEDED(get_Workspace(&workspace))) {
      if (datasetId_ > 0)
        KalvexUtil::AlterKalvexsRecord(workspace.Get(), stored_.Get(), datasetId_);
      else
        StoreDefinition(stored_.Get());
    }
    // StoreDefinition had made working_ a copy of the failed definition. It has to match stored_
    // again, because the next application takes its ids and its attribute comparison from
    // working_.
    CloneDefinition(stored_.Get(), &working_);
  }
  // The caller gets the error that caused the undoing; results of the clean-up calls don't replace
  // it.
  return failure;
}

// The order matters: sources are completed, ids given, attributes compared, the record written,
// columns added, and only then is stored_ replaced. Columns of removed attributes go last. For an
// existing dataset stored_ must be set, since it is read without a check. This method opens no
// transaction; its callers UpdateSchema and ChangeSpatialReference do.
HRESULT Kalvex::LoadDefinition(IDEKalvex* definition) {
  if (!definition) return E_POINTER;
  // Taken now because StoreDefinition gives datasetId_ a value, after which a new dataset could no
  // longer be told from an existing one.
  const bool newDataset = datasetId_ == -1;
  HRESULT hr;
  if (!newDataset) {
    VARIANT_BOOL now = VARIANT_FALSE, before = VARIANT_FALSE;
    if (FAILED(hr = definition->get_SupportsTurns(&now)) || FAILED(hr = stored_->get_SupportsTurns(&before))) return hr;
    // Both sides are negated so that truth is compared and not the number: VARIANT_TRUE is -1, and
    // another nonzero value counts as the same answer.
    if (!now != !before) return PemmetUtil::ChainError(KX_E_SUPPORTS_TURNS_CHANGED, IID_IKalvexBuild, nullptr);
  }
  if (FAILED(hr = OpenLogicalNetwork())) return hr;
  ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(definition);
  if (!state) return E_NOINTERFACE;
  LONG definitionState = 0;
  if (FAILED(hr = state->get_State(&definitionState))) return hr;
  // An unchanged definition ends here, before the schema change is opened, so there is nothing to
  // undo.
  if (definitionState == kSchemaItemUnchanged) return S_OK;
  ComPtr<ILogicalNetworkEditSession> session = network_.As<ILogicalNetworkEditSession>();
  if (!session) return E_NOINTERFACE;
  if (FAILED(hr = session->StartSchemaChange())) return hr;
  // Ids left from an earlier application would make AbandonDefinition remove columns that this one
  // didn't make.
  madeColumns_.clear();
  bool storedNew = false;
  // storedNew is captured by reference, so each call passes its value at the moment of failure:
  // false until the record is written, true afterwards.
  auto abandon = [&](HRESULT failure, bool inSchemaChange) {
    return AbandonDefinition(failure, inSchemaChange, storedNew, newDataset);
  };

  ComPtr<IArray> sources, oldSources;
  if (FAILED(hr = definition->get_Sources(&sources))) return abandon(hr, true);
  if (stored_ && !newDataset && FAILED(hr = stored_->get_Sources(&oldSources))) return abandon(hr, true);
  if (FAILED(hr = CreateSystemJunctionSource(sources.Get(), oldSources.Get()))) return abandon(hr, true);
  if (FAILED(hr = definition->putref_Sources(sources.Get()))) return abandon(hr, true);
  // Comes after the system junction source is in the list, so that it gets an id as well, and
  // before DiffAttributes, which matches by id.
  AssignItemIDs(definition, newDataset);

  AttributeList added, changed, removed;
  // A new dataset has nothing to compare with, so each of its attributes counts as added.
  if (newDataset) {
    if (FAILED(hr = AttributesOf(definition, &added))) return abandon(hr, true);
  } else if (FAILED(hr = DiffAttributes(definition, &added, &changed, &removed))) {
    return abandon(hr, true);
  }
  ComPtr<IEnvelope> extent;
  if (!stored_) stored_ = ComPtr<IDEKalvex>(definition);  // the extent is derived from the new sources
  hr = get_Extent(&extent);
  // The loan of the caller's object ends before hr is looked at, so that a failed extent doesn't
  // leave it behind as the stored definition.
  if (newDataset) stored_ = nullptr;
  if (FAILED(hr)) return abandon(hr, true);
  if (auto geo = QueryAs<IDEGeoDataset>(definition)) geo->putref_Extent(extent.Get());
  if (FAILED(hr = StoreDefinition(definition))) return abandon(hr, true);
  storedNew = true;
  if (FAILED(hr = UpdateAttributeColumns(added, removed, changed))) return abandon(hr, true);
  // From here on abandon is told that no schema change is open, and it starts its own if columns
  // have to go.
  if (FAILED(hr = session->EndSchemaChange())) return abandon(hr, false);

  // The stored definition is a copy: the caller's object stays the caller's.
  ComPtr<IDEKalvex> applied;
  if (FAILED(hr = CloneDefinition(definition, &applied))) return abandon(hr, false);
  // Kept until nothing can fail any more: both failure paths below move it back into stored_,
  // where AbandonDefinition finds the definition to write to the record.
  ComPtr<IDEKalvex> previous = std::move(stored_);
  stored_ = applied;
  if (FAILED(hr = RebuildFromStoredDefinition())) {
    stored_ = std::move(previous);
    return abandon(hr, false);
  }
  // Needs a second schema change, as the first has ended. It is ended even if a removal fails, and
  // the removal's error takes precedence over the one from ending it.
  if (!removed.empty()) {
    if (SUCCEEDED(hr = session->StartSchemaChange())) {
      hr = RemoveColumnsOf(removed);
      HRESULT ended = session->EndSchemaChange();
      if (SUCCEEDED(hr)) hr = ended;
    }
    if (FAILED(hr)) {
      stored_ = std::move(previous);
      return abandon(hr, false);
    }
  }
  // The new columns now belong to the dataset, so they are no longer listed for undoing.
  madeColumns_.clear();
  RefreshSources();
  if (newDataset) definition->SetChildrenState(kSchemaItemUnchanged);
  return stored_->SetChildrenState(kSchemaItemUnchanged);
}

// AddAttribute, DeleteAttribute, AddSource and DeleteSource all end here with an edited copy of
// the stored definition. The checks that need no undoing run before the transaction; CheckSources
// and LoadDefinition run inside it.
HRESULT Kalvex::UpdateSchema(IDEKalvex* definition) {
  if (!definition) return E_INVALIDARG;
  if (!CanEditSchema()) return PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, iid_of<IDataset>(), nullptr);
  ComPtr<IArray> sources;
  HRESULT hr = definition->get_Sources(&sources);
  if (FAILED(hr)) return hr;
  LONG newCount = 0, currentCount = 0;
  if (FAILED(hr = sources->get_Count(&newCount)) || FAILED(hr = get_SourceCount(&currentCount))) return hr;
  // Taking away the last source is refused, but a dataset that has none may be updated with a
  // definition that has none.
  if (newCount == 0 && currentCount > 0)
    return PemmetUtil::ChainError(KX_E_SOURCES_REMOVED, IID_IKalvexBuild, nullptr);
  if (FAILED(hr = ValidateDefinition(definition))) return hr;
  highestSourceId_ = -1;
  highestAttributeId_ = -1;
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  bool owned = false;
  if (FAILED(hr = SorbaneUtil::StartTransaction(workspace.Get(), &owned))) return hr;
  if (FAILED(hr = CheckSources(definition))) {
    SorbaneUtil::AbortTransaction(workspace.Get(), owned);
    return hr;
  }
  if (FAILED(hr = LoadDefinition(definition))) {
    {
      HeldErrorRecord held;
      SorbaneUtil::AbortTransaction(workspace.Get(), owned);
      // AssignItemIDs may already have written ids into the caller's items. If they stayed,
      // NumberItems would take those items as numbered on the next attempt.
      definition->ClearChildIDsIfAdded();
      BString name(name_);
      // Aborting the transaction doesn't touch the members of this object, so the definition is
      // loaded again by name.
      LoadStoredDefinition(name);
    }
    return PemmetUtil::ChainError(hr, IID_IKalvexBuild, nullptr);
  }
  SorbaneUtil::CommitTransaction(workspace.Get(), owned);
  ComPtr<IDatasetContainerItems> items = QueryAs<IDatasetContainerItems>(owner_);
  // An owner that keeps no container items needs no update. An error from the update below is
  // returned after the commit, so the schema change stands.
  if (!items) return S_OK;
  ComPtr<IDEDataset> element = stored_.As<IDEDataset>();
  return items->UpdateEntryDefinition(element.Get());
}

// The attribute is added to a copy, so stored_ is unchanged if the update is refused. An attribute
// with id -1 gets the next number: 5 if the highest is 4.
HRESULT Kalvex::AddAttribute(INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  if (!CanEditSchema()) return PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, IID_IKalvex, nullptr);
  highestAttributeId_ = -1;
  ComPtr<IDEKalvex> copy;
  HRESULT hr = CloneDefinition(stored_.Get(), &copy);
  if (FAILED(hr)) return hr;
  ComPtr<IArray> attributes;
  if (FAILED(hr = copy->get_Attributes(&attributes)) || FAILED(hr = attributes->Add(attribute)) ||
      FAILED(hr = copy->putref_Attributes(attributes.Get())))
    return hr;
  return UpdateSchema(copy.Get());
}

HRESULT Kalvex::DeleteAttribute(INetworkAttribute* attribute) {
  if (!attribute) return E_INVALIDARG;
  if (!CanEditSchema()) return PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, IID_IKalvex, nullptr);
  ComPtr<IDEKalvex> copy;
  HRESULT hr = CloneDefinition(stored_.Get(), &copy);
  if (FAILED(hr)) return hr;
  ComPtr<IArray> attributes;
  LONG count = 0;
  if (FAILED(hr = copy->get_Attributes(&attributes)) || FAILED(hr = attributes->get_Count(&count))) return hr;
  // The id alone decides, so the caller may pass a different object than the one in the
  // definition.
  const LONG id = IdOf(attribute);
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = attributes->get_Element(i, &element))) return hr;
    ComPtr<INetworkAttribute> candidate = element.As<INetworkAttribute>();
    if (!candidate || IdOf(candidate.Get()) != id) continue;
    highestAttributeId_ = -1;
    if (FAILED(hr = attributes->Remove(i)) || FAILED(hr = copy->putref_Attributes(attributes.Get()))) return hr;
    return UpdateSchema(copy.Get());
  }
  return PemmetUtil::ChainError(KX_E_ATTRIBUTE_ID_NOT_FOUND, IID_IKalvex, nullptr);
}

HRESULT Kalvex::AddSource(INetworkSource* source) {
  if (!source) return E_INVALIDARG;
  if (!CanEditSchema()) return PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, IID_IKalvex, nullptr);
  BString name;
  HRESULT hr = source->get_Name(&name);
  if (FAILED(hr)) return hr;
  if (name.IsEmpty()) return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, IID_IKalvex, nullptr);
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  // Where names are qualified, the full name is written back into the caller's source, and the
  // checks below use it, so that a short and a full name for one class don't pass as two sources.
  if (ComPtr<INameQualifier> qualifier = workspace.As<INameQualifier>()) {
    BString qualified;
    if (FAILED(hr = qualifier->QualifyDatasetName(name, &qualified))) return hr;
    source->put_Name(qualified);
    name = qualified;
  }
  ComPtr<INetworkSource> existing;
  hr = get_SourceByName(name, &existing);
  if (SUCCEEDED(hr)) return PemmetUtil::ChainError(KX_E_SOURCE_NAME_USED, IID_IKalvex, nullptr);
  // Not found is the one answer that lets the source in. Another error says nothing about whether
  // the name is free, so it is passed on.
  if (hr != KX_E_SOURCE_NOT_FOUND) return hr;
  ComPtr<IFeatureClass> featureClass;
  // get_ClassByName would refuse this name because the source isn't in the definition yet, so the
  // class is opened directly. It must exist already.
  if (FAILED(hr = OpenClassByName(name, &featureClass))) return hr;
  VARIANT_BOOL connectivity = VARIANT_FALSE;
  if (FAILED(hr = source->get_IsConnectivitySource(&connectivity))) return hr;
  ComPtr<ISpatialReference> adopted;
  if (connectivity) {
    ComPtr<ISpatialReference> classReference, ownReference;
    ComPtr<IGeoDataset> geo = featureClass.As<IGeoDataset>();
    if (!geo) return E_NOINTERFACE;
    if (FAILED(hr = geo->get_SpatialReference(&classReference)) || FAILED(hr = get_SpatialReference(&ownReference)))
      return hr;
    if (IsDatabaseWorkspace()) {
      if (FAILED(hr = SorbaneUtil::SpatialReferencesEqual(classReference.Get(), ownReference.Get()))) return hr;
      // S_FALSE means that the references differ. As long as there is no system junction class,
      // the Kalvex takes over the reference of the new class; once there is one, the source is
      // refused.
      if (hr == S_FALSE) {
        VARIANT_BOOL missing = VARIANT_FALSE;
        get_SystemJunctionClassMissing(&missing);
        if (!missing) return PemmetUtil::ChainError(KX_E_SPATIAL_REFERENCE_DIFFERS, IID_IKalvexRefresh, nullptr);
        adopted = classReference;
      }
    } else {
      ComPtr<IClone> clone = classReference.As<IClone>();
      // Starts as false, so if neither comparison below can be made, the source is refused.
      VARIANT_BOOL equal = VARIANT_FALSE;
      if (clone) {
        if (FAILED(hr = clone->IsEqual(ownReference.As<IClone>().Get(), &equal))) return hr;
      } else if (classReference && ownReference) {
        if (FAILED(hr = classReference->IsEqual(ownReference.Get(), &equal))) return hr;
      }
      if (!equal) return PemmetUtil::ChainError(KX_E_SPATIAL_REFERENCE_DIFFERS, IID_IKalvexRefresh, nullptr);
    }
  }
  highestSourceId_ = -1;
  ComPtr<IDEKalvex> copy;
  if (FAILED(hr = CloneDefinition(stored_.Get(), &copy))) return hr;
  ComPtr<IArray> sources;
  if (FAILED(hr = copy->get_Sources(&sources)) || FAILED(hr = sources->Add(source)) ||
      FAILED(hr = copy->putref_Sources(sources.Get())))
    return hr;
  // The reference goes into the copy and takes effect only through UpdateSchema, together with the
  // new source.
  if (adopted) {
    ComPtr<IDEGeoDataset> geo = copy.As<IDEGeoDataset>();
    if (!geo) return E_NOINTERFACE;
    if (FAILED(hr = geo->putref_SpatialReference(adopted.Get()))) return hr;
  }
  return UpdateSchema(copy.Get());
}

HRESULT Kalvex::DeleteSource(INetworkSource* source) {
  if (!source) return E_INVALIDARG;
  if (!CanEditSchema()) return PemmetUtil::ChainError(KX_E_SCHEMA_CHANGE_REFUSED, IID_IKalvex, nullptr);
  if (QueryAs<ISystemJunctionSource>(source))
    return PemmetUtil::ChainError(KX_E_SYSTEM_JUNCTION_SOURCE_DELETE, IID_IKalvex, nullptr);
  ComPtr<IDEKalvex> copy;
  HRESULT hr = CloneDefinition(stored_.Get(), &copy);
  if (FAILED(hr)) return hr;
  ComPtr<IArray> sources;
  LONG count = 0, id = -1;
  if (FAILED(hr = copy->get_Sources(&sources)) || FAILED(hr = sources->get_Count(&count)) ||
      FAILED(hr = source->get_ID(&id)))
    return hr;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(hr = sources->get_Element(i, &element))) return hr;
    ComPtr<INetworkSource> candidate = element.As<INetworkSource>();
    LONG candidateId = -1;
    if (!candidate || FAILED(candidate->get_ID(&candidateId)) || candidateId != id) continue;
    highestSourceId_ = -1;
    if (FAILED(hr = sources->Remove(i))) return hr;
    ComPtr<IArray> attributes;
    if (FAILED(hr = copy->get_Attributes(&attributes))) return hr;
    // An edge source can have an evaluator for each digitized direction in each attribute. Both
    // are set to null, so that no attribute refers to a source that is gone. candidate holds its
    // own reference and remains usable after its removal from the list.
    if (candidate.As<IEdgeFeatureSource>()) {
      LONG attributeCount = 0;
      if (FAILED(hr = attributes->get_Count(&attributeCount))) return hr;
      for (LONG a = 0; a < attributeCount; ++a) {
        ComPtr<IUnknown> item;
        if (FAILED(hr = attributes->get_Element(a, &item))) return hr;
        ComPtr<IEvaluatedNetworkAttribute> evaluated = item.As<IEvaluatedNetworkAttribute>();
        if (!evaluated) continue;
        if (FAILED(hr = evaluated->put_Evaluator(candidate.Get(), ulvoNEDAlongDigitized, nullptr)) ||
            FAILED(hr = evaluated->put_Evaluator(candidate.Get(), ulvoNEDAgainstDigitized, nullptr)))
          return hr;
      }
    }
    if (FAILED(hr = copy->putref_Sources(sources.Get())) || FAILED(hr = copy->putref_Attributes(attributes.Get())))
      return hr;
    return UpdateSchema(copy.Get());
  }
  return PemmetUtil::ChainError(KX_E_SOURCE_ID_NOT_FOUND, IID_IKalvex, nullptr);
}

// A failed lookup counts as missing, just like a null class, and the method itself still returns
// S_OK.
HRESULT Kalvex::get_SystemJunctionClassMissing(VARIANT_BOOL* missing) {
  if (!missing) return E_POINTER;
  ComPtr<IFeatureClass> featureClass;
  *missing = FAILED(get_SystemJunctionClass(&featureClass)) || !featureClass ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Puts a transaction around ApplySpatialReference, so that the definition record and the columns
// change together or not at all.
HRESULT Kalvex::ChangeSpatialReference(ISpatialReference* reference) {
  if (!reference) return E_POINTER;
  ComPtr<IWorkspace> workspace;
  HRESULT hr = get_Workspace(&workspace);
  if (FAILED(hr)) return hr;
  bool owned = false;
  if (FAILED(hr = SorbaneUtil::StartTransaction(workspace.Get(), &owned))) return hr;
  if (FAILED(hr = ApplySpatialReference(reference))) {
    HeldErrorRecord held;
    SorbaneUtil::AbortTransaction(workspace.Get(), owned);
    return hr;
  }
  SorbaneUtil::CommitTransaction(workspace.Get(), owned);
  return S_OK;
}

HRESULT Kalvex::ApplySpatialReference(ISpatialReference* reference) {
  if (!reference) return E_POINTER;
  VARIANT_BOOL missing = VARIANT_FALSE;
  HRESULT hr = get_SystemJunctionClassMissing(&missing);
  if (FAILED(hr)) return hr;
  // Once the system junction class exists the reference is fixed; AddSource keeps the same rule.
  if (!missing) return PemmetUtil::ChainError(KX_E_SPATIAL_REFERENCE_LOCKED, IID_IKalvexRefresh, nullptr);
  ComPtr<IWorkspace> workspace;
  if (FAILED(hr = get_Workspace(&workspace))) return hr;
  if (ComPtr<IWorkspaceSpatialReferences> check = workspace.As<IWorkspaceSpatialReferences>()) {
    ComPtr<ISpatialReference> accepted;
    if (FAILED(hr = check->CheckSpatialReference(reference, &accepted))) return hr;
  }
  // The stored definition is applied as a changed copy, so the stored one never changes in place.
  ComPtr<IDEKalvex> copy;
  if (FAILED(hr = CloneDefinition(stored_.Get(), &copy))) return hr;
  if (auto geo = copy.As<IDEGeoDataset>()) geo->putref_SpatialReference(reference);
  spatialReference_ = ComPtr<ISpatialReference>(reference);
  // Goes to LoadDefinition directly, so the checks in UpdateSchema and its update of the
  // container's entry are not part of this path.
  return LoadDefinition(copy.Get());
}

}  // namespace kalvex::dataset
