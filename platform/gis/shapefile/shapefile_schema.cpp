// A shapefile class's schema: its fields as the .dbf lays them out, its spatial reference from the
// .prj, its class id and its change marks.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "platform/gis/shapefile/shapefile_driver.h"

namespace kxgis::shp {

// Text counts as UTF-8 when its bytes survive the trip to wide characters and back unchanged. A
// lone byte 0xE9 is not valid UTF-8, so it fails that test and becomes U+00E9.
std::wstring DecodeText(const char* text) {
  if (!text) return {};
  const std::string_view bytes(text);
  const std::wstring wide = Utf8ToWide(bytes);
  if (WideToUtf8(wide) == bytes) return wide;
  std::wstring latin;
  // The unsigned loop variable matters: a signed char would turn bytes above 0x7F into negative
  // values instead of the characters U+0080 to U+00FF.
  for (unsigned char c : bytes) latin += static_cast<wchar_t>(c);
  return latin;
}

int32_t GeometryOfShapeType(int type) {
  switch (type) {
    case SHPT_POINT:
    case SHPT_POINTZ:
    case SHPT_POINTM: return kGisGeometryPoint;
    case SHPT_ARC:
    case SHPT_ARCZ:
    case SHPT_ARCM: return kGisGeometryPolyline;
    // Polygons, multipoints and multipatches end here too; CheckShapes refuses a file whose header
    // type gives this value.
    default: return kGisGeometryNull;
  }
}

// The class's fields: its object id, its shape with the .prj's spatial reference, and the .dbf's
// columns after the record keeper.
HRESULT ShapefileTable::ReadFields() {
  const std::string base = base_.string();
  HRESULT hr = S_OK;
  // The order in which fields are pushed is a contract: Read and Write walk fields_ and count .dbf
  // columns from dbfOffset_, so attributes must stay in column order.
  FieldDef oid;
  oid.name = kOidName;
  oid.type = kGisFieldOID;
  oid.nullable = false;
  fields_.push_back(std::move(oid));
  if (shp_) {
    FieldDef shape;
    shape.name = kShapeName;
    shape.type = kGisFieldGeometry;
    shape.geometryType = GeometryOfShapeType(shpType_);
    std::ifstream prj(base + ".prj");
    if (prj) {
      std::stringstream text;
      text << prj.rdbuf();
      hr = ReferenceFromPrj(text.str(), &shape.reference);
      if (FAILED(hr)) return hr;
    } else {
      hr = NewSpatialReference(0, L"Unknown", kGisSrUnknown, &shape.reference);
      if (FAILED(hr)) return hr;
    }
    shape.gridSize = 0;
    fields_.push_back(std::move(shape));
  }
  if (dbf_) {
    const int count = DBFGetFieldCount(dbf_);
    char first[12] = {};
    int width = 0, decimals = 0;
    // The record keeper is told from a user's field of the same name by its form and by the null
    // it always holds; a user's field of that name is kept as any other.
    if (count > 0 && DBFGetFieldInfo(dbf_, 0, first, &width, &decimals) != FTInvalid &&
        std::string_view(first) == kRecordKeeper && DBFGetNativeFieldType(dbf_, 0) == 'N' && width == 10 &&
        decimals == 0 && (RecordCount() == 0 || DBFIsAttributeNULL(dbf_, 0, 0)))
      dbfOffset_ = 1;
    // Drops any message left by probing the first record, so that a later failure does not quote
    // it.
    TakeShapelibMessage();
    for (int i = dbfOffset_; i < count; ++i) {
      char name[12] = {};
      int width = 0, decimals = 0;
      const DBFFieldType type = DBFGetFieldInfo(dbf_, i, name, &width, &decimals);
      FieldDef f;
      f.name = DecodeText(name);
      f.length = width;
      f.scale = decimals;
      // shapelib calls a whole-number column of width 10 a double; it still holds 32-bit values.
      const char native = DBFGetNativeFieldType(dbf_, i);
      // Width picks the integer type: four digits reach 9999 and fit 16 bits, five could reach
      // 99999 and do not. Ten digits can exceed 32 bits, and Read then hands the value over as a
      // double.
      if (native == 'D') f.type = kGisFieldDate;
      else if ((native == 'N' || native == 'F') && decimals == 0 && width <= 10)
        f.type = width <= 4 ? kGisFieldSmallInteger : kGisFieldInteger;
      else if (type == FTInteger || type == FTDouble) f.type = kGisFieldDouble;
      else f.type = kGisFieldString;
      // Only text keeps its width, which Check compares with a value's length in UTF-8 bytes.
      if (f.type != kGisFieldString) f.length = 0;
      fields_.push_back(std::move(f));
    }
  }
  return S_OK;
}

HRESULT ReferenceFromPrj(const std::string& wkt, ISpatialReference** out) {
  const std::wstring text = Utf8ToWide(wkt);
  // Searching backwards from position 0 can match only at the very start, so text with anything
  // before the keyword is of unknown kind.
  LONG kind = text.rfind(L"GEOGCS", 0) == 0 ? kGisSrGeographic : text.rfind(L"PROJCS", 0) == 0 ? kGisSrProjected : kGisSrUnknown;
  // Gives the first quoted text at or after a position, or an empty string when either quote is
  // missing.
  auto quoted = [&](size_t from) {
    const size_t a = text.find(L'"', from);
    const size_t b = a == std::wstring::npos ? a : text.find(L'"', a + 1);
    return b == std::wstring::npos ? std::wstring() : text.substr(a + 1, b - a - 1);
  };
  const std::wstring name = quoted(0);
  std::wstring spheroid;
  double a = 0, f = 0;
  const size_t sp = text.find(L"SPHEROID[");
  if (sp != std::wstring::npos) {
    spheroid = quoted(sp);
    // For SPHEROID["X",6378137,298.25] the first comma leads to a = 6378137, and f = 298.25 is
    // read only if a comma directly follows that number.
    const size_t comma = text.find(L',', sp);
    if (comma != std::wstring::npos) {
      wchar_t* end = nullptr;
      a = std::wcstod(text.c_str() + comma + 1, &end);
      if (end && *end == L',') f = std::wcstod(end + 1, nullptr);
    }
  }
  LONG code = 0;
  const size_t last = text.rfind(L"AUTHORITY[\"EPSG\",\"");
  // The offset 10 steps past this AUTHORITY's own bracket; another bracket opening later means the
  // code belongs to an inner element, and code stays 0. The offset 18 is the length of the
  // searched text, so parsing starts at the first digit.
  if (last != std::wstring::npos && text.find(L'[', last + 10) == std::wstring::npos)
    code = static_cast<LONG>(std::wcstol(text.c_str() + last + 18, nullptr, 10));
  ComPtr<ISpatialReference> made;
  HRESULT hr = NewSpatialReference(code, name.c_str(), kind, &made);
  if (FAILED(hr)) return hr;
  BSTR n = SysAllocString(name.c_str()), s = SysAllocString(spheroid.c_str()), d = SysAllocString(text.c_str());
  hr = QueryAs<ISpatialReferenceEdit>(made.Get())->Define(code, n, kind, s, a, f, d);
  // The strings are freed before the result is checked, so a failed Define does not leak them.
  SysFreeString(n);
  SysFreeString(s);
  SysFreeString(d);
  if (FAILED(hr)) return hr;
  *out = made.Detach();
  return S_OK;
}

// Hashing the lowercased name gives one id to every case spelling of it. Stored ids depend on this
// arithmetic, so changing it would orphan them. Different names can still share an id.
int32_t ClassIdFor(const std::wstring& name) {
  uint32_t h = 2166136261u;
  for (wchar_t c : Lower(name)) h = (h ^ static_cast<uint32_t>(c)) * 16777619u;
  // The remainder runs from 0 to 999999998, so the id runs from -1 to -999999999 and is never 0.
  return -static_cast<int32_t>(h % 999999999u) - 1;
}

HRESULT CheckAttributeField(const FieldDef& field) {
  if (field.type == kGisFieldBlob) return GIS_E_BAD_FIELDS;
  // The limit is on UTF-8 bytes, not characters: six letters of two bytes each make 12 and are
  // refused.
  if (WideToUtf8(field.name).size() > 10) return GIS_E_BAD_NAME;
  // A field the driver writes under the record keeper's name would read back as the keeper when
  // it holds a null in the first record, and be lost from sight.
  if (WideToUtf8(field.name) == kRecordKeeper) {
    const std::wstring text = L"The field name " + Utf8ToWide(kRecordKeeper) + L" is kept for the shapefile driver's own use";
    return PemmetUtil::ChainError(GIS_E_BAD_NAME, iid_of<IFeatureWorkspace>(), text.c_str());
  }
  return S_OK;
}

// Returns the new column's index, or a negative number on failure. The integer widths 4 and 10 are
// the ones ReadFields maps back to small integer and integer, and the 11 decimals bring a number
// back as a double.
int AddDbfField(DBFHandle dbf, const FieldDef& f) {
  const std::string n = WideToUtf8(f.name);
  switch (f.type) {
    case kGisFieldSmallInteger: return DBFAddField(dbf, n.c_str(), FTInteger, 4, 0);
    case kGisFieldInteger: return DBFAddField(dbf, n.c_str(), FTInteger, 10, 0);
    case kGisFieldSingle:
    case kGisFieldDouble: return DBFAddField(dbf, n.c_str(), FTDouble, 19, 11);
    case kGisFieldDate: return DBFAddNativeFieldType(dbf, n.c_str(), 'D', 8, 0);
    // Text without a length gets the full 254 bytes, and a longer request is cut to that.
    default: return DBFAddField(dbf, n.c_str(), FTString, f.length > 0 ? std::min(f.length, 254) : 254, 0);
  }
}

HRESULT ShapefileTable::AddField(const FieldDef& field) {
  if (!writable_ || !dbf_) return E_ACCESSDENIED;
  const HRESULT hr = CheckAttributeField(field);
  if (FAILED(hr)) return hr;
  if (AddDbfField(dbf_, field) < 0) return GIS_E_IO;
  FieldDef added = field;
  // The in-memory field is bent to what the file can hold: existing records read as null in the
  // new column, and the .dbf stores no default.
  added.nullable = true;
  added.defaultValue = {};
  // Both floating types share one column form, so the field is listed as the double it will be
  // when the class is opened again.
  if (added.type == kGisFieldSingle) added.type = kGisFieldDouble;
  // Added last, and only once the column exists, since shapelib also appends it after the others.
  fields_.push_back(std::move(added));
  return S_OK;
}

HRESULT ShapefileTable::LastChange(int64_t* seconds) {
  *seconds = 0;
  bool found = false;
  for (const char* extension : {".shp", ".dbf"}) {
    struct stat status {};
    const std::string path = FileOf(extension);
    // A class may have just one of the two files, so an absent or unreadable one is passed over;
    // the later time of those found wins.
    if (path.empty() || stat(path.c_str(), &status) != 0) continue;
    *seconds = std::max<int64_t>(*seconds, status.st_mtime);
    found = true;
  }
  return found ? S_OK : GIS_E_NOT_FOUND;
}

}  // namespace kxgis::shp
