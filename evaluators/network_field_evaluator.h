// NetworkFieldEvaluator: an attribute's value from the fields of the element's source feature,
// either one field read straight from the row or a VBScript function of the referenced fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "evaluators/expression_evaluator.h"
#include "platform/com/com_ptr.h"
#include "platform/core/geodesic.h"
#include "platform/core/variant_holder.h"
#include "platform/gis/geodatabase.h"
#include "platform/gis/shape_data.h"
#include "platform/script/script_control.h"

namespace kalvex {

class NetworkFieldEvaluator final : public ExpressionEvaluator<INetworkFieldEvaluator> {
 public:
  explicit NetworkFieldEvaluator(IUnknown* outer);
  ~NetworkFieldEvaluator() override;

  // INetworkEvaluator
  HRESULT Initialize(IKalvex* dataset, IDEKalvex* definition, INetworkSource* source,
                     INetworkAttribute* attribute) override;
  HRESULT SupportsSource(INetworkSource* source, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT SupportsDefault(LONG elementType, INetworkAttribute* attribute, VARIANT_BOOL* supported) override;
  HRESULT ValidateSource(IUnknown* container, INetworkSource* source, INetworkAttribute* attribute, LONG* errorCode,
                         BSTR* errorDescription, BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT ValidateDefault(LONG elementType, INetworkAttribute* attribute, LONG* errorCode, BSTR* errorDescription,
                          BSTR* errorDetail, VARIANT_BOOL* valid) override;
  HRESULT Evaluate(INetworkElement* element, IRowValues* row, VARIANT* value) override;

  // INetworkEvaluatorInfo
  HRESULT get_NeedsFields(VARIANT_BOOL* needsFields) override;
  HRESULT get_RequiredFieldNames(IStringArray** names) override;

  // INetworkFieldEvaluator
  HRESULT SetExpression(BSTR expression, BSTR preLogic) override;

  // The generated function, for inspection.
  const std::wstring& FunctionText() const { return functionText_; }
  const std::vector<std::wstring>& FieldNames() const { return fieldNames_; }

 private:
  HRESULT BuildAndCompile();
  HRESULT SetUpScript(std::vector<std::wstring> names, std::wstring text);
  HRESULT CompileError();
  HRESULT KeepSpheroid(IKalvex* dataset);
  // Field indexes in one class for the current expression.
  struct FieldBinding {
    LONG shapeIndex = -1;
    LONG loneIndex = -1;
    std::vector<LONG> indexes;
    std::wstring missingName;  // the referenced field the class lacks, when that failed the binding
  };
  HRESULT ResolveFields(IFeatureClass* featureClass, FieldBinding* out) const;
  HRESULT BindFields();
  HRESULT FillArguments(IRowValues* row);
  HRESULT ShapeLength(IRowValues* row, double* length);
  HRESULT GeodesicLength(IGeometry* shape, double* length);
  HRESULT ScaleByEdgePart(INetworkElement* element, Variant& value);
  HRESULT FindSourceClass(IUnknown* container, INetworkSource* source, ComPtr<IFeatureClass>* out,
                          HRESULT* classResult);

  bool initialized_ = false;
  bool scaleByEdgePart_ = false;
  bool loneField_ = false;
  std::wstring loneFieldName_;
  LONG loneFieldIndex_ = -1;
  LONG shapeFieldIndex_ = -1;
  std::vector<std::wstring> fieldNames_;
  std::vector<LONG> fieldIndexes_;
  std::wstring functionText_;
  Variant arguments_;
  bool compileFailed_ = false;
  double semiMajorAxis_ = 0.0;
  double eccentricitySquared_ = 0.0;
  BString attributeName_;
  LONG attributeUnits_ = 0;
  ComPtr<ISpatialReference> geographic_;
  // What measuring a line on the ellipsoid sets up once, and the room its vertices take.
  std::optional<kbcore::Geodesic> geodesic_;
  kxgis::PointProjection projection_;
  std::vector<kxgis::XY> linePoints_;
  std::vector<bool> lineParts_;
  ComPtr<IScriptControl> script_;
  // The class of Initialize; validation looks classes up without keeping them.
  ComPtr<IFeatureClass> sourceClass_;
};

}  // namespace kalvex
