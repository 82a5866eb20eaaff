// DEKalvex's stream form: version, the data element's base block, the own fields, the sources and
// attributes, the assignments as evaluator records by position, keyword, hierarchy attribute and
// the entry table. The image is built whole before it reaches the target, and read whole before
// it replaces anything.
#include "definition/de_kalvex.h"
#include "definition/de_kalvex_support.h"
#include "platform/com/error_info.h"

namespace kalvex {
namespace {

// Stands first in the image, and Load checks it before anything else is read. A change to what
// WriteImage stores concerns this number as well as ReadImage.
constexpr SHORT kStreamVersion = 1;

// Default assignments are stored under these source positions by element type.
LONG DefaultPosition(LONG elementType) {
  // Negative values keep these apart from real source positions, which start at 0. ReadImage
  // negates the position to get the element type back, -2 becoming 2 for an edge, so the numbers
  // here have to mirror the values of the three constants.
  switch (elementType) {
    case ulvoNETJunction:
      return -1;
    case ulvoNETEdge:
      return -2;
    case ulvoNETTurn:
      return -3;
    default:
      // Marks an unknown element type. 0 is also a valid source position, so the caller tests for
      // it only in its default branch.
      return 0;
  }
}

HRESULT RefuseImage() { return PemmetUtil::ChainError(E_FAIL, IID_IPersistStream, nullptr); }

HRESULT WriteLong(IStream* stream, LONG value) { return KbStreamWriteValue(stream, value); }

// The count goes first because ReadObjects needs it to know how many objects follow. The list must
// not be null, as ArrayItems calls into it at once.
HRESULT WriteObjects(IStream* stream, IArray* list) {
  std::vector<ComPtr<IUnknown>> items;
  HRESULT hr = ArrayItems(list, &items);
  if (SUCCEEDED(hr)) hr = WriteLong(stream, static_cast<LONG>(items.size()));
  for (const ComPtr<IUnknown>& item : items)
    if (SUCCEEDED(hr)) hr = SaveObject(item.Get(), stream, TRUE);
  return hr;
}

template <class I>
HRESULT ReadObjects(IStream* stream, ComPtr<IArray>& list) {
  LONG count = 0;
  HRESULT hr = KbStreamReadValue(stream, &count);
  // The array is made even for a count of 0, so the caller gets an empty list and not a null one,
  // and ReadImage can call get_Element on it.
  if (SUCCEEDED(hr)) hr = CreateHostArray(list.AddressOf());
  for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    ComPtr<I> item;
    hr = LoadObject(&item, iid_of<I>(), stream);
    if (SUCCEEDED(hr)) hr = list->Add(item.Get());
  }
  return hr;
}

}  // namespace

// One assignment with its object links turned into positions, so that ReadImage can tie the
// evaluator to the attribute and source it has just read. WriteImage and ReadImage pass the four
// numbers in the order they stand here.
struct DEKalvex::AssignmentRecord {
  LONG id = -1;
  LONG attributePosition = -1;
  // Lies outside both the source positions from 0 up and the default positions -3 to -1, so a
  // record left at this value is turned down by ReadImage with E_FAIL.
  LONG sourcePosition = -100;
  LONG direction = ulvoNEDNone;
  ComPtr<IUID> evaluatorClass;
  ComPtr<IPropertySet> evaluatorData;
};

// Positions are found by identity first, so that two equal sources or attributes keep their own
// assignments, then by equality. An assignment whose attribute or source matches nothing in the
// definition, or a hierarchy attribute no attribute is named like, would not read back: the
// definition is refused.
HRESULT DEKalvex::CollectAssignmentRecords(std::vector<AssignmentRecord>* records) {
  if (!sources_ || !attributes_) return E_OUTOFMEMORY;
  ComPtr<IArray> assignments;
  HRESULT hr = get_NetworkAssignments(&assignments);
  std::vector<ComPtr<IUnknown>> items;
  if (SUCCEEDED(hr)) hr = ArrayItems(assignments.Get(), &items);
  if (FAILED(hr)) return hr;
  for (const ComPtr<IUnknown>& item : items) {
    const ComPtr<ISchemaItemState> state = QueryAs<ISchemaItemState>(item.Get());
    const ComPtr<INetworkAssignment> assignment = QueryAs<INetworkAssignment>(item.Get());
    if (!state || !assignment) return E_NOINTERFACE;
    AssignmentRecord record;
    VARIANT_BOOL isDefault = VARIANT_FALSE;
    hr = state->get_ID(&record.id);
    if (SUCCEEDED(hr)) hr = assignment->get_IsDefault(&isDefault);
    if (FAILED(hr)) return hr;
    if (isDefault) {
      LONG elementType = 0;
      hr = assignment->get_NetworkElementType(&elementType);
      if (FAILED(hr)) return hr;
      record.sourcePosition = DefaultPosition(elementType);
      if (record.sourcePosition == 0) return E_FAIL;
    } else {
      ComPtr<INetworkSource> source;
      hr = assignment->get_NetworkSource(&source);
      if (SUCCEEDED(hr)) hr = IndexOfMatch(sources_.Get(), source.Get(), &record.sourcePosition);
      if (FAILED(hr)) return hr;
      // IndexOfMatch reports a miss as -1 with S_OK, and a null source gives -1 too. Stored as it
      // is, -1 would read back as the junction default.
      if (record.sourcePosition < 0) return RefuseImage();
    }
    ComPtr<INetworkAttribute> attribute;
    hr = assignment->get_NetworkAttribute(&attribute);
    if (SUCCEEDED(hr)) hr = IndexOfMatch(attributes_.Get(), attribute.Get(), &record.attributePosition);
    if (FAILED(hr)) return hr;
    if (record.attributePosition < 0) return RefuseImage();
    ComPtr<INetworkEvaluator> evaluator;
    hr = assignment->get_NetworkEdgeDirection(&record.direction);
    if (SUCCEEDED(hr)) hr = assignment->get_Evaluator(&evaluator);
    if (SUCCEEDED(hr) && !evaluator) hr = RefuseImage();
    if (SUCCEEDED(hr)) hr = evaluator->get_CLSID(&record.evaluatorClass);
    if (SUCCEEDED(hr)) hr = evaluator->get_Data(&record.evaluatorData);
    if (FAILED(hr)) return hr;
    records->push_back(std::move(record));
  }
  if (hierarchyAttribute_) {
    BString name;
    ComPtr<INetworkAttribute> named;
    hr = hierarchyAttribute_->get_Name(&name);
    if (SUCCEEDED(hr)) hr = FindByName(attributes_.Get(), name, &named);
    if (FAILED(hr)) return hr;
    // FindByName answers S_FALSE when no name fits, which passes the FAILED test, so the null
    // pointer is what shows the miss.
    if (!named) return RefuseImage();
  }
  return S_OK;
}

// The order of the writes is the stored format, and ReadImage has to follow it step by step.
// Sources and attributes come before the records because the records refer to them by position.
// Once hr has failed, the remaining steps write nothing.
HRESULT DEKalvex::WriteImage(IStream* stream, BOOL clearDirty, const std::vector<AssignmentRecord>& records) {
  HRESULT hr = KbStreamWriteValue(stream, kStreamVersion);
  if (SUCCEEDED(hr)) hr = DEGeoDataset::Save(stream, clearDirty);
  if (SUCCEEDED(hr)) hr = logicalNetworkName_.Write(stream);
  // Flags are widened to LONG 1 or 0 so that the list has one type. The last one tells the reader
  // whether a directions object follows.
  for (LONG value : {storedId_, networkType_, LONG{buildable_ ? 1 : 0}, LONG{supportsTurns_ ? 1 : 0}, buildTime_,
                     LONG{directions_ ? 1 : 0}})
    if (SUCCEEDED(hr)) hr = WriteLong(stream, value);
  if (SUCCEEDED(hr) && directions_) hr = SaveObject(directions_.Get(), stream, TRUE);
  if (SUCCEEDED(hr)) hr = SaveObject(properties_.Get(), stream, TRUE);
  if (SUCCEEDED(hr)) hr = SaveObject(userData_.Get(), stream, TRUE);
  if (SUCCEEDED(hr)) hr = WriteObjects(stream, sources_.Get());
  if (SUCCEEDED(hr)) hr = WriteObjects(stream, attributes_.Get());
  if (SUCCEEDED(hr)) hr = WriteLong(stream, static_cast<LONG>(records.size()));
  for (const AssignmentRecord& record : records) {
    for (LONG value : {record.id, record.attributePosition, record.sourcePosition, record.direction})
      if (SUCCEEDED(hr)) hr = WriteLong(stream, value);
    if (SUCCEEDED(hr)) hr = SaveObject(record.evaluatorClass.Get(), stream, TRUE);
    if (SUCCEEDED(hr)) hr = SaveObject(record.evaluatorData.Get(), stream, TRUE);
  }
  if (SUCCEEDED(hr)) hr = configurationKeyword_.Write(stream);
  if (SUCCEEDED(hr)) hr = WriteLong(stream, hierarchyAttribute_ ? 1 : 0);
  if (SUCCEEDED(hr) && hierarchyAttribute_) hr = SaveObject(hierarchyAttribute_.Get(), stream, TRUE);
  if (SUCCEEDED(hr)) hr = WriteLong(stream, entryCount_);
  for (LONG i = 0; i < entryCount_ && SUCCEEDED(hr); ++i) hr = WriteLong(stream, entries_[i]);
  return hr;
}

HRESULT DEKalvex::Save(IStream* stream, BOOL clearDirty) {
  if (!stream) return E_POINTER;
  std::vector<AssignmentRecord> records;
  HRESULT hr = CollectAssignmentRecords(&records);
  if (FAILED(hr)) return hr;
  // The sub-objects choose their layouts by the target's document version.
  ComPtr<IStream> image;
  hr = CreateMemoryStream(nullptr, &image, 1);
  if (SUCCEEDED(hr)) hr = KbStreamSetDocumentVersion(image.Get(), KbStreamGetDocumentVersion(stream));
  // Noted before WriteImage runs the base class's Save. That call gets FALSE, so the dirty flag is
  // settled only after the bytes have reached the target.
  const bool wasDirty = DEGeoDataset::IsDirty() == S_OK;
  if (SUCCEEDED(hr)) hr = WriteImage(image.Get(), FALSE, records);
  std::string bytes;
  if (SUCCEEDED(hr)) hr = MemoryStreamBytes(image.Get(), &bytes);
  if (SUCCEEDED(hr)) hr = KbStreamWriteBytes(stream, bytes.data(), static_cast<ULONG>(bytes.size()));
  if (FAILED(hr)) return hr;
  // A dirty object stays dirty when clearDirty is FALSE and becomes clean when it is TRUE; a clean
  // one stays clean either way.
  SetDirty(wasDirty && !clearDirty);
  return S_OK;
}

// Starts right after the base block and reads in WriteImage's order. Results go into fields and
// not into the members, so a failure part way leaves the object's own fields as they were.
HRESULT DEKalvex::ReadImage(IStream* stream, LoadedFields* fields) {
  HRESULT hr = fields->logicalNetworkName.Read(stream);
  LONG buildable = 0, supportsTurns = 0, hasDirections = 0;
  for (LONG* value :
       {&fields->storedId, &fields->networkType, &buildable, &supportsTurns, &fields->buildTime, &hasDirections})
    if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, value);
  fields->buildable = buildable ? VARIANT_TRUE : VARIANT_FALSE;
  fields->supportsTurns = supportsTurns ? VARIANT_TRUE : VARIANT_FALSE;
  fields->hasDirections = hasDirections != 0;
  if (SUCCEEDED(hr) && hasDirections) hr = LoadObject(&fields->directions, IID_INetworkDirections, stream);
  if (SUCCEEDED(hr)) hr = LoadObject(&fields->properties, IID_IPropertySet, stream);
  if (SUCCEEDED(hr)) hr = LoadObject(&fields->userData, IID_IPropertySet, stream);
  if (SUCCEEDED(hr)) hr = ReadObjects<INetworkSource>(stream, fields->sources);
  if (SUCCEEDED(hr)) hr = ReadObjects<INetworkAttribute>(stream, fields->attributes);
  LONG assignments = 0;
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &assignments);
  for (LONG i = 0; i < assignments && SUCCEEDED(hr); ++i) {
    AssignmentRecord record;
    for (LONG* value : {&record.id, &record.attributePosition, &record.sourcePosition, &record.direction})
      if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, value);
    if (SUCCEEDED(hr)) hr = LoadObject(&record.evaluatorClass, IID_IUID, stream);
    if (SUCCEEDED(hr)) hr = LoadObject(&record.evaluatorData, IID_IPropertySet, stream);
    if (FAILED(hr)) return hr;

    // The stored id is not used: the attribute makes its assignments again as evaluators are set.
    ComPtr<IUnknown> element;
    hr = fields->attributes->get_Element(record.attributePosition, &element);
    if (FAILED(hr)) return hr;
    const ComPtr<INetworkAttribute> plain = QueryAs<INetworkAttribute>(element.Get());
    const ComPtr<IEvaluatedNetworkAttribute> attribute = QueryAs<IEvaluatedNetworkAttribute>(element.Get());
    if (!plain || !attribute) return E_NOINTERFACE;
    CLSID evaluatorClass = GUID_NULL;
    ComPtr<INetworkEvaluatorInfo> evaluator;
    hr = record.evaluatorClass ? ClassOfUid(record.evaluatorClass.Get(), &evaluatorClass) : S_OK;
    if (SUCCEEDED(hr)) hr = MakeEvaluator(evaluatorClass, record.evaluatorData.Get(), IID_IPersistStream, &evaluator);
    if (FAILED(hr)) return hr;
    // Undoes DefaultPosition: -1, -2 and -3 become element types 1, 2 and 3. Other negative
    // values, such as -100, end the load with E_FAIL, and values from 0 up are source positions.
    // The stored direction matters only in that last case.
    if (record.sourcePosition >= -3 && record.sourcePosition <= -1) {
      hr = attribute->put_DefaultEvaluator(-record.sourcePosition, evaluator.Get());
    } else if (record.sourcePosition < 0) {
      return E_FAIL;
    } else {
      ComPtr<IUnknown> sourceElement;
      hr = fields->sources->get_Element(record.sourcePosition, &sourceElement);
      if (FAILED(hr)) return hr;
      const ComPtr<INetworkSource> source = QueryAs<INetworkSource>(sourceElement.Get());
      if (!source) return E_NOINTERFACE;
      hr = attribute->put_Evaluator(source.Get(), record.direction, evaluator.Get());
    }
  }
  if (SUCCEEDED(hr)) hr = fields->configurationKeyword.Read(stream);
  LONG hasHierarchy = 0;
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &hasHierarchy);
  if (SUCCEEDED(hr) && hasHierarchy) {
    // The stored object only names the attribute; the definition's own one is taken.
    ComPtr<INetworkAttribute> stored;
    BString name;
    hr = LoadObject(&stored, IID_INetworkAttribute, stream);
    if (SUCCEEDED(hr)) hr = stored ? stored->get_Name(&name) : E_FAIL;
    if (SUCCEEDED(hr)) hr = FindByName(fields->attributes.Get(), name, &fields->hierarchyAttribute);
    // S_FALSE counts as success for the SUCCEEDED tests, so without this line a name that fits no
    // attribute would load as a definition with no hierarchy attribute.
    if (hr == S_FALSE) hr = E_FAIL;
  }
  if (SUCCEEDED(hr)) hr = KbStreamReadValue(stream, &fields->entryCount);
  // A count outside the table is a damaged image.
  if (SUCCEEDED(hr) && (fields->entryCount < 0 || fields->entryCount > kMaxEntries)) hr = RefuseImage();
  for (LONG i = 0; i < fields->entryCount && SUCCEEDED(hr); ++i) {
    LONG entry = 0;
    hr = KbStreamReadValue(stream, &entry);
    fields->entries.push_back(entry);
  }
  return FAILED(hr) ? hr : S_OK;
}

// Replaces the fields by what was read; the source and attribute lists stay the same objects.
void DEKalvex::Adopt(LoadedFields&& fields) {
  logicalNetworkName_ = std::move(fields.logicalNetworkName);
  configurationKeyword_ = std::move(fields.configurationKeyword);
  storedId_ = fields.storedId;
  networkType_ = fields.networkType;
  buildTime_ = fields.buildTime;
  buildable_ = fields.buildable;
  supportsTurns_ = fields.supportsTurns;
  // An image without directions leaves the present directions_ object in place and does not clear
  // it.
  if (fields.hasDirections) directions_ = std::move(fields.directions);
  properties_ = std::move(fields.properties);
  userData_ = std::move(fields.userData);
  for (auto [mine, read] : {std::pair{std::addressof(sources_), std::addressof(fields.sources)},
                            std::pair{std::addressof(attributes_), std::addressof(fields.attributes)}}) {
    std::vector<ComPtr<IUnknown>> items;
    // The new items are listed before RemoveAll, so the old list is emptied only once they are in
    // hand. If there is no own list, or listing or emptying fails, the list object that was read
    // takes its place.
    if (!*mine || FAILED(ArrayItems(read->Get(), &items)) || FAILED((*mine)->RemoveAll())) {
      *mine = std::move(*read);
      continue;
    }
    for (const ComPtr<IUnknown>& item : items) (*mine)->Add(item.Get());
  }
  hierarchyAttribute_ = std::move(fields.hierarchyAttribute);
  entryCount_ = fields.entryCount;
  // Clears the whole table first, so that no old value survives a shorter one: going from 5
  // entries to 2 sets positions 2 to 4 to 0.
  for (LONG i = 0; i < kMaxEntries; ++i) entries_[i] = 0;
  for (size_t i = 0; i < fields.entries.size(); ++i) entries_[static_cast<int>(i)] = fields.entries[i];
}

// Saving with FALSE keeps the snapshot from asking the base to clear its dirty flag. The flag is
// noted separately because RestoreBase has to set it again after loading the image.
HRESULT DEKalvex::TakeBaseSnapshot(BaseSnapshot* snapshot) {
  snapshot->dirty = DEGeoDataset::IsDirty() == S_OK;
  HRESULT hr = CreateMemoryStream(nullptr, &snapshot->image, 1);
  if (SUCCEEDED(hr)) hr = DEGeoDataset::Save(snapshot->image.Get(), FALSE);
  return hr;
}

void DEKalvex::RestoreBase(const BaseSnapshot& snapshot) {
  // The stream stands at its end after the save, so it is rewound before the base reads it. The
  // dirty flag is set last, so that it overrides whatever Load did to it.
  LARGE_INTEGER start{0};
  if (SUCCEEDED(snapshot.image->Seek(start, STREAM_SEEK_SET, nullptr)) &&
      SUCCEEDED(DEGeoDataset::Load(snapshot.image.Get())))
    SetDirty(snapshot.dirty);
}

HRESULT DEKalvex::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  HRESULT hr = ReadStreamVersion(stream, kStreamVersion);
  if (FAILED(hr)) return hr;
  return ReadWhole([&] { return DEGeoDataset::Load(stream); },
                   [&](LoadedFields* fields) { return ReadImage(stream, fields); }, LoadedFields());
}

// Runs the two readers so that a failure in the second can be undone. readBase works directly on
// the base class part, which is why a snapshot is taken before it, while readOwn fills separate
// fields that Adopt moves in at the end.
HRESULT DEKalvex::ReadWhole(const std::function<HRESULT()>& readBase,
                            const std::function<HRESULT(LoadedFields*)>& readOwn, LoadedFields fields) {
  BaseSnapshot snapshot;
  HRESULT hr = TakeBaseSnapshot(&snapshot);
  if (SUCCEEDED(hr)) hr = readBase();
  // A success code other than S_OK from readBase also stops here: the own fields are neither read
  // nor replaced, and the caller gets S_OK.
  if (hr != S_OK) return FAILED(hr) ? hr : S_OK;
  hr = readOwn(&fields);
  if (FAILED(hr)) {
    RestoreBase(snapshot);
    return hr;
  }
  Adopt(std::move(fields));
  return S_OK;
}

}  // namespace kalvex
