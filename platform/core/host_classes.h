// Creation functions of the host utility classes, for their registration in the class map.
// Internal to platform/core.
#pragma once

#include "platform/com/unknown.h"

namespace kbcore {
HRESULT CreateArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreatePropertySet(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateStringArray(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateIntegerList(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateUID(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateErrorLookup(IUnknown* outer, REFIID riid, void** ppv);
}  // namespace kbcore
