// Small helpers of the evaluator tests: the street data, error texts, evaluation and verdicts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/evaluator_interfaces.h"
#include "platform/com/error_info.h"
#include "platform/gis/geodatabase.h"
#include "tests/evaluators/evaluator_test_doubles.h"
#include "tests/support/error_record_text.h"
#include "tests/test_data.h"

namespace kalvex::testing {

// The real street network (fields FID, Shape, ID, Length); null when the data is not there.
inline ComPtr<IFeatureClass> OpenStreets() {
  // A folder without streets.shp yields a null pointer, not a test failure, so a caller has to
  // test the result before using it, as the field evaluator fixture does in its SetUp.
  const std::filesystem::path folder = kxtest::StreetsFolder();
  if (!std::filesystem::exists(folder / "streets.shp")) return {};
  ComPtr<IWorkspaceFactory> factory;
  kxgis::NewShapefileWorkspaceFactory(&factory);
  ComPtr<IWorkspace> workspace;
  if (FAILED(factory->OpenFromFile(BString(Utf8ToWide(folder.string()).c_str()), &workspace))) return {};
  ComPtr<IFeatureClass> streets;
  workspace.As<IFeatureWorkspace>()->OpenFeatureClass(BString(L"streets"), &streets);
  return streets;
}

using kxtest::TakeErrorText;

// valid starts at 2, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output nobody
// wrote cannot pass for a verdict.
struct Verdict {
  LONG code = -1;
  std::wstring detail;
  VARIANT_BOOL valid = 2;
};

// Takes over both strings: the detail is copied into the verdict first, then both are freed, so
// callers must not use them afterwards. SysFreeString accepts null. A failing hr is recorded as a
// test failure, yet the verdict is still built and returned.
inline Verdict VerdictOf(HRESULT hr, LONG code, BSTR description, BSTR detail, VARIANT_BOOL valid) {
  EXPECT_EQ(hr, S_OK);
  Verdict verdict{code, std::wstring(BstrView(detail)), valid};
  SysFreeString(description);
  SysFreeString(detail);
  return verdict;
}

inline Verdict ValidateSource(INetworkEvaluator* evaluator, IUnknown* container, INetworkSource* source,
                              INetworkAttribute* attribute) {
  LONG code = -1;
  BSTR description = nullptr, detail = nullptr;
  VARIANT_BOOL valid = 2;
  const HRESULT hr = evaluator->ValidateSource(container, source, attribute, &code, &description, &detail, &valid);
  return VerdictOf(hr, code, description, detail, valid);
}

// The element type is fixed to ulvoNETEdge; a test of another default has to call the evaluator
// directly.
inline Verdict ValidateDefault(INetworkEvaluator* evaluator, INetworkAttribute* attribute) {
  LONG code = -1;
  BSTR description = nullptr, detail = nullptr;
  VARIANT_BOOL valid = 2;
  const HRESULT hr = evaluator->ValidateDefault(ulvoNETEdge, attribute, &code, &description, &detail, &valid);
  return VerdictOf(hr, code, description, detail, valid);
}

// The parameter type fixes which Variant constructor runs, so the literal in Long(7) arrives as a
// LONG and not as an int.
inline Variant Long(LONG value) { return Variant(value); }
inline Variant Double(double value) { return Variant(value); }

}  // namespace kalvex::testing
