// Spatial references: a coordinate system (registry code, kind, spheroid, well-known text, read by
// PROJ) with an XY grid (false origin and precision) and an XY tolerance.
#include <cmath>
#include <string>

#include "platform/com/class_map.h"
#include "platform/com/error_info.h"
#include "platform/com/com_ptr.h"
#include "platform/com/ref_counted.h"
#include "platform/core/host_object.h"
#include "platform/core/text.h"
#include "platform/gis/coordinate_systems.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/geometry.h"

namespace kxgis {
namespace {

// Per-kind defaults of the grid: geographic in degrees, everything else in metres.
struct GridDefaults {
  // One value serves both axes: ResetXYPrecision copies it to the x and the y origin.
  double falseOrigin;
  double precision;
  double tolerance;
};
// Kinds other than geographic, the unknown one included, take the metre row. The two tolerances
// are alike on the ground: with a semi-major axis of 6378137 m a degree of the equator is about
// 111319.49 m, so 8.983e-09 degrees comes to 0.001 m.
GridDefaults DefaultsFor(LONG kind) {
  if (kind == kGisSrGeographic) return {-400.0, 1e9, 8.983152841195215e-09};
  return {-100000000.0, 10000.0, 0.001};
}

// A single object answers for the coordinate system, the grid and the tolerance, so the faces
// queried from it share these fields. Define sets the system and puts grid and tolerance back to
// the kind's defaults; a caller's own SetXYPrecision or put_XYTolerance therefore has to come
// after Define, or it is lost.
class SpatialReference final
    : public RefCounted<ISpatialReference, ISpatialReferenceEdit, ISpatialReferenceUnits, ISpatialReferenceTolerance,
                       ISpatialReferencePrecision, ISpatialReferenceDefaults, IProjectedCoordinateSystem> {
 public:
  // Until Define runs the kind is unknown, so the object starts on the metre defaults, which
  // replace the 1 and 0 of the member initialisers.
  SpatialReference() { ResetAll(); }

  HRESULT get_Name(BSTR* out) override { return out ? (*out = SysAllocStringView(name_), S_OK) : E_POINTER; }
  HRESULT get_Kind(LONG* out) override { return out ? (*out = kind_, S_OK) : E_POINTER; }
  HRESULT get_SrsId(LONG* out) override { return out ? (*out = srsId_, S_OK) : E_POINTER; }
  HRESULT get_Definition(BSTR* out) override { return out ? (*out = SysAllocStringView(definition_), S_OK) : E_POINTER; }
  HRESULT get_SpheroidName(BSTR* out) override { return out ? (*out = SysAllocStringView(spheroid_), S_OK) : E_POINTER; }
  HRESULT get_SemiMajorAxis(double* out) override { return out ? (*out = semiMajor_, S_OK) : E_POINTER; }
  HRESULT get_InverseFlattening(double* out) override { return out ? (*out = inverseFlattening_, S_OK) : E_POINTER; }

  // Compares the coordinate system alone: names, grid and tolerance play no part, and axis and
  // flattening must match exactly. When a getter fails, its HRESULT is returned with *out already
  // VARIANT_FALSE.
  HRESULT IsEqual(ISpatialReference* other, VARIANT_BOOL* out) override {
    if (!other || !out) return E_POINTER;
    *out = VARIANT_FALSE;
    LONG kind = 0, code = 0;
    double a = 0, f = 0;
    BSTR definition = nullptr;
    HRESULT hr;
    // The definition is read last because it is the one value here that has to be freed: with
    // another getter after it, the early return would leak it.
    if (FAILED(hr = other->get_Kind(&kind)) || FAILED(hr = other->get_SrsId(&code)) ||
        FAILED(hr = other->get_SemiMajorAxis(&a)) || FAILED(hr = other->get_InverseFlattening(&f)) ||
        FAILED(hr = other->get_Definition(&definition)))
      return hr;
    // A registry code names the system on its own; without one the definitions must agree.
    bool same = kind == kind_ && a == semiMajor_ && f == inverseFlattening_;
    // One nonzero code is enough to take this branch, so a reference with code 4326 differs from
    // one with code 0 even when their definitions are the same text. The texts decide only when
    // both codes are 0.
    if (same && (code != 0 || srsId_ != 0)) same = code == srsId_;
    else if (same) same = BstrView(definition) == definition_;
    SysFreeString(definition);
    *out = same ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // An exact comparison of the two origins and the precision, without the tolerance. On failure
  // *out is left as it was.
  HRESULT IsXYPrecisionEqual(ISpatialReference* other, VARIANT_BOOL* out) override {
    if (!other || !out) return E_POINTER;
    auto units = QueryAs<ISpatialReferenceUnits>(other);
    if (!units) return E_NOINTERFACE;
    double x, y, p;
    const HRESULT hr = units->QueryXYPrecision(&x, &y, &p);
    if (FAILED(hr)) return hr;
    *out = x == falseX_ && y == falseY_ && p == precision_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Both checks come before the first assignment, so a refused kind or an overlong definition
  // leaves the object as it was. A zero axis, an empty definition or an unknown kind means the
  // value is left open for FillFromCoordinateSystem.
  HRESULT Define(LONG srsId, BSTR name, LONG kind, BSTR spheroidName, double semiMajorAxis, double inverseFlattening,
                 BSTR definition) override {
    if (kind < kGisSrUnknown || kind > kGisSrProjected) return E_INVALIDARG;
    if (HRESULT hr = CheckReferenceDefinition(BstrView(definition)); FAILED(hr)) return hr;
    srsId_ = srsId;
    name_ = std::wstring(BstrView(name));
    kind_ = kind;
    spheroid_ = std::wstring(BstrView(spheroidName));
    semiMajor_ = semiMajorAxis;
    inverseFlattening_ = inverseFlattening;
    definition_ = std::wstring(BstrView(definition));
    FillFromCoordinateSystem();
    // Must follow the fill, which can turn an unknown kind into a geographic one: reset earlier, a
    // system in degrees would keep the metre grid with precision 10000 instead of 1e9.
    ResetAll();
    return S_OK;
  }

  // S_FALSE with a null *out is the answer both for a reference that is not projected and for one
  // whose geographic system cannot be found. A returned reference is a new object on the default
  // geographic grid, not on this one's.
  HRESULT get_GeographicCoordinateSystem(ISpatialReference** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CoordinateSystemFacts facts;
    if (kind_ != kGisSrProjected || !GeographicOf(definition_, srsId_, &facts)) return S_FALSE;
    ComPtr<ISpatialReference> made;
    HRESULT hr = MakeRefCounted<SpatialReference>(&made);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = QueryAs<ISpatialReferenceEdit>(made.Get())
                        ->Define(facts.srsId, BString(facts.name.c_str()), kGisSrGeographic,
                                 BString(facts.spheroidName.c_str()), facts.semiMajorAxis, facts.inverseFlattening,
                                 BString(facts.wkt.c_str()))))
      return hr;
    *out = made.Detach();
    return S_OK;
  }

  HRESULT QueryXYPrecision(double* falseX, double* falseY, double* xyPrecision) override {
    if (!falseX || !falseY || !xyPrecision) return E_POINTER;
    *falseX = falseX_;
    *falseY = falseY_;
    *xyPrecision = precision_;
    return S_OK;
  }
  HRESULT SetXYPrecision(double falseX, double falseY, double xyPrecision) override {
    // Written as a negated comparison so that NaN is refused too, since NaN > 0 is false. The
    // fields change only after all the checks, so a refusal keeps the old grid.
    if (!(xyPrecision > 0) || !std::isfinite(falseX) || !std::isfinite(falseY)) return E_INVALIDARG;
    falseX_ = falseX;
    falseY_ = falseY;
    precision_ = xyPrecision;
    return S_OK;
  }
  HRESULT get_XYTolerance(double* out) override { return out ? (*out = tolerance_, S_OK) : E_POINTER; }
  HRESULT put_XYTolerance(double tolerance) override {
    if (!(tolerance > 0)) return E_INVALIDARG;
    tolerance_ = tolerance;
    return S_OK;
  }
  // The threshold depends on the kind: a precision of 10000 is high for a projected system but not
  // for a geographic one, which needs 1e9.
  HRESULT get_IsHighPrecision(VARIANT_BOOL* out) override {
    if (!out) return E_POINTER;
    *out = precision_ >= DefaultsFor(kind_).precision ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ResetXYPrecision() override {
    const GridDefaults d = DefaultsFor(kind_);
    falseX_ = falseY_ = d.falseOrigin;
    precision_ = d.precision;
    return S_OK;
  }
  HRESULT ResetXYTolerance() override {
    tolerance_ = DefaultsFor(kind_).tolerance;
    return S_OK;
  }
  // No z grid is kept here, so there is nothing to reset and the call succeeds.
  HRESULT ResetZPrecision() override { return S_OK; }

 private:
  // What the caller left open comes from the system the text or the code names.
  void FillFromCoordinateSystem() {
    CoordinateSystemFacts facts;
    // A system that cannot be read is no error: Define still succeeds, and the fields stay as the
    // caller gave them, perhaps with an axis of 0. NewSpatialReference relies on that to notice an
    // unknown code.
    if (!ReadCoordinateSystem(definition_, srsId_, &facts)) return;
    if (kind_ == kGisSrUnknown) kind_ = facts.kind;
    // Axis and flattening are replaced as a pair, so a caller's axis is never combined with
    // another spheroid's flattening. The spheroid's name is filled only along with them, and only
    // when the caller gave none.
    if (!(semiMajor_ > 0)) {
      semiMajor_ = facts.semiMajorAxis;
      inverseFlattening_ = facts.inverseFlattening;
      if (spheroid_.empty()) spheroid_ = facts.spheroidName;
    }
    if (definition_.empty()) definition_ = facts.wkt;
  }

  // Both resets read kind_, so it has to be final before this is called.
  void ResetAll() {
    ResetXYPrecision();
    ResetXYTolerance();
  }

  LONG srsId_ = 0;
  std::wstring name_ = L"Unknown";
  LONG kind_ = kGisSrUnknown;
  std::wstring spheroid_;
  double semiMajor_ = 0, inverseFlattening_ = 0;
  std::wstring definition_;
  double falseX_ = 0, falseY_ = 0, precision_ = 1, tolerance_ = 0;
};

class SpatialReferenceFactory final : public RefCounted<ISpatialReferenceFactory> {
 public:
  // Copies the system through the source's public getters, so any implementation of the interface
  // will do as a source. The grid is not copied, and -1 is the one value accepted for each
  // doubler.
  HRESULT ConstructHighPrecisionSpatialReference(ISpatialReference* source, LONG xyDoubler, LONG zDoubler,
                                                 LONG mDoubler, ISpatialReference** out) override {
    if (!source || !out) return E_POINTER;
    *out = nullptr;
    if (xyDoubler != -1 || zDoubler != -1 || mDoubler != -1) return E_INVALIDARG;
    LONG code = 0, kind = 0;
    double a = 0, f = 0, tolerance = 0;
    // Null from the start, because the three frees below run on every path past this point and a
    // failed getter may have left some strings unread; SysFreeString ignores null.
    BSTR name = nullptr, spheroid = nullptr, definition = nullptr;
    HRESULT hr = source->get_SrsId(&code);
    if (SUCCEEDED(hr)) hr = source->get_Kind(&kind);
    if (SUCCEEDED(hr)) hr = source->get_Name(&name);
    if (SUCCEEDED(hr)) hr = source->get_SpheroidName(&spheroid);
    if (SUCCEEDED(hr)) hr = source->get_SemiMajorAxis(&a);
    if (SUCCEEDED(hr)) hr = source->get_InverseFlattening(&f);
    if (SUCCEEDED(hr)) hr = source->get_Definition(&definition);
    ComPtr<ISpatialReference> made;
    if (SUCCEEDED(hr)) hr = MakeRefCounted<SpatialReference>(&made);
    if (SUCCEEDED(hr)) hr = QueryAs<ISpatialReferenceEdit>(made.Get())->Define(code, name, kind, spheroid, a, f, definition);
    SysFreeString(name);
    SysFreeString(spheroid);
    SysFreeString(definition);
    if (FAILED(hr)) return hr;
    // Define left the kind's high-precision grid and tolerance; the source's own tolerance stays.
    if (auto t = QueryAs<ISpatialReferenceTolerance>(source); t && SUCCEEDED(t->get_XYTolerance(&tolerance)) && tolerance > 0)
      QueryAs<ISpatialReferenceTolerance>(made.Get())->put_XYTolerance(tolerance);
    *out = made.Detach();
    return S_OK;
  }
};

// The lambda runs during static initialisation, which registers both classes without a call from
// elsewhere; the constant exists only to trigger it.
const bool registered = [] {
  classmap::AddClass(CLSID_GisSpatialReferenceFactory, &kbcore::CreateHostObject<SpatialReferenceFactory>);
  classmap::AddClass(CLSID_GisSpatialReference, &kbcore::CreateHostObject<SpatialReference>);
  return true;
}();

}  // namespace

HRESULT CheckReferenceDefinition(std::wstring_view definition) {
  // Counted without a conversion: a text far past the limit is not copied to be measured.
  size_t bytes = 0;
  for (wchar_t c : definition) {
    const auto code = static_cast<uint32_t>(c);
    // The length of each character in UTF-8: "A" adds 1, U+00E9 adds 2, U+20AC adds 3, and a value
    // from 0x10000 up adds 4. The limit is thus in bytes, not characters, and a text of exactly
    // the limit passes.
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  if (bytes <= kMaxReferenceDefinitionBytes) return S_OK;
  const std::wstring text = L"the spatial reference's definition (well-known text) is " + std::to_wstring(bytes) +
                            L" bytes long, past the limit of " + std::to_wstring(kMaxReferenceDefinitionBytes) +
                            L" bytes";
  return PemmetUtil::ChainError(GIS_E_BAD_VALUE, iid_of<ISpatialReferenceEdit>(), text.c_str());
}

// No reference means nothing to check, hence S_OK for null. A failure to read the definition is
// returned as it is, in place of a verdict on the length.
HRESULT CheckReferenceDefinition(ISpatialReference* reference) {
  if (!reference) return S_OK;
  BSTR definition = nullptr;
  const HRESULT hr = reference->get_Definition(&definition);
  const HRESULT checked = FAILED(hr) ? hr : CheckReferenceDefinition(BstrView(definition));
  SysFreeString(definition);
  return checked;
}

HRESULT NewSpatialReference(LONG srsId, const wchar_t* name, LONG kind, ISpatialReference** out) {
  ComPtr<ISpatialReference> made;
  HRESULT hr = MakeRefCounted<SpatialReference>(&made);
  if (FAILED(hr)) return hr;
  const BString n(name ? name : L"Unknown");
  auto edit = QueryAs<ISpatialReferenceEdit>(made.Get());
  // The code's own spheroid; a geographic system PROJ does not know is taken as WGS 84.
  if (FAILED(hr = edit->Define(srsId, n, kind, nullptr, 0.0, 0.0, nullptr))) return hr;
  // Stays 0 when the first Define found no spheroid for the code, which is what the test below
  // looks for. A projected system in that state is still returned, with its axis at 0.
  double a = 0;
  made->get_SemiMajorAxis(&a);
  if (kind == kGisSrGeographic && !(a > 0) &&
      FAILED(hr = edit->Define(srsId, n, kind, BString(L"WGS_1984"), 6378137.0, 298.257223563, nullptr)))
    return hr;
  *out = made.Detach();
  return S_OK;
}

}  // namespace kxgis
