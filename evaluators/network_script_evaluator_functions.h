// NetworkScriptEvaluatorFunctions: the script object "Attribute", which gives a script the values
// of its attribute's parameters by name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/automation.h"
#include "framework/evaluator_interfaces.h"
#include "platform/core/variant_holder.h"

namespace kalvex {

// Parameter name -> value, in 17 fixed buckets whose chains run in ascending order of hash. Names
// are compared exactly.
class ParameterValueTable {
 public:
  static constexpr size_t kBucketCount = 17;

  const VARIANT* Find(const std::wstring& name) const;
  // True when the name was present (its value is replaced).
  bool Insert(const std::wstring& name, Variant value);
  void Clear();
  LONG Count() const { return count_; }
  // Bucket by bucket, node by node.
  template <class F>
  void ForEach(F visit) const {
    for (const auto& head : buckets_)
      for (const Node* node = head.get(); node; node = node->next.get()) visit(node->name, node->value.Get());
  }

 private:
  struct Node {
    std::wstring name;
    Variant value;
    uint32_t hash;
    std::unique_ptr<Node> next;
  };
  static uint32_t Hash(const std::wstring& name);

  std::array<std::unique_ptr<Node>, kBucketCount> buckets_;
  LONG count_ = 0;
};

// An array parameter of numbers, dates, texts or booleans as an array of VARIANTs with the same
// bounds; an empty array gives VT_EMPTY.
HRESULT ToVariantArray(VARIANT* out, const VARIANT* in);
// An object parameter as its IDispatch (VT_DISPATCH), or VT_EMPTY when it has none.
HRESULT ToDispatchVariant(VARIANT* out, const VARIANT* in);

class NetworkScriptEvaluatorFunctions final
    : public AutomationObjectBase<INetworkScriptEvaluatorFunctions, INetworkScriptEvaluatorFunctionsSetup> {
 public:
  explicit NetworkScriptEvaluatorFunctions(IUnknown* outer) : AutomationObjectBase(outer) {}

  const wchar_t* GetClassName() const override { return L"NetworkScriptEvaluatorFunctions"; }
  HRESULT GetClassID(CLSID* out) override;
  TypeInfoHolder& GetTypeInfoHolder() const override { return g_typeInfoNetworkScriptEvaluatorFunctions; }

  HRESULT get_Value(BSTR name, VARIANT* value) override;
  HRESULT LoadValues(INetworkAttribute* attribute) override;

  LONG ParameterCount() const { return parameterCount_; }
  const ParameterValueTable& Values() const { return values_; }

 private:
  LONG parameterCount_ = 0;
  ParameterValueTable values_;
};

}  // namespace kalvex
